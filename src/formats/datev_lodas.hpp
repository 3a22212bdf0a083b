// The DATEV LODAS converter: the model of a parsed LODAS file, the parser,
// and the writer of the merged files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arena.hpp"
#include "file_system.hpp"
#include "formats/framework.hpp"
#include "platform/files.hpp"

namespace converter::formats::datev_lodas {

inline constexpr std::string_view kLogTarget = "converter::formats::datev_lodas";

// A byte string: bytes taken from an input file as they are, never decoded,
// compared byte for byte. It views storage owned by the converter that holds
// it (its arena), or static storage.
using Bytes = std::string_view;

// The grouping key: advisor and client number as the digits stand in the
// file, leading zeros significant.
struct EntryHeader {
  std::string beraternummer;
  std::string mandantennummer;

  bool operator==(const EntryHeader&) const = default;
  // "Beraternummer: {}; Mandantennummer: {}"
  std::string display() const;
};

struct EntryHeaderHash {
  std::size_t operator()(const EntryHeader& key) const;
};

// One record description of a "Satzbeschreibung" section.
struct Satzbeschreibung {
  Bytes satznummer;             // `line` before its first ";" (all of it without one)
  std::vector<Bytes> comments;  // the "*" lines directly before it, without line endings
  Bytes line;                   // the description line without its line ending

  bool operator==(const Satzbeschreibung&) const = default;
};

// One bracketed section. A section named exactly "Satzbeschreibung" is kept
// as its parsed descriptions (Records); every other one as its raw bytes.
struct DatevSection {
  enum class Kind { Raw, Records };

  Kind kind = Kind::Raw;
  Bytes name;
  Bytes content;                          // Raw: from after the header line to the next header
  std::vector<Satzbeschreibung> records;  // Records: the descriptions in file order

  static DatevSection raw(Bytes name, Bytes content) { return {Kind::Raw, name, content, {}}; }
  static DatevSection with_records(Bytes name, std::vector<Satzbeschreibung> records) {
    return {Kind::Records, name, {}, std::move(records)};
  }
  // Whether this is a Raw section named exactly `wanted`.
  bool is_raw_named(std::string_view wanted) const { return kind == Kind::Raw && name == wanted; }

  bool operator==(const DatevSection&) const = default;
};

inline constexpr std::string_view kSatzbeschreibung = "Satzbeschreibung";
inline constexpr std::string_view kStammdaten = "Stammdaten";
inline constexpr std::string_view kBewegungsdaten = "Bewegungsdaten";
inline constexpr std::string_view kAllgemein = "Allgemein";

// Whether `section` holds data records: a Raw section named exactly
// "Stammdaten" (master data) or "Bewegungsdaten" (bookings).
inline bool is_data_section(const DatevSection& section) {
  return section.is_raw_named(kStammdaten) || section.is_raw_named(kBewegungsdaten);
}

// One parsed input file: its sections in file order.
struct ParsedFile {
  std::vector<DatevSection> sections;

  bool operator==(const ParsedFile&) const = default;
};

// The entry count of a parsed file: the line feeds in the contents of all
// its Raw sections named exactly "Bewegungsdaten".
std::size_t count_entries(const ParsedFile& file);

// The settings of the "[Allgemein]" section that tell the payroll system how
// to read every record, in the order in which a file's settings are compared
// with its group's.
inline constexpr std::array<std::string_view, 7> kSettingKeys = {
    "Feldtrennzeichen",    "Zahlenkomma",      "Datumsformat",
    "Stringbegrenzer",     "Kommentarzeichen", "BetrieblichePNrVerwenden",
    "StammdatenGueltigAb",
};
// The index of the one setting that concerns master data alone.
inline constexpr std::size_t kStammdatenGueltigAb = 6;

// The value stated for each of kSettingKeys, by index; absent when not
// stated. An empty value is a stated value.
using Settings = std::array<std::optional<Bytes>, kSettingKeys.size()>;

// The settings of a file, from its first section named exactly "Allgemein":
// a line "key=value" there (its final CR removed) states `key`, the bytes
// before the first "=", compared exactly; its value is the rest, spaces and
// tabs trimmed at both ends. The first line of a key counts. The values view
// the sections' bytes.
Settings read_settings(const std::vector<DatevSection>& sections);

// Whether two description lines describe the same record: equal once any
// trailing run of ";", spaces and tabs is removed from each.
bool same_description(Bytes a, Bytes b);

// The files of one advisor/client pair, in the order they were added.
class Group {
 public:
  explicit Group(EntryHeader key) : key_(std::move(key)) {}

  const EntryHeader& key() const { return key_; }
  const std::vector<ParsedFile>& files() const { return files_; }

