#include "formats/datev_lodas.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <type_traits>
#include <unordered_set>

#include "formats/datev_lodas_patterns.hpp"
#include "log.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

// Calls `visit` with each nonempty line of `content` (split at LF, one
// trailing CR removed); text after the last LF is a line of its own. A
// `visit` that returns bool ends the walk by returning false.
template <typename Visit>
void for_each_line(Bytes content, Visit visit) {
  std::size_t from = 0;
  while (from < content.size()) {
    std::size_t end = content.find('\n', from);
    if (end == std::string_view::npos) end = content.size();
    Bytes line = content.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if constexpr (std::is_same_v<decltype(visit(line)), bool>) {
      if (!visit(line)) return;
    } else {
      visit(line);
    }
  }
}

Bytes trim_blanks(Bytes text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == Bytes::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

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

std::size_t count_entries(const ParsedFile& file) {
  std::size_t entries = 0;
  for (const DatevSection& section : file.sections) {
    if (section.is_raw_named(kBewegungsdaten)) entries += formats::count_entries(section.content);
  }
  return entries;
}

Settings read_settings(const std::vector<DatevSection>& sections) {
  Settings settings;
  const auto allgemein = std::find_if(sections.begin(), sections.end(), [](const DatevSection& s) {
    return s.is_raw_named(kAllgemein);
  });
  if (allgemein == sections.end()) return settings;
  for_each_line(allgemein->content, [&](Bytes line) {
    const std::size_t equals = line.find('=');
    if (equals == Bytes::npos) return;
    const Bytes key = line.substr(0, equals);
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
      if (key == kSettingKeys[i] && !settings[i])
        settings[i] = trim_blanks(line.substr(equals + 1));
    }
  });
  return settings;
}

bool same_description(Bytes a, Bytes b) {
  auto significant = [](Bytes line) {
    const std::size_t last = line.find_last_not_of("; \t");
    return last == Bytes::npos ? Bytes() : line.substr(0, last + 1);
  };
  return significant(a) == significant(b);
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
  std::size_t descriptions = 0;
  for (const DatevSection& section : file.sections) descriptions += section.records.size();
  std::vector<Bytes> added;  // the numbers this file describes first
  added.reserve(descriptions);
  try {
    for (const DatevSection& section : file.sections) {
      for (const Satzbeschreibung& record : section.records) {
        if (first_lines_.try_emplace(record.satznummer, record.line).second) {
          added.push_back(record.satznummer);
        }
      }
    }
  } catch (...) {
    for (const Bytes satznummer : added) first_lines_.erase(satznummer);
    throw;
  }
  if (std::any_of(settings_.begin(), settings_.end(), [](const auto& v) { return !v; })) {
    const Settings stated = read_settings(file.sections);
    for (std::size_t i = 0; i < settings_.size(); ++i) {
      if (!settings_[i]) settings_[i] = stated[i];
    }
  }
  files_.push_back(std::move(file));
}

