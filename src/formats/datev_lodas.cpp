#include "formats/datev_lodas.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "formats/datev_lodas_patterns.hpp"
#include "formats/datev_lodas_refusals.hpp"
#include "log.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

// ---- Model -----------------------------------------------------------------------

std::string EntryHeader::display() const {
  return "Beraternummer: " + beraternummer + "; Mandantennummer: " + mandantennummer;
}

std::size_t EntryHeaderHash::operator()(const EntryHeader& key) const {
  const std::hash<std::string> hash;
  const std::size_t first = hash(key.beraternummer);
  // The golden-ratio constant, cut to the width of size_t on 32-bit builds.
  const auto golden = static_cast<std::size_t>(0x9e3779b97f4a7c15ULL);
  return first ^ (hash(key.mandantennummer) + golden + (first << 6) + (first >> 2));
}

namespace {

// Room for one more element, grown geometrically: reserve(size() + 1) alone
// would copy the whole vector at every append.
template <typename T>
void reserve_one_more(std::vector<T>& items) {
  if (items.size() < items.capacity()) return;
  items.reserve(std::max<std::size_t>(4, 2 * items.capacity()));
}

}  // namespace

// What can run out of memory comes first and is taken back on failure; the
// file is filed by steps that cannot fail.
void Group::append(ParsedFile file) {
  static_assert(std::is_nothrow_move_constructible_v<ParsedFile>);
  reserve_one_more(files_);
  reserve_one_more(content_hashes_);
  Settings settings;
  if (files_.empty()) settings = Settings(file.sections);
  std::size_t descriptions = 0;
  for (const DatevSection& section : file.sections) descriptions += section.records.size();
  std::vector<Bytes> added;  // the numbers this file describes first
  added.reserve(descriptions);
  try {
    for (const DatevSection& section : file.sections) {
      for (const Satzbeschreibung& record : section.records) {
        const Bytes identity = number_identity(record_number(record.line, file.separator));
        if (first_layouts_.try_emplace(identity, description_layout(record.line, file.separator))
                .second) {
          added.push_back(identity);
        }
      }
    }
    if (!file.bytes.empty()) files_by_size_.emplace(file.bytes.size(), files_.size());
  } catch (...) {
    for (const Bytes identity : added) first_layouts_.erase(identity);
    throw;
  }
  if (files_.empty()) first_settings_ = std::move(settings);
  content_hashes_.emplace_back();
  files_.push_back(std::move(file));
}

std::optional<Bytes> Group::first_layout(Bytes identity) const {
  const auto found = first_layouts_.find(identity);
  if (found == first_layouts_.end()) return std::nullopt;
  return found->second;
}

const ParsedFile* Group::same_content(Bytes bytes) {
  if (bytes.empty()) return nullptr;
  const auto [first, last] = files_by_size_.equal_range(bytes.size());
  if (first == last) return nullptr;
  // One file of that size: compared at once. Several: by hash first, each
  // file's hash computed once, so that many files of one size stay linear.
  if (std::next(first) == last) {
    const ParsedFile& file = files_[first->second];
    return file.bytes == bytes ? &file : nullptr;
  }
  const std::hash<Bytes> hash;
  const std::size_t wanted = hash(bytes);
  for (auto it = first; it != last; ++it) {
    std::optional<std::size_t>& known = content_hashes_[it->second];
    if (!known) known = hash(files_[it->second].bytes);
    if (*known == wanted && files_[it->second].bytes == bytes) return &files_[it->second];
  }
  return nullptr;
}

Group* GroupTable::find(const EntryHeader& key) {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &groups_[found->second];
}

const Group* GroupTable::find(const EntryHeader& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &groups_[found->second];
}

void GroupTable::append(const EntryHeader& key, ParsedFile file) {
  if (Group* group = find(key)) {
    group->append(std::move(file));
    return;
  }
  Group fresh(key);
  fresh.append(std::move(file));
  insert_new(std::move(fresh));
}

