// The merged files: one per group, built from the sections of the group's
// first file, with the record descriptions of all its files united and the
// data records of all its files one after the other.
#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "file_system.hpp"
#include "formats/datev_lodas.hpp"
#include "log.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

void info(std::string_view message) { log::log(log::Level::Info, kLogTarget, message); }

// The line break a piece of data records uses: that of its first line, CR LF
// when it has none.
std::string_view line_break_style(std::string_view piece) {
  const std::size_t lf = piece.find('\n');
  if (lf == std::string_view::npos || (lf > 0 && piece[lf - 1] == '\r')) return "\r\n";
  return "\n";
}

// The merged description block: the first description of each number among
// all files of the group, with its comments, ordered by record_sort_key
// (stable), each line ending in CR LF.
std::string merged_descriptions(const Group& group) {
  std::unordered_set<Bytes> taken;
  std::vector<const Satzbeschreibung*> merged;
  for (const ParsedFile& file : group.files()) {
    for (const DatevSection& section : file.sections) {
      for (const Satzbeschreibung& record : section.records) {
        if (taken.insert(record.satznummer).second) merged.push_back(&record);
      }
    }
  }
  std::vector<std::pair<std::uint64_t, const Satzbeschreibung*>> keyed;
  keyed.reserve(merged.size());
  for (const Satzbeschreibung* record : merged) {
    keyed.emplace_back(DatevLodas::record_sort_key(record->satznummer), record);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string text;
  for (const auto& [key, record] : keyed) {
    for (const Bytes comment : record->comments) text.append(comment).append("\r\n");
    text.append(record->line).append("\r\n");
  }
  return text;
}

// Writes the data records of every file of the group, file after file, each
// file's "Bewegungsdaten" sections in file order. Returns the number of line
// feeds taken from the files, or the write error.
//
// A piece that does not end in a line break (the last section of a file
// without a final line break) gets one before the next piece, and before
// anything else the merged file holds after the records when
// `more_follows`: records never run into each other or into a header line.
Expected<std::size_t, IoError> write_data_records(FileSystem::NewFile& out, const Group& group,
                                                  bool more_follows) {
  std::size_t entries = 0;
  std::string_view pending_break;  // owed by the previous piece, written before the next
  for (const ParsedFile& file : group.files()) {
    for (const DatevSection& section : file.sections) {
      if (!section.is_raw_named(kBewegungsdaten) || section.content.empty()) continue;
      if (!pending_break.empty()) {
        if (auto status = out.write(pending_break); status.failed())
          return unexpected(std::move(status).error());
      }
      const Bytes piece = section.content;
      if (auto status = out.write(piece); status.failed())
        return unexpected(std::move(status).error());
      entries += formats::count_entries(piece);
      pending_break = piece.back() == '\n' ? std::string_view() : line_break_style(piece);
    }
  }
  if (more_follows && !pending_break.empty()) {
    if (auto status = out.write(pending_break); status.failed())
      return unexpected(std::move(status).error());
  }
  return entries;
}

// Writes the merged content of `group` to `out`; returns its entry count.
Expected<std::size_t, IoError> write_group(FileSystem::NewFile& out, const Group& group) {
  std::size_t entries = 0;
  if (!group.files().empty()) {
    const std::vector<DatevSection>& sections = group.files().front().sections;
    bool data_written = false;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const DatevSection& section = sections[i];
      const bool is_data = section.is_raw_named(kBewegungsdaten);
      // The first data section takes the records of every data section of
      // every file; the later ones of the first file would repeat them.
      if (is_data && data_written) continue;

      // In three pieces: a name may span megabytes, and is not copied.
      for (const std::string_view piece :
           {std::string_view("["), section.name, std::string_view("]\r\n")}) {
        if (auto status = out.write(piece); status.failed())
          return unexpected(std::move(status).error());
      }

      if (section.kind == DatevSection::Kind::Records) {
        if (auto status = out.write(merged_descriptions(group)); status.failed())
          return unexpected(std::move(status).error());
      } else if (is_data) {
        data_written = true;
        const bool more_follows =
            std::any_of(sections.begin() + static_cast<std::ptrdiff_t>(i) + 1, sections.end(),
                        [](const DatevSection& s) { return !s.is_raw_named(kBewegungsdaten); });
        auto written = write_data_records(out, group, more_follows);
        if (!written) return written;
        entries = *written;
      } else {
        if (auto status = out.write(section.content); status.failed())
          return unexpected(std::move(status).error());
      }
    }
  }
  return entries;
}

}  // namespace