std::optional<Bytes> Group::held_line(Bytes satznummer) const {
  const auto found = first_lines_.find(satznummer);
  if (found == first_lines_.end()) return std::nullopt;
  return found->second;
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

std::vector<Satzbeschreibung> parse_descriptions(std::string_view content) {
  std::vector<Satzbeschreibung> records;
  std::vector<Bytes> pending_comments;
  for_each_line(content, [&](Bytes line) {
    if (line.front() == '*') {
      pending_comments.push_back(line);
      return;
    }
    const std::size_t semicolon = line.find(';');
    records.push_back({line.substr(0, semicolon), std::move(pending_comments), line});
    pending_comments.clear();
  });
  return records;
}

std::vector<DatevSection> DatevLodas::extract_sections(std::string_view bytes) {
  const std::vector<PatternMatch> headers = REGEX_SECTION_HEADER().find_all(bytes);
  std::vector<DatevSection> sections;
  sections.reserve(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::size_t end = i + 1 < headers.size() ? headers[i + 1].start : bytes.size();
    const Bytes content = bytes.substr(headers[i].end, end - headers[i].end);
    const Bytes name = headers[i].group;
    if (name == kSatzbeschreibung) {
      sections.push_back(DatevSection::with_records(name, parse_descriptions(content)));
    } else {
      sections.push_back(DatevSection::raw(name, content));
    }
  }
  return sections;
}

// ---- Parsing ---------------------------------------------------------------------------

namespace {

// The first fields (the bytes before the first ";") of the data records of
// `sections`: the lines of every data section, without a trailing CR, empty
// lines and "*" comment lines aside.
std::unordered_set<Bytes> record_numbers_in_use(const std::vector<DatevSection>& sections) {
  std::unordered_set<Bytes> numbers;
  for (const DatevSection& section : sections) {
    if (!is_data_section(section)) continue;
    for_each_line(section.content, [&](Bytes line) {
      if (line.front() != '*') numbers.insert(line.substr(0, line.find(';')));
    });
  }
  return numbers;
}

// Whether a data section of `sections` (only those named `name`, when
// given) holds a data record. Stops at the first one.
bool has_data_record(const std::vector<DatevSection>& sections,
                     std::optional<std::string_view> name = std::nullopt) {
  for (const DatevSection& section : sections) {
    if (!is_data_section(section) || (name && section.name != *name)) continue;
    bool found = false;
    for_each_line(section.content, [&](Bytes line) {
      found = line.front() != '*';
      return !found;
    });
    if (found) return true;
  }
  return false;
}

// The first setting (in the order of kSettingKeys) that `sections` state
// with another value than `group` does, where it matters: the file has a
// data record, and for StammdatenGueltigAb a master-data record. Merged under
// the group's "[Allgemein]", the file's records would be read with the
// group's date format, decimal comma or separators.
std::optional<std::string_view> find_setting_conflict(const Group& group,
                                                      const std::vector<DatevSection>& sections) {
  const Settings stated = read_settings(sections);
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    const std::optional<Bytes>& held = group.settings()[i];
    if (!stated[i] || !held || *stated[i] == *held) continue;
    if (i == kStammdatenGueltigAb) {
      if (has_data_record(sections, kStammdaten)) return kSettingKeys[i];
    } else {
      // Without data records the file changes nothing that could be misread.
      return has_data_record(sections) ? std::optional(kSettingKeys[i]) : std::nullopt;
    }
  }
  return std::nullopt;
}

// The first record description of `sections` that describes a number the
// group already describes differently, and that the file's own data records
// use. Merged under the group's first description, such records would be read
// into the wrong fields. Only the first description of each number in the
// file counts, as only that one would be merged.
const Satzbeschreibung* find_conflict(const Group& group,
                                      const std::vector<DatevSection>& sections) {
  std::vector<const Satzbeschreibung*> differing;
  std::unordered_set<Bytes> seen;
  for (const DatevSection& section : sections) {
    for (const Satzbeschreibung& record : section.records) {
      if (!seen.insert(record.satznummer).second) continue;
      const std::optional<Bytes> held = group.held_line(record.satznummer);
      if (held && !same_description(*held, record.line)) differing.push_back(&record);
    }
  }
  if (differing.empty()) return nullptr;
  const std::unordered_set<Bytes> in_use = record_numbers_in_use(sections);
  for (const Satzbeschreibung* record : differing) {
    if (in_use.count(record->satznummer) != 0) return record;
  }
  return nullptr;
}

}  // namespace

namespace {

// A read buffer up to this size is kept for the next file, which then needs
// no fresh memory; a larger one goes back at once.
constexpr std::size_t kKeptReadBuffer = std::size_t{32} << 20;

// Gives the memory of a huge read buffer back however the file's handling ends.
class ReleaseHugeBuffer {
 public:
  explicit ReleaseHugeBuffer(platform::ReadBuffer& buffer) : buffer_(buffer) {}
  ~ReleaseHugeBuffer() { buffer_.release_above(kKeptReadBuffer); }
  ReleaseHugeBuffer(const ReleaseHugeBuffer&) = delete;
  ReleaseHugeBuffer& operator=(const ReleaseHugeBuffer&) = delete;