Group& GroupTable::insert_new(Group fresh) {
  static_assert(std::is_nothrow_move_constructible_v<Group>);
  reserve_one_more(groups_);
  index_.try_emplace(fresh.key(), groups_.size());  // a failed insertion changes nothing
  groups_.push_back(std::move(fresh));              // room reserved, moves cannot fail
  return groups_.back();
}

// ---- Sections ----------------------------------------------------------------------

std::vector<Satzbeschreibung> parse_descriptions(std::string_view content, char separator) {
  std::vector<Satzbeschreibung> records;
  std::vector<Bytes> pending_comments;
  for_each_line(content, [&](Bytes line) {
    if (line.front() == '*') {
      pending_comments.push_back(line);
      return;
    }
    records.push_back({line.substr(0, line.find(separator)), std::move(pending_comments), line});
    pending_comments.clear();
  });
  return records;
}

namespace {

// The sections of `bytes` as their header lines divide them, all raw. The
// headers are counted first, so that a file of millions of sections needs
// its list of sections once, not also a list of headers, nor the spare room
// of a list grown step by step.
std::vector<DatevSection> raw_sections(std::string_view bytes) {
  std::size_t count = 0;
  for (SectionHeaderPattern::Scan scan(bytes); scan.next();) ++count;
  std::vector<DatevSection> sections;
  sections.reserve(count);
  std::optional<PatternMatch> open;  // the header whose content runs to the next one
  SectionHeaderPattern::Scan scan(bytes);
  for (;;) {
    const std::optional<PatternMatch> next = scan.next();
    if (open) {
      const std::size_t end = next ? next->start : bytes.size();
      sections.push_back(DatevSection::raw(open->group, bytes.substr(open->end, end - open->end)));
    }
    if (!next) break;
    open = next;
  }
  return sections;
}

// Parses the record descriptions of the description sections of `sections`.
void parse_description_sections(std::vector<DatevSection>& sections, char separator) {
  for (DatevSection& section : sections) {
    if (section_role(section.name) != SectionRole::Satzbeschreibung) continue;
    section =
        DatevSection::with_records(section.name, parse_descriptions(section.content, separator));
  }
}

}  // namespace

std::vector<DatevSection> DatevLodas::extract_sections(std::string_view bytes) {
  std::vector<DatevSection> sections = raw_sections(bytes);
  // Descriptions are split at the separator that "[Allgemein]" states,
  // wherever in the file it stands.
  parse_description_sections(sections, Settings(sections).field_separator());
  return sections;
}

// ---- Parsing ---------------------------------------------------------------------------

class DatevLodas::RoomGuard {
 public:
  explicit RoomGuard(ByteArena& arena) : arena_(arena) {}
  ~RoomGuard() {
    if (!kept_) arena_.abandon();
  }
  RoomGuard(const RoomGuard&) = delete;
  RoomGuard& operator=(const RoomGuard&) = delete;
  // Keeps the first `size` bytes of the room as stored bytes.
  void keep(std::size_t size) {
    (void)arena_.commit(size);
    kept_ = true;
  }

 private:
  ByteArena& arena_;
  bool kept_ = false;
};

namespace {

// Rooms of the arena for platform::read_file_into.
class ArenaTarget final : public platform::ReadTarget {
 public:
  explicit ArenaTarget(ByteArena& arena) : arena_(arena) {}
  char* room(std::size_t capacity) override { return last_ = arena_.reserve(capacity); }
  char* last() const { return last_; }

 private:
  ByteArena& arena_;
  char* last_ = nullptr;
};

}  // namespace

Expected<Bytes, IoError> DatevLodas::read_into_room(const Candidate& file) {
  ArenaTarget target(arena_);
  auto size = read_candidate(file, target);
  if (!size) return unexpected(std::move(size.error()));
  return Bytes(target.last(), *size);
}

