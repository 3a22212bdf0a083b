#include "formats/datev_lodas_write.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ascii.hpp"
#include "file_system.hpp"
#include "flat_index.hpp"
#include "formats/datev_lodas_names.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "large_vector.hpp"
#include "log.hpp"
#include "platform/files.hpp"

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
//
// Pieces of an input file that follow each other there (a header line as it
// stands and the content after it, section after section) go to the file as
// one: a file of a million small sections is written in a few large writes.
class MergedWriter {
 public:
  explicit MergedWriter(FileSystem::NewFile& file) : out_(file) {}

  // The header line of `section`: "[" name "]" CR LF.
  Status<IoError> header(const DatevSection& section) {
    const Bytes name = section.name;
    // The header line as the input writes it, when it writes exactly that:
    // the name's "[" stands right before it, and the content follows the
    // line.
    const bool as_written =
        address(name.data()) + name.size() + 3 == address(section.content.data()) &&
        Bytes(name.data() + name.size(), 3) == "]\r\n";
    if (!as_written) return header(name);
    if (auto status = settle(); status.failed()) return status;
    return send(Bytes(name.data() - 1, name.size() + 4));
  }

  // The header line "[" name "]" CR LF, for a name the merge gives.
  Status<IoError> header(Bytes name) {
    if (auto status = settle(); status.failed()) return status;
    // A short line in one piece; a long one, which may be megabytes long, in
    // three, and not copied.
    if (name.size() <= kShortName) {
      std::array<char, kShortName + 3> line;
      line[0] = '[';
      std::copy(name.begin(), name.end(), line.begin() + 1);
      line[name.size() + 1] = ']';
      line[name.size() + 2] = '\r';
      line[name.size() + 3] = '\n';
      if (auto status = flush(); status.failed()) return status;
      return out_.write(std::string_view(line.data(), name.size() + 4));
    }
    for (const std::string_view part : {std::string_view("["), name, std::string_view("]\r\n")}) {
      if (auto status = send(part); status.failed()) return status;
    }
    return kSuccess;
  }

  // A line of the input `within` and CR LF: the line with its own line
  // break when the input writes CR LF after it.
  Status<IoError> line(Bytes text, Bytes within) {
    const std::uintptr_t end = address(text.data()) + text.size();
    if (end + 2 <= address(within.data()) + within.size() &&
        Bytes(text.data() + text.size(), 2) == "\r\n") {
      if (auto status = settle(); status.failed()) return status;
      return send(Bytes(text.data(), text.size() + 2));
    }
    return line(text);
  }

  // A line the converter writes itself: `text` and CR LF.
  Status<IoError> line(std::string_view text) {
    if (auto status = settle(); status.failed()) return status;
    if (auto status = send(text); status.failed()) return status;
    return send("\r\n");
  }

  // A piece of content; an empty one writes nothing.
  Status<IoError> piece(std::string_view bytes) {
    if (bytes.empty()) return kSuccess;
    if (auto status = settle(); status.failed()) return status;
    owed_ = bytes.back() == '\n' ? std::string_view() : line_break_style(bytes);
    return send(bytes);
  }

  // Hands the file what is still held back; the last call. A line break
  // still owed is not written: at the end of the file nothing is added.
  Status<IoError> finish() { return flush(); }

 private:
  static std::uintptr_t address(const char* p) { return reinterpret_cast<std::uintptr_t>(p); }

  Status<IoError> settle() {
    if (owed_.empty()) return kSuccess;
    return send(std::exchange(owed_, std::string_view()));
  }

  // Bytes that stay where they are while the file is written (the inputs,
  // the mark, literals): held back while the next ones follow them.
  Status<IoError> send(std::string_view bytes) {
    if (!held_.empty() && address(held_.data()) + held_.size() == address(bytes.data())) {
      held_ = std::string_view(held_.data(), held_.size() + bytes.size());
      return kSuccess;
    }
    if (auto status = flush(); status.failed()) return status;
    held_ = bytes;
    return kSuccess;
  }

  Status<IoError> flush() {
    if (held_.empty()) return kSuccess;
    return out_.write(std::exchange(held_, std::string_view()));
  }

  static constexpr std::size_t kShortName = 124;