  // Adds `file` at the end: its descriptions and settings count for the group
  // from now on where the group has none yet. Strongly exception-safe: when
  // memory runs out, the group is as it was.
  void append(ParsedFile file);

  // The line of the first description with `satznummer` among the group's
  // files (the one the merged file keeps), if any.
  std::optional<Bytes> held_line(Bytes satznummer) const;

  // The group's value of each setting: the first file's, or, where that
  // does not state it, the earliest later file's that does.
  const Settings& settings() const { return settings_; }

 private:
  EntryHeader key_;
  std::vector<ParsedFile> files_;
  std::unordered_map<Bytes, Bytes> first_lines_;
  Settings settings_;
};

// The groups, iterated in the order their keys were first met, so that two
// runs over the same folder log and write alike.
class GroupTable {
 public:
  Group* find(const EntryHeader& key);
  const Group* find(const EntryHeader& key) const;
  // Adds `file` at the end of the group of `key`, which is created at the end
  // when new. Strongly exception-safe: when memory runs out, the table is as
  // it was, without an empty group.
  void append(const EntryHeader& key, ParsedFile file);

  std::size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  std::vector<Group>::const_iterator begin() const { return groups_.begin(); }
  std::vector<Group>::const_iterator end() const { return groups_.end(); }

 private:
  // Adds `fresh`, whose key is not in the table yet; strongly exception-safe.
  Group& insert_new(Group fresh);

  std::vector<Group> groups_;
  std::unordered_map<EntryHeader, std::size_t, EntryHeaderHash> index_;
};

class DatevLodas final : public FormatConverter, public Internal {
 public:
  DatevLodas() = default;

  // ---- the conversion run ----
  Outcome read_files() override;
  Outcome write_files() override;

  // Writes the merged files into `folder` instead of the working folder,
  // through `files` (tests put a file system there that fails on purpose).
  Outcome write_files_to(const platform::PathString& folder,
                         FileSystem& files = system_file_system()) const;

  // ---- reading ----
  // Reads the file at `path`, finds its advisor and client number and its
  // sections, logs "    Found {} entries" and appends it to its group.
  // Fails with IoError (cannot open or read), BeraternummerNotFound,
  // MandantennummerNotFound, or, for a file that joins an existing group,
  // InvalidLine when the merged file would make the payroll system misread
  // the file's data records:
  //  - "{key} differs from an earlier file of the same group": the file has
  //    a data record, and states a setting of kSettingKeys with another value
  //    than the group (StammdatenGueltigAb only counts when the file has a
  //    master-data record); keys stated by one side only never conflict;
  //  - "Satzbeschreibung {number} differs from an earlier file of the same
  //    group": the file's first description of a number is not the same
  //    description (same_description) as the group's, and a data record of
  //    the file uses that number.
  // Settings are checked first. A data record is a line of a data section
  // that is not empty once its final CR is removed and does not begin with
  // "*"; the number it uses is its text before the first ";". On failure
  // nothing is logged and the converter is unchanged.
  Outcome parse_file(const platform::PathString& path) override;

  // Everything parse_file does after reading: parses the bytes of one whole
  // file, logs its entry count and appends it to its group.
  Outcome parse_bytes(std::string_view bytes);

  // The sections of a whole file, with the record descriptions of each
  // "Satzbeschreibung" section parsed. The sections view `bytes`.
  static std::vector<DatevSection> extract_sections(std::string_view bytes);

  // The ordering key of a record number: its value as a decimal number after
  // trimming Unicode white space and one leading "+"; 2^64 - 1 for anything
  // that is not such a number (invalid UTF-8, empty, a sign alone, a minus,
  // any other character, or a value above 2^64 - 1).
  static std::uint64_t record_sort_key(Bytes satznummer);

  std::vector<GroupSummary> group_summaries() const override;
  void set_file_extension(std::optional<std::string> extension) override {
    file_extension = std::move(extension);
  }

  // Adds `file` to the group of `key` as it stands; its byte strings must
  // outlive the converter (tests build converters from literals this way).
  void add_parsed(const EntryHeader& key, ParsedFile file);

  GroupTable groups;
  std::optional<std::string> file_extension;

 private:
  // Copies every byte string of `file` into the arena.
  ParsedFile store(const ParsedFile& file);

  ByteArena arena_;
  platform::ReadBuffer read_buffer_;
};

// The description lines of a "Satzbeschreibung" section's content, each with
// the comment lines directly before it; blank lines and trailing comments are
// dropped. The results view `content`.
std::vector<Satzbeschreibung> parse_descriptions(std::string_view content);

}  // namespace converter::formats::datev_lodas
