// The merged files: one per group, built from the sections of the group's
// first file, with the record descriptions of all its files united, and the
// master data and the data records of all its files one after the other.
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

#include "file_system.hpp"
#include "formats/datev_lodas.hpp"
#include "log.hpp"
#include "temporary_files.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

void info(std::string_view message) { log::log(log::Level::Info, kLogTarget, message); }

// The line break a piece uses: LF when its first LF has no CR before it;
// CR LF otherwise, and when it has no LF.
std::string_view line_break_style(std::string_view piece) {
  const std::size_t lf = piece.find('\n');
  if (lf == std::string_view::npos || (lf > 0 && piece[lf - 1] == '\r')) return "\r\n";
  return "\n";
}

// Writes the pieces of a merged file. A piece that ends mid-line (the last
// section of an input file without a final line break) owes a line break in
// its own style, written before whatever piece comes next: records never run
// into each other, and a header line never starts mid-line. At the end of the
// file nothing is added.
class MergedWriter {
 public:
  explicit MergedWriter(FileSystem::NewFile& file) : out_(file) {}

  // The header line "[" name "]" CR LF.
  Status<IoError> header(Bytes name) {
    if (auto status = settle(); status.failed()) return status;
    // In three pieces: a name may span megabytes, and is not copied.
    for (const std::string_view part : {std::string_view("["), name, std::string_view("]\r\n")}) {
      if (auto status = out_.write(part); status.failed()) return status;
    }
    return kSuccess;
  }

  // A piece of content; an empty one writes nothing.
  Status<IoError> piece(std::string_view bytes) {
    if (bytes.empty()) return kSuccess;
    if (auto status = settle(); status.failed()) return status;
    owed_ = bytes.back() == '\n' ? std::string_view() : line_break_style(bytes);
    return out_.write(bytes);
  }

 private:
  Status<IoError> settle() {
    if (owed_.empty()) return kSuccess;
    return out_.write(std::exchange(owed_, std::string_view()));
  }

  FileSystem::NewFile& out_;  // the caller's file; the writer lives only inside write_group
  std::string_view owed_;     // the line break the last piece owes
};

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

// The sections the merged file is built around, in the order in which they
// belong in a LODAS file.
constexpr std::array<std::string_view, 3> kMergedSections = {kSatzbeschreibung, kStammdaten,
                                                             kBewegungsdaten};
constexpr std::size_t kNotMerged = kMergedSections.size();

// The place of `section` in kMergedSections; kNotMerged for the others.
std::size_t merged_rank(const DatevSection& section) {
  if (section.kind == DatevSection::Kind::Records) return 0;
  for (std::size_t rank = 1; rank < kMergedSections.size(); ++rank) {
    if (section.name == kMergedSections[rank]) return rank;
  }
  return kNotMerged;
}

// Whether some file of `group` has something to put into the merged
// section of `rank`: a record description, or a data section's content.
bool group_has_content(const Group& group, std::size_t rank) {
  for (const ParsedFile& file : group.files()) {
    for (const DatevSection& section : file.sections) {
      if (merged_rank(section) != rank) continue;
      if (rank == 0 ? !section.records.empty() : !section.content.empty()) return true;
    }
  }
  return false;
}

// One section of the merged file: its name and rank, and the first file's
// section it stands for (none for a section that file lacks).
struct Block {
  Bytes name;
  std::size_t rank;
  const DatevSection* first_files = nullptr;
};

// The sections of the merged file: those of the group's first file, in its
// order, and each of kMergedSections that the first file lacks while another
// file has content for it, placed before the first section whose name comes
// later in kMergedSections (or at the end).
std::vector<Block> merged_layout(const Group& group) {
  std::vector<Block> layout;
  if (group.files().empty()) return layout;
  for (const DatevSection& section : group.files().front().sections) {
    layout.push_back({section.name, merged_rank(section), &section});
  }
  for (std::size_t rank = 0; rank < kMergedSections.size(); ++rank) {
    const bool present = std::any_of(layout.begin(), layout.end(),
                                     [&](const Block& block) { return block.rank == rank; });
    if (present || !group_has_content(group, rank)) continue;
    const auto later = std::find_if(layout.begin(), layout.end(), [&](const Block& block) {
      return block.rank > rank && block.rank != kNotMerged;
    });
    layout.insert(later, {kMergedSections[rank], rank});
  }
  return layout;
}

// Writes the contents of every data section named `name` of every file of
// the group, file after file, each file's sections in its order. Returns the
// line feeds written of "Bewegungsdaten", the entry count; 0 for master data,
// which counts for nothing.
Expected<std::size_t, IoError> write_data(MergedWriter& out, const Group& group, Bytes name) {
  std::size_t line_feeds = 0;
  for (const ParsedFile& file : group.files()) {
    for (const DatevSection& section : file.sections) {
      if (!section.is_raw_named(name)) continue;
      if (auto status = out.piece(section.content); status.failed())
        return unexpected(std::move(status).error());
      if (name == kBewegungsdaten) line_feeds += formats::count_entries(section.content);
    }
  }
  return line_feeds;
}

// Writes the merged content of `group` to `file`; returns its entry count,
// the line feeds of the "Bewegungsdaten" contents written.
Expected<std::size_t, IoError> write_group(FileSystem::NewFile& file, const Group& group) {
  MergedWriter out(file);
  std::size_t entries = 0;
  std::optional<std::string> descriptions;
  std::array<bool, kMergedSections.size()> written{};
  for (const Block& block : merged_layout(group)) {
    // A data section takes the contents of every data section of its name
    // of every file; the first file's later ones would repeat them.
    if (block.rank != 0 && block.rank != kNotMerged && written[block.rank]) continue;
    if (auto status = out.header(block.name); status.failed())
      return unexpected(std::move(status).error());
    if (block.rank == 0) {
      if (!descriptions) descriptions = merged_descriptions(group);
      if (auto status = out.piece(*descriptions); status.failed())
        return unexpected(std::move(status).error());
    } else if (block.rank != kNotMerged) {
      written[block.rank] = true;
      auto line_feeds = write_data(out, group, block.name);
      if (!line_feeds) return line_feeds;
      entries += *line_feeds;
    } else {
      if (auto status = out.piece(block.first_files->content); status.failed())
        return unexpected(std::move(status).error());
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
  remove_stale_temporary_files(folder);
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