  FileSystem::NewFile& out_;  // the caller's file; the writer lives only inside write_group
  std::string_view owed_;     // the line break the last piece owes
  std::string_view held_;     // bytes sent and not yet written, one stretch of memory
};

// The data sections of a group, file after file, each file's in its order.
class DataSectionWalk {
 public:
  explicit DataSectionWalk(const Group& group) : files_(group.files()) {}
  // The next data section; nullptr after the last.
  const DatevSection* next() {
    for (; file_ < files_.size(); ++file_, section_ = 0) {
      const ParsedFile& file = files_[file_];
      while (section_ < file.sections.size()) {
        const std::size_t i = section_++;
        if (file.section_tags[i] != 0) return &file.sections[i];
      }
    }
    return nullptr;
  }
  // The section_tag of the section next() returned.
  std::uint32_t tag() const { return files_[file_].section_tags[section_ - 1]; }
  // The position in the group of the file of the section next() returned.
  std::size_t file() const { return file_; }

 private:
  const std::vector<ParsedFile>& files_;
  std::size_t file_ = 0;
  std::size_t section_ = 0;
};

// The data sections of a group by name (same_section): each name once, as
// first met, with the sections of that name of every file, file after file,
// each file's in its order: what goes under one header of the merged file.
// Flat lists of a few words a section, and none at all for the sections of
// names that stand once, so that a million distinct names stay cheap.
class DataSections {
 public:
  explicit DataSections(const Group& group) {
    std::size_t sections = 0;  // of every role: room enough
    for (const ParsedFile& file : group.files()) sections += file.sections.size();
    ids_.reserve(sections);
    first_.reserve(sections);  // untouched room costs no memory, growing would copy
    index_.reserve(sections);
    // Each lookup asks for its slot of the index a few sections ahead; a
    // section of the name of the one before it (bookings split in parts)
    // needs no lookup.
    constexpr std::size_t kAhead = 8;
    struct Ahead {
      const DatevSection* section = nullptr;
      std::size_t hash = kAgain;
      bool in_first_file = false;
    };
    std::array<Ahead, kAhead> ahead{};
    DataSectionWalk walk(group);
    const DatevSection* before = nullptr;
    std::size_t before_hash = kAgain;
    const auto look_ahead = [&](Ahead& slot) {
      slot.section = walk.next();
      if (slot.section == nullptr) return;
      slot.in_first_file = walk.file() == 0;
      const std::size_t hash = walk.tag();
      const bool again = hash == before_hash && same_section(before->name, slot.section->name);
      slot.hash = again ? kAgain : hash;
      if (!again) index_.prefetch(hash);
      before = slot.section;
      before_hash = hash;
    };
    for (Ahead& slot : ahead) look_ahead(slot);
    for (std::size_t n = 0;; ++n) {
      Ahead& slot = ahead[n % kAhead];
      const auto [section, hash, in_first_file] = slot;
      if (section == nullptr) break;
      look_ahead(slot);
      if (hash == kAgain) {
        ids_.push_back(ids_.back());
        continue;
      }
      std::size_t id = find(hash, section->name);
      if (id == FlatIndex::npos) {
        id = first_.size();
        first_.push_back(section);
        index_.add(hash, id);
        if (in_first_file) first_file_names_ = first_.size();
      }
      ids_.push_back(static_cast<std::uint32_t>(id));
    }
    if (ids_.size() == first_.size()) return;  // every name once: first_ holds them all
    // The sections of each name together, in group order: counts, starts,
    // then each section into its place.
    starts_.assign(first_.size() + 1, 0);
    for (const std::uint32_t id : ids_) ++starts_[id + 1];
    for (std::size_t id = 1; id < starts_.size(); ++id) starts_[id] += starts_[id - 1];
    sections_.resize(ids_.size());
    DataSectionWalk again(group);
    for (const std::uint32_t id : ids_) sections_[starts_[id]++] = again.next();
    // Each start moved to the next one's: move them back.
    for (std::size_t id = starts_.size() - 1; id > 0; --id) starts_[id] = starts_[id - 1];
    starts_[0] = 0;
  }