namespace {

// The error of a file that memory did not suffice for, after `read` bytes
// were read (none: while reading).
FormatError not_enough_memory(std::optional<std::size_t> read) {
  std::string what =
      read ? "not enough memory to parse a file of " + std::to_string(*read) + " bytes"
           : std::string("not enough memory to read the file");
  return FormatError::io(IoError::custom(IoErrorKind::OutOfMemory, std::move(what)));
}

}  // namespace

// A file that memory does not suffice for is one bad input, like a file that
// cannot be read: it is skipped, and the run goes on with the memory it had.
// A file is filed into its group as the last step, which cannot fail, so a
// failure before it leaves the groups as they were.
Outcome DatevLodas::parse_file(const Candidate& file) {
  RoomGuard guard(arena_);
  std::optional<std::size_t> read;
  try {
    auto bytes = read_into_room(file);
    if (!bytes) return FormatError::io(std::move(bytes.error()));
    read = bytes->size();
    return parse_in_room(*bytes, platform::path_to_utf8_lossy(file.path), guard);
  } catch (const std::bad_alloc&) {
    return not_enough_memory(read);
  } catch (const std::length_error&) {
    // A list longer than the address space can hold, as a 32-bit program
    // meets it: memory that runs out all the same.
    return not_enough_memory(read);
  }
}

Outcome DatevLodas::parse_bytes(std::string_view bytes, std::string path) {
  RoomGuard guard(arena_);
  char* room = arena_.reserve(std::max<std::size_t>(bytes.size(), 1));  // never a null room
  if (room == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(room, bytes.data(), bytes.size());
  return parse_in_room(Bytes(room, bytes.size()), std::move(path), guard);
}

namespace {

// A file's number for `key`: the value "[Allgemein]" states for it when that
// is digits alone, or else the first match of `pattern` anywhere.
std::optional<Bytes> file_number(const Settings& settings, std::string_view key,
                                 const NumberPattern& pattern, std::string_view bytes) {
  if (const std::optional<Bytes> stated = settings.value(key); stated && is_digits(*stated)) {
    return stated;
  }
  if (const std::optional<PatternMatch> found = pattern.find(bytes)) return found->group;
  return std::nullopt;
}

}  // namespace

Outcome DatevLodas::parse_in_room(Bytes bytes, std::string path, RoomGuard& guard) {
  std::vector<DatevSection> sections = raw_sections(bytes);
  const Settings settings = Settings(sections);
  parse_description_sections(sections, settings.field_separator());
  const std::optional<Bytes> advisor =
      file_number(settings, "BeraterNr", REGEX_BERATERNUMMER(), bytes);
  if (!advisor) return FormatError::plain(FormatError::Kind::BeraternummerNotFound);
  const std::optional<Bytes> client =
      file_number(settings, "MandantenNr", REGEX_MANDANTENNUMMER(), bytes);
  if (!client) return FormatError::plain(FormatError::Kind::MandantennummerNotFound);

  EntryHeader key{std::string(*advisor), std::string(*client)};
  ParsedFile parsed{std::move(sections), settings.field_separator(), bytes, std::move(path)};
  if (std::optional<FormatError> refusal = find_refusal(parsed, settings, groups.find(key))) {
    return std::move(*refusal);
  }
  // The bytes read are the storage of the file's sections from now on.
  guard.keep(bytes.size());
  if (log::enabled(log::Level::Info)) {
    log::log(log::Level::Info, kLogTarget,
             "    Found " + std::to_string(count_entries(parsed)) + " entries");
  }
  groups.append(key, std::move(parsed));
  return kSuccess;
}

void DatevLodas::add_parsed(const EntryHeader& key, ParsedFile file) {
  groups.append(key, std::move(file));
}

Outcome DatevLodas::read_files() { return formats::read_files(*this, report_); }

std::vector<Internal::GroupSummary> DatevLodas::group_summaries() const {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups.size());
  for (const Group& group : groups) {
    std::size_t entries = 0;
    for (const ParsedFile& file : group.files()) entries += count_entries(file);
    summaries.push_back({group.key().display(), entries});
  }
  return summaries;
}

}  // namespace converter::formats::datev_lodas
