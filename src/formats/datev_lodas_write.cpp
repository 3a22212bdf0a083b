// The merged files: one per group, built from the sections of the group's
// first file, with the record descriptions of all its files united, and the
// records of every other section of all its files one after the other.
#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

#include "file_system.hpp"
#include "formats/datev_lodas.hpp"
#include "log.hpp"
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
    // In three pieces: a header line may be megabytes long, and is not copied.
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

// The merged description block: the first description of each number
// (number_identity) among all files of the group, with its comments, ordered
// by record_sort_key (stable), each line ending in CR LF.
std::string merged_descriptions(const Group& group) {
  std::unordered_set<Bytes> taken;
  std::vector<std::pair<std::uint64_t, const Satzbeschreibung*>> keyed;
  for (const ParsedFile& file : group.files()) {
    for (const DatevSection& section : file.sections) {
      for (const Satzbeschreibung& record : section.records) {
        if (!taken.insert(number_identity(record_number(record.line, file.separator))).second)
          continue;
        keyed.emplace_back(DatevLodas::record_sort_key(record.satznummer), &record);
      }
    }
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

// The data sections of a group by name (same_section), each with the
// sections of that name of every file, file after file, each file's in its
// order: what goes under one header of the merged file.
using DataPieces = std::unordered_map<Bytes, std::vector<const DatevSection*>, CaselessNameHash,
                                      CaselessNameEqual>;

DataPieces data_pieces(const Group& group) {
  DataPieces pieces;
  for (const ParsedFile& file : group.files()) {
    for (const DatevSection& section : file.sections) {
      if (section.kind == DatevSection::Kind::Raw &&
          section_role(section.name) == SectionRole::Data) {
        pieces[section.name].push_back(&section);
      }
    }
  }
  return pieces;
}

bool has_content(const std::vector<const DatevSection*>& pieces) {
  return std::any_of(pieces.begin(), pieces.end(),
                     [](const DatevSection* section) { return !section->content.empty(); });
}

// One section of the merged file.
struct Block {
  enum class Kind {
    Settings,      // one "[Allgemein]" section of the first file, as it stands
    Descriptions,  // the group's united descriptions
    Data,          // the contents of every data section of this name of every file
  };
  Kind kind;
  Bytes name;                              // as the header line writes it
  const DatevSection* settings = nullptr;  // Settings: the first file's section
};

// Where the sections a LODAS file is built around stand, in the order in
// which they belong; none for every other section.
std::optional<std::size_t> frame_position(const Block& block) {
  if (block.kind == Block::Kind::Descriptions) return 0;
  if (block.kind != Block::Kind::Data) return std::nullopt;
  if (same_section(block.name, kStammdaten)) return 1;
  if (same_section(block.name, kBewegungsdaten)) return 2;
  return std::nullopt;
}

// The sections of the merged file: those of the group's first file in its
// order, each name once; then what the first file lacks while another file
// has content for it: descriptions, master data and bookings each before the
// first section that comes later in that order (or at the end), and every
// other data section at the end, in the order the group's files first name
// them, spelled as there.
std::vector<Block> merged_layout(const Group& group, const DataPieces& pieces) {
  std::vector<Block> layout;
  if (group.files().empty()) return layout;
  std::unordered_set<Bytes, CaselessNameHash, CaselessNameEqual> placed;
  bool descriptions_placed = false;
  for (const DatevSection& section : group.files().front().sections) {
    switch (section_role(section.name)) {
      case SectionRole::Allgemein:
        layout.push_back({Block::Kind::Settings, section.name, &section});
        break;
      case SectionRole::Satzbeschreibung:
        if (!std::exchange(descriptions_placed, true))
          layout.push_back({Block::Kind::Descriptions, section.name});
        break;
      case SectionRole::Data:
        if (placed.insert(section.name).second) layout.push_back({Block::Kind::Data, section.name});
        break;
    }
  }
  const auto add_in_frame = [&](Block block) {
    const std::size_t position = *frame_position(block);
    const auto later = std::find_if(layout.begin(), layout.end(), [&](const Block& other) {
      const std::optional<std::size_t> other_position = frame_position(other);
      return other_position && *other_position > position;
    });
    layout.insert(later, block);
  };
  const bool any_description =
      std::any_of(group.files().begin(), group.files().end(), [](const ParsedFile& file) {
        return std::any_of(file.sections.begin(), file.sections.end(),
                           [](const DatevSection& s) { return !s.records.empty(); });
      });
  if (!descriptions_placed && any_description) {
    add_in_frame({Block::Kind::Descriptions, kSatzbeschreibung});
  }
  for (const Bytes name : {kStammdaten, kBewegungsdaten}) {
    const auto found = pieces.find(name);
    if (found == pieces.end() || !has_content(found->second)) continue;
    if (placed.insert(name).second) add_in_frame({Block::Kind::Data, name});
  }
  for (const ParsedFile& file : group.files()) {
    for (const DatevSection& section : file.sections) {
      if (section_role(section.name) != SectionRole::Data) continue;
      if (placed.count(section.name) != 0 || !has_content(pieces.at(section.name))) continue;
      placed.insert(section.name);
      layout.push_back({Block::Kind::Data, section.name});
    }
  }
  return layout;
}

// Writes `pieces`, the contents of one data section of every file. Returns
// the line feeds written when they are bookings, the entry count; 0 for
// every other section, which counts for nothing.
Expected<std::size_t, IoError> write_data(MergedWriter& out,
                                          const std::vector<const DatevSection*>& pieces,
                                          bool bookings) {
  std::size_t line_feeds = 0;
  for (const DatevSection* section : pieces) {
    if (auto status = out.piece(section->content); status.failed())
      return unexpected(std::move(status).error());
    if (bookings) line_feeds += formats::count_entries(section->content);
  }
  return line_feeds;
}

// Writes the merged content of `group` to `file`; returns its entry count,
// the line feeds of the "Bewegungsdaten" contents written.
Expected<std::size_t, IoError> write_group(FileSystem::NewFile& file, const Group& group) {
  MergedWriter out(file);
  const DataPieces pieces = data_pieces(group);
  std::size_t entries = 0;
  for (const Block& block : merged_layout(group, pieces)) {
    if (auto status = out.header(block.name); status.failed())
      return unexpected(std::move(status).error());
    Status<IoError> written = kSuccess;
    switch (block.kind) {
      case Block::Kind::Settings: written = out.piece(block.settings->content); break;
      case Block::Kind::Descriptions: written = out.piece(merged_descriptions(group)); break;
      case Block::Kind::Data: {
        auto line_feeds =
            write_data(out, pieces.at(block.name), same_section(block.name, kBewegungsdaten));
        if (!line_feeds) return line_feeds;
        entries += *line_feeds;
        break;
      }
    }
    if (written.failed()) return unexpected(std::move(written).error());
  }
  return entries;
}

}  // namespace

Outcome DatevLodas::write_files() {
  return write_files_to(platform::path_from_utf8("."), system_file_system());
}

namespace {

// A merged file written whole, waiting to be put in place; `entry` is its
// place in the report, `entries` its entry count.
struct FinishedFile {
  std::size_t entry;
  std::unique_ptr<FileSystem::NewFile> file;
  std::size_t entries;
};

// Creates the merged file of `group` at `path`, writes it and finishes it;
// returns it with its entry count. On failure nothing stays behind.
Expected<std::pair<std::unique_ptr<FileSystem::NewFile>, std::size_t>, IoError> write_merged(
    FileSystem& files, const platform::PathString& path, const Group& group) {
  auto file = files.create(path);
  if (!file) return unexpected(std::move(file.error()));
  auto entries = write_group(**file, group);
  if (!entries) return unexpected(std::move(entries.error()));
  if (auto status = (*file)->finish(); status.failed())
    return unexpected(std::move(status).error());
  return std::make_pair(std::move(*file), *entries);
}

// A line of the log, kept until the outcome of its merged file is known.
struct LogLine {
  log::Level level;
  std::string text;
};

}  // namespace

// A merged file that fails is one client's problem: its earlier file stays,
// the log and the summary say so, and the other clients' files are written
// all the same, so that none of them keeps last month's content while it
// looks current. The run still ends with the first error.
Outcome DatevLodas::write_files_to(const platform::PathString& folder, FileSystem& files) {
  // What killed runs left behind goes first; it never shows in the log.
  files.remove_stale_temporary_files(folder);
  info("#### Writing files:");
  if (groups.empty()) {
    info("    No files written, no entries found");
    return kSuccess;
  }
  const std::string extension = file_extension.value_or("csv");
  std::optional<IoError> first_failure;
  // Each merged file's lines, logged together once its outcome is known:
  // "Wrote" only when the file is in place and its name lasts.
  std::vector<std::vector<LogLine>> lines;
  lines.reserve(groups.size());
  const std::size_t first_entry = report_.merged.size();
  const auto fail = [&](std::size_t entry, IoError error) {
    RunReport::Merged& merged = report_.merged[entry];
    lines[entry - first_entry].push_back(
        {log::Level::Error, "    Error while writing " + merged.name + ": " + error.message()});
    if (!first_failure) first_failure = error;
    merged.failure = std::move(error);
  };
  // Each merged file is written completely under a temporary name; all of
  // them are flushed to disk and put over their final names at the end, and
  // the folder is synced once, so that the flushes share one journal commit
  // instead of waiting for one each.
  std::vector<FinishedFile> finished;
  finished.reserve(groups.size());
  report_.merged.reserve(report_.merged.size() + groups.size());
  for (const Group& group : groups) {
    RunReport::Merged merged{"Zusammenfassung_" + group.key().beraternummer + "_" +
                                 group.key().mandantennummer + "." + extension,
                             {},
                             std::nullopt};
    merged.files.reserve(group.files().size());
    for (const ParsedFile& file : group.files()) merged.files.push_back(file.path);
    const std::size_t entry = report_.merged.size();
    report_.merged.push_back(std::move(merged));
    const std::string& name = report_.merged[entry].name;

    lines.push_back({{log::Level::Info, "Writing to file " + name}});
    const platform::PathString path = platform::path_join(folder, platform::path_from_utf8(name));
    if (files.exists(path)) {
      lines.back().push_back({log::Level::Info, "    File already exists, overwriting it"});
    }
    auto written = write_merged(files, path, group);
    if (!written) {
      fail(entry, std::move(written.error()));
      continue;
    }
    finished.push_back({entry, std::move(written->first), written->second});
  }
  std::vector<const FinishedFile*> replaced;
  for (FinishedFile& finished_file : finished) {
    Status<IoError> status = finished_file.file->sync();
    if (status.ok()) status = finished_file.file->replace();
    finished_file.file.reset();  // its handle goes now, not after all the others
    if (status.failed()) {
      fail(finished_file.entry, std::move(status).error());
    } else {
      replaced.push_back(&finished_file);
    }
  }
  // Until its folder is synced, a power loss can bring an earlier file back
  // under a replaced name.
  Status<IoError> lasting = replaced.empty() ? kSuccess : files.sync_folder(folder);
  for (const FinishedFile* file : replaced) {
    if (lasting.failed()) {
      fail(file->entry, lasting.error());
    } else {
      lines[file->entry - first_entry].push_back(
          {log::Level::Info, "    Wrote " + std::to_string(file->entries) + " entries"});
    }
  }
  for (const std::vector<LogLine>& group_lines : lines) {
    for (const LogLine& line : group_lines) log::log(line.level, kLogTarget, line.text);
  }
  if (first_failure) return FormatError::io(std::move(*first_failure));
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