  // The id of the name of the `n`th data section of the group (in group
  // order: the first file's come first).
  std::size_t id_of(std::size_t n) const { return ids_[n]; }
  // The id of `name`, if a data section has it.
  std::optional<std::size_t> find(Bytes name) const {
    const std::size_t id = find(section_tag(name), name);
    return id == FlatIndex::npos ? std::nullopt : std::optional<std::size_t>(id);
  }
  std::size_t count() const { return first_.size(); }
  // The names the group's first file has: ids 0 to this one.
  std::size_t first_file_names() const { return first_file_names_; }
  // The first section of name `id`, in group order.
  const DatevSection& first(std::size_t id) const { return *first_[id]; }
  // The sections of name `id`, in group order.
  const DatevSection* const* begin(std::size_t id) const {
    return sections_.empty() ? &first_[id] : sections_.data() + starts_[id];
  }
  const DatevSection* const* end(std::size_t id) const {
    return sections_.empty() ? &first_[id] + 1 : sections_.data() + starts_[id + 1];
  }
  bool has_content(std::size_t id) const {
    return std::any_of(begin(id), end(id),
                       [](const DatevSection* section) { return !section->content.empty(); });
  }

 private:
  std::size_t find(std::size_t hash, Bytes name) const {
    return index_.find(hash, [&](std::size_t id) { return same_section(first_[id]->name, name); });
  }

  // Marks a section of the name of the one before it; no section_tag of a
  // data section is it.
  static constexpr std::size_t kAgain = 0;

  LargeVector<const DatevSection*> first_;  // the first section of each name, by id
  std::size_t first_file_names_ = 0;
  FlatIndex index_;                 // name -> its id
  LargeVector<std::uint32_t> ids_;  // each data section's name id, in group order
  // Where each name's sections start in sections_; one more at the end. Both
  // empty when every name stands once.
  LargeVector<std::size_t> starts_;
  LargeVector<const DatevSection*> sections_;
};

// The name of the first "[Satzbeschreibung]" section of `file`, as it
// spells it; none when it has none.
std::optional<Bytes> descriptions_header(const ParsedFile& file) {
  for (std::size_t i = 0; i < file.sections.size(); ++i) {
    if (file.role(i) == SectionRole::Satzbeschreibung) return file.sections[i].name;
  }
  return std::nullopt;
}

// One section of the merged file.
struct Block {
  enum class Kind : std::uint8_t {
    Settings,      // one "[Allgemein]" section of the first file, as it stands
    Descriptions,  // the group's united descriptions
    Data,          // the contents of every data section of this name of every file
  };
  Kind kind;
  std::uint32_t ref = 0;  // Settings: the section of the first file; Data: the name's id
};

// The sections of the merged file: those of the group's first file in its
// order, each name once; then what the first file lacks while another file
// has content for it: descriptions, master data and bookings each before the
// first section that comes later in that order (or at the end), and every
// other data section at the end, in the order the group's files first name
// them, spelled as there. Walked, not listed: a first file of a million
// sections needs no list of them here.
class MergedLayout {
 public:
  MergedLayout(const Group& group, const DataSections& data)
      : first_(group.files().front()), data_(data) {
    const bool has_descriptions = descriptions_header(first_).has_value();
    const bool any_description =
        std::any_of(group.files().begin(), group.files().end(),
                    [](const ParsedFile& file) { return !file.descriptions.empty(); });
    if (!has_descriptions && any_description) add_in_frame(0, {Block::Kind::Descriptions});
    for (const auto& [position, name] :
         {std::pair{std::size_t{1}, kStammdaten}, std::pair{std::size_t{2}, kBewegungsdaten}}) {
      const std::optional<std::size_t> found = data.find(name);
      if (!found || *found < data.first_file_names() || !data.has_content(*found)) continue;
      add_in_frame(position, {Block::Kind::Data, static_cast<std::uint32_t>(*found)});
    }
  }