Outcome DatevLodas::write_files() {
  return write_files_to(platform::path_from_utf8("."), system_file_system());
}

namespace {

// A merged file written whole, waiting to be put in place.
struct FinishedFile {
  std::string name;
  std::unique_ptr<FileSystem::NewFile> file;
};

// Flushes every finished file to disk and puts it in place, in order. One
// that fails keeps the earlier merged file of its name, and the log says
// which; the others are put in place all the same. Returns the first error.
Status<IoError> commit_all(std::vector<FinishedFile>& finished) {
  Status<IoError> first = kSuccess;
  for (FinishedFile& finished_file : finished) {
    Status<IoError> status = finished_file.file->sync();
    if (status.ok()) status = finished_file.file->replace();
    finished_file.file.reset();  // its handle goes now, not after all the others
    if (status.ok()) continue;
    log::log(log::Level::Error, kLogTarget,
             "    Error while replacing " + finished_file.name + ": " + status.error().message());
    if (first.ok()) first = std::move(status);
  }
  return first;
}

}  // namespace

Outcome DatevLodas::write_files_to(const platform::PathString& folder, FileSystem& files) const {
  // What killed runs left behind goes first; it never shows in the log.
  platform::remove_stale_temporary_files(folder);
  info("#### Writing files:");
  if (groups.empty()) {
    info("    No files written, no entries found");
    return kSuccess;
  }
  const std::string extension = file_extension.value_or("csv");
  // Each merged file is written completely under a temporary name; all of
  // them are flushed to disk and put over their final names at the end, so
  // that the flushes share one journal commit instead of waiting for one
  // each. A failure stops the writing; the groups written before it are put
  // in place all the same.
  std::vector<FinishedFile> finished;
  finished.reserve(groups.size());
  Status<IoError> outcome = kSuccess;
  for (const Group& group : groups) {
    std::string name = "Zusammenfassung_" + group.key().beraternummer + "_" +
                       group.key().mandantennummer + "." + extension;
    info("Writing to file " + name);
    const platform::PathString path = platform::path_join(folder, platform::path_from_utf8(name));
    if (platform::path_exists(path)) info("    File already exists, overwriting it");

    auto file = files.create(path);
    if (!file) {
      outcome = std::move(file.error());
      break;
    }
    auto entries = write_group(**file, group);
    if (!entries) {
      outcome = std::move(entries.error());
      break;
    }
    if (auto status = (*file)->finish(); status.failed()) {
      outcome = std::move(status);
      break;
    }
    finished.push_back({std::move(name), std::move(*file)});
    if (log::enabled(log::Level::Info)) {
      info("    Wrote " + std::to_string(*entries) + " entries");
    }
  }
  auto committed = commit_all(finished);
  if (outcome.ok()) outcome = std::move(committed);
  if (outcome.failed()) return FormatError::io(std::move(outcome).error());
  return kSuccess;
}

std::uint64_t DatevLodas::record_sort_key(Bytes satznummer) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (!utf8::is_valid(satznummer)) return kMax;

  Bytes text = satznummer;
  // Trim Unicode white space at both ends, one character at a time.
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    if (!utf8::is_white_space(d.scalar)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!utf8::is_white_space(utf8::decode(text.substr(start)).scalar)) break;
    text.remove_suffix(text.size() - start);
  }
  if (text.empty() || text == "+" || text == "-") return kMax;
  if (text.front() == '+') text.remove_prefix(1);

  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kMax;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace converter::formats::datev_lodas