 private:
  platform::ReadBuffer& buffer_;
};

}  // namespace

// A file that memory does not suffice for is one bad input, like a file that
// cannot be read: it is skipped, and the run goes on with the memory it had.
// parse_bytes files a file into its group as its last step, which cannot
// fail, so a failure before it leaves the groups as they were.
Outcome DatevLodas::parse_file(const platform::PathString& path) {
  const ReleaseHugeBuffer release(read_buffer_);
  bool read = false;
  try {
    if (auto status = platform::read_file(path, read_buffer_); status.failed()) {
      return FormatError::io(std::move(status).error());
    }
    read = true;
    return parse_bytes(read_buffer_.view());
  } catch (const std::bad_alloc&) {
    std::string what = read ? "not enough memory to parse a file of " +
                                  std::to_string(read_buffer_.size()) + " bytes"
                            : std::string("not enough memory to read the file");
    return FormatError::io(IoError::custom(IoErrorKind::OutOfMemory, std::move(what)));
  }
}

Outcome DatevLodas::parse_bytes(std::string_view bytes) {
  const std::optional<PatternMatch> advisor = REGEX_BERATERNUMMER().find(bytes);
  if (!advisor) return FormatError::plain(FormatError::Kind::BeraternummerNotFound);
  const std::optional<PatternMatch> client = REGEX_MANDANTENNUMMER().find(bytes);
  if (!client) return FormatError::plain(FormatError::Kind::MandantennummerNotFound);

  EntryHeader key{std::string(advisor->group), std::string(client->group)};
  ParsedFile parsed{extract_sections(bytes)};

  if (const Group* group = groups.find(key)) {
    if (const std::optional<std::string_view> setting =
            find_setting_conflict(*group, parsed.sections)) {
      return FormatError::invalid_line(std::string(*setting) +
                                       " differs from an earlier file of the same group");
    }
    if (const Satzbeschreibung* conflict = find_conflict(*group, parsed.sections)) {
      return FormatError::invalid_line("Satzbeschreibung " +
                                       utf8::to_valid_lossy(conflict->satznummer) +
                                       " differs from an earlier file of the same group");
    }
  }
  // Copied before the entry count is logged: a file that memory does not
  // suffice for is skipped without a line that says it was found.
  ParsedFile stored = store(parsed);
  if (log::enabled(log::Level::Info)) {
    log::log(log::Level::Info, kLogTarget,
             "    Found " + std::to_string(count_entries(parsed)) + " entries");
  }
  groups.append(key, std::move(stored));
  return kSuccess;
}

ParsedFile DatevLodas::store(const ParsedFile& file) {
  ParsedFile stored;
  stored.sections.reserve(file.sections.size());
  for (const DatevSection& section : file.sections) {
    DatevSection copy;
    copy.kind = section.kind;
    copy.name = arena_.store(section.name);
    copy.content = arena_.store(section.content);
    copy.records.reserve(section.records.size());
    for (const Satzbeschreibung& record : section.records) {
      Satzbeschreibung kept;
      kept.line = arena_.store(record.line);
      kept.satznummer = kept.line.substr(0, record.satznummer.size());  // a prefix of the line
      kept.comments.reserve(record.comments.size());
      for (const Bytes comment : record.comments) kept.comments.push_back(arena_.store(comment));
      copy.records.push_back(std::move(kept));
    }
    stored.sections.push_back(std::move(copy));
  }
  return stored;
}

void DatevLodas::add_parsed(const EntryHeader& key, ParsedFile file) {
  groups.append(key, std::move(file));
}

Outcome DatevLodas::read_files() { return formats::read_files(*this); }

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