  // Calls `visit` with each block in order, up to the first that fails.
  template <typename Visit>
  Status<IoError> for_each(Visit visit) const {
    std::size_t next_added = 0;
    const auto visit_added = [&](std::size_t before) -> Status<IoError> {
      for (; next_added < added_.size() && added_[next_added].before == before; ++next_added) {
        if (auto status = visit(added_[next_added].block); status.failed()) return status;
      }
      return kSuccess;
    };
    bool descriptions_placed = false;
    std::size_t data_sections = 0;  // of the first file, so far
    std::size_t new_name = 0;       // ids come in the order the first file first names them
    for (std::size_t i = 0; i < first_.sections.size(); ++i) {
      if (auto status = visit_added(i); status.failed()) return status;
      std::optional<Block> block;
      switch (first_.role(i)) {
        case SectionRole::Allgemein:
          block = Block{Block::Kind::Settings, static_cast<std::uint32_t>(i)};
          break;
        case SectionRole::Satzbeschreibung:
          if (!std::exchange(descriptions_placed, true)) block = Block{Block::Kind::Descriptions};
          break;
        case SectionRole::Data:
          if (data_.id_of(data_sections++) == new_name) {
            block = Block{Block::Kind::Data, static_cast<std::uint32_t>(new_name++)};
          }
          break;
      }
      if (block) {
        if (auto status = visit(*block); status.failed()) return status;
      }
    }
    if (auto status = visit_added(kAtEnd); status.failed()) return status;
    for (std::size_t id = data_.first_file_names(); id < data_.count(); ++id) {
      const bool added = std::any_of(added_.begin(), added_.end(), [&](const Added& a) {
        return a.block.kind == Block::Kind::Data && a.block.ref == id;
      });
      if (added || !data_.has_content(id)) continue;
      if (auto status = visit(Block{Block::Kind::Data, static_cast<std::uint32_t>(id)});
          status.failed()) {
        return status;
      }
    }
    return kSuccess;
  }

 private:
  static constexpr std::size_t kAtEnd = std::numeric_limits<std::size_t>::max();

  // Where the sections a LODAS file is built around stand, in the order in
  // which they belong: descriptions 0, master data 1, bookings 2; none for
  // every other section.
  static std::optional<std::size_t> frame_position(Bytes name) {
    if (same_section(name, kStammdaten)) return 1;
    if (same_section(name, kBewegungsdaten)) return 2;
    return std::nullopt;
  }

  // Adds `block` of frame position `position` before the first section of
  // the first file that comes later in the frame. Blocks are added in frame
  // order, so each goes after those added before it.
  void add_in_frame(std::size_t position, Block block) {
    std::size_t before = kAtEnd;
    for (std::size_t i = 0; i < first_.sections.size(); ++i) {
      if (first_.role(i) != SectionRole::Data) continue;
      const std::optional<std::size_t> other = frame_position(first_.sections[i].name);
      if (other && *other > position) {
        before = i;
        break;
      }
    }
    added_.push_back({before, block});
  }

  struct Added {
    std::size_t before;  // the first file's section it goes before, or kAtEnd
    Block block;
  };

  const ParsedFile& first_;
  const DataSections& data_;
  std::vector<Added> added_;  // at most three, in order
};

// Writes the merged description block: the first description of each
// number among all files of the group, with its comments, ordered by the
// number (stable), each line ending in CR LF.
Status<IoError> write_descriptions(MergedWriter& out, const Group& group) {
  struct Ordered {
    std::uint64_t order;  // of its number
    Group::Description description;
  };
  LargeVector<Ordered> order;
  std::size_t descriptions = 0;
  for (const ParsedFile& file : group.files()) descriptions += file.descriptions.size();
  order.reserve(descriptions);
  group.for_each_first_description([&](const Group::Description& d) {
    order.push_back({d.file->number(d.description->line).order(), d});
  });
  const auto by_number = [](const Ordered& a, const Ordered& b) { return a.order < b.order; };
  // Exports list their descriptions in order, mostly: no sort, and no room
  // for one, then.
  if (!std::is_sorted(order.begin(), order.end(), by_number)) {
    std::stable_sort(order.begin(), order.end(), by_number);
  }
  for (const Ordered& ordered : order) {
    const Satzbeschreibung& description = *ordered.description.description;
    const Bytes within = ordered.description.file->bytes;
    Lines comments(description.comments);
    Bytes comment;
    while (comments.next(comment)) {
      if (auto status = out.line(comment, within); status.failed()) return status;
    }
    if (auto status = out.line(description.line, within); status.failed()) return status;
  }
  return kSuccess;
}

// Writes the merged content of `group` to `file`: the first file's
// byte-order mark, if any, then its blocks; `mark` after the first
// "[Allgemein]" block.
Status<IoError> write_group(FileSystem::NewFile& file, const Group& group,
                            const std::vector<std::string>& mark) {
  MergedWriter out(file);
  const ParsedFile& first = group.files().front();
  if (first.byte_order_mark) {
    if (auto status = file.write(kByteOrderMark); status.failed()) return status;
  }
  const DataSections data(group);
  bool marked = false;
  const auto write_block = [&](const Block& block) -> Status<IoError> {
    switch (block.kind) {
      case Block::Kind::Settings: {
        const DatevSection& section = first.sections[block.ref];
        if (auto status = out.header(section); status.failed()) return status;
        if (auto status = out.piece(section.content); status.failed()) return status;
        if (std::exchange(marked, true)) break;
        for (const std::string& line : mark) {
          if (auto status = out.line(line); status.failed()) return status;
        }
        break;
      }
      case Block::Kind::Descriptions: {
        const Bytes name = descriptions_header(first).value_or(kSatzbeschreibung);
        if (auto status = out.header(name); status.failed()) return status;
        if (auto status = write_descriptions(out, group); status.failed()) return status;
        break;
      }
      case Block::Kind::Data:
        if (auto status = out.header(data.first(block.ref)); status.failed()) return status;
        for (auto it = data.begin(block.ref); it != data.end(block.ref); ++it) {
          if (auto status = out.piece((*it)->content); status.failed()) return status;
        }
        break;
    }
    return kSuccess;
  };
  if (auto status = MergedLayout(group, data).for_each(write_block); status.failed()) {
    return status;
  }
  return out.finish();
}

// A merged file written whole, waiting to be put in place; `entry` is its
// place in the report, `entries` its entry count.
struct FinishedFile {
  std::size_t entry;
  std::unique_ptr<FileSystem::NewFile> file;
  std::size_t entries;
};

// Creates the merged file of `group` at `path`, writes it and finishes it.
// On failure nothing stays behind.
Expected<std::unique_ptr<FileSystem::NewFile>, IoError> write_merged(
    FileSystem& files, const platform::PathString& path, const Group& group,
    const std::vector<std::string>& mark) {
  auto file = files.create(path);
  if (!file) return unexpected(std::move(file.error()));
  if (auto status = write_group(**file, group, mark); status.failed())
    return unexpected(std::move(status).error());
  if (auto status = (*file)->finish(); status.failed())
    return unexpected(std::move(status).error());
  return std::move(*file);
}

// The extension of the merged file of `group`: that of its last file.
std::string_view merged_extension(const Group& group) {
  const std::optional<std::string>& extension = group.files().back().extension;
  return extension ? std::string_view(*extension) : kDefaultExtension;
}

std::vector<RunReport::Input> inputs_of(const Group& group) {
  std::vector<RunReport::Input> inputs;
  inputs.reserve(group.files().size());
  for (const ParsedFile& file : group.files()) inputs.push_back({file.path, file.records});
  return inputs;
}

// The merged files put in place, by name, each with the identity it has
// there (none when the system could not say).
using InPlace = std::vector<std::pair<std::string, std::optional<platform::FileIdentity>>>;

// A line of the log, kept until the outcome of its merged file is known.
struct LogLine {
  log::Level level;
  std::string text;
};

// Writes the merged file of each of `groups` (not empty), each under a
// temporary name; puts them all in place at the end, noted in `in_place`, and
// syncs the folder. Each merged file's lines are logged together once its
// outcome is known: "Wrote" only when the file is in place and its name
// lasts.
void write_groups(const GroupTable& groups, const platform::PathString& folder, FileSystem& files,
                  RunReport& report, std::optional<IoError>& first_failure, InPlace& in_place) {
  std::vector<std::vector<LogLine>> lines;
  lines.reserve(groups.size());
  const std::size_t first_entry = report.merged.size();
  const auto fail = [&](std::size_t entry, IoError error) {
    RunReport::Merged& merged = report.merged[entry];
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
  report.merged.reserve(report.merged.size() + groups.size());
  for (const Group& group : groups) {
    const std::size_t entry = report.merged.size();
    report.merged.push_back(
        {merged_file_name(group.key(), merged_extension(group)), inputs_of(group), std::nullopt});
    const std::string& name = report.merged[entry].name;
    lines.push_back({{log::Level::Info, "Writing to file " + name}});
    const platform::PathString path = platform::path_join(folder, platform::path_from_utf8(name));
    if (files.exists(path)) {
      lines.back().push_back({log::Level::Info, "    File already exists, overwriting it"});
    }
    try {
      const std::vector<std::string> mark =
          merged_mark(group.files().front().comment_marker, report.merged[entry].files);
      auto written = write_merged(files, path, group, mark);
      if (!written) {
        fail(entry, std::move(written.error()));
        continue;
      }
      std::size_t entries = 0;
      for (const ParsedFile& file : group.files()) entries += file.entries;
      finished.push_back({entry, std::move(*written), entries});
    } catch (const std::bad_alloc&) {
      fail(entry, IoError::custom(IoErrorKind::OutOfMemory, "not enough memory"));
    } catch (const std::length_error&) {
      fail(entry, IoError::custom(IoErrorKind::OutOfMemory, "not enough memory"));
    }
  }
  std::vector<const FinishedFile*> replaced;
  for (FinishedFile& finished_file : finished) {
    Status<IoError> status = finished_file.file->sync();
    if (status.ok()) status = finished_file.file->replace();
    const std::optional<platform::FileIdentity> identity = finished_file.file->identity();
    finished_file.file.reset();  // its handle goes now, not after all the others
    if (status.failed()) {
      fail(finished_file.entry, std::move(status).error());
    } else {
      replaced.push_back(&finished_file);
      in_place.emplace_back(report.merged[finished_file.entry].name, identity);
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
}

// Whether the entry `entry` of `folder`, named like this run's merged file
// `merged`, is the file that that merged file's line in the summary speaks
// of: the one the run put in place, or, for one that was not written, the
// one its name leads to now. Only a name in other capitals may be either:
// whether it is depends on the folder (Windows ignores capitals, except in
// a folder that tells them apart, a share from a Linux server, say; Linux
// tells them apart), and its identity says which, the name rule of the
// platform where the system cannot say. Every other entry is an earlier
// merged file this run did not write.
bool is_merged_file_of_this_run(std::string_view entry, std::string_view merged,
                                const platform::PathString& folder, FileSystem& files,
                                const InPlace& in_place) {
  if (entry == merged) return true;
  if (!equal_ignoring_ascii_case(entry, merged)) return false;
  const auto path_of = [&](std::string_view name) {
    return platform::path_join(folder, platform::path_from_utf8(name));
  };
  std::optional<platform::FileIdentity> meant;
  const auto put = std::find_if(in_place.begin(), in_place.end(),
                                [&](const auto& placed) { return placed.first == merged; });
  if (put != in_place.end()) meant = put->second;
  if (!meant) meant = files.identity_of(path_of(merged));
  const std::optional<platform::FileIdentity> listed = files.identity_of(path_of(entry));
  if (listed && meant) return *listed == *meant;
  return platform::same_entry_name(entry, merged);
}

}  // namespace

// A merged file that fails is one client's problem: its earlier file stays,
// the log and the summary say so, and the other clients' files are written
// all the same, so that none of them keeps last month's content while it
// looks current. The run still ends with the first error. Memory that does
// not suffice for one merged file is that file's failure too.
Outcome write_merged_files(const GroupTable& groups, const platform::PathString& folder,
                           FileSystem& files, RunReport& report) {
  // What killed runs left behind goes first; it never shows in the log.
  files.remove_stale_temporary_files(folder);
  info("#### Writing files:");
  std::optional<IoError> first_failure;
  InPlace in_place;
  if (groups.empty()) {
    info("    No files written, no entries found");
  } else {
    write_groups(groups, folder, files, report, first_failure, in_place);
  }
  drop_written_outputs(report, [&](std::string_view entry, std::string_view merged) {
    return is_merged_file_of_this_run(entry, merged, folder, files, in_place);
  });
  if (first_failure) return FormatError::io(std::move(*first_failure));
  return kSuccess;
}

}  // namespace converter::formats::datev_lodas
