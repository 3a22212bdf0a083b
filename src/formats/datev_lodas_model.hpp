// The model of a parsed LODAS file: its grouping key, its sections, its
// record descriptions and what the merge needs to know of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "flat_index.hpp"
#include "formats/datev_lodas_rules.hpp"
#include "large_vector.hpp"
#include "formats/datev_lodas_settings.hpp"

namespace converter::formats::datev_lodas {

// Log target of the LODAS converter's messages.
inline constexpr std::string_view kLogTarget = "converter::formats::datev_lodas";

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
  Bytes comments;  // the comment lines directly before it, from the first to the
                   // end of the last one's line break (blank lines between them
                   // included); empty when there are none
  Bytes line;      // the description line without its line ending

  bool operator==(const Satzbeschreibung&) const = default;
};

// One bracketed section. Both views lie in the file it was read from, its
// header line between them: the writer sends a header line that the file
// writes exactly "[" name "]" CR LF as it stands there, with the content.
struct DatevSection {
  Bytes name;     // as the header writes it between the brackets
  Bytes content;  // from after the header line to the next header

  bool operator==(const DatevSection&) const = default;
};

// One parsed input file. Its byte strings view `bytes`.
struct ParsedFile {
  LargeVector<DatevSection> sections;           // in file order
  // The section_tag of each section, by position: taken while the names are
  // read, so that walks over a million sections need not look at them again.
  LargeVector<std::uint32_t> section_tags;
  LargeVector<Satzbeschreibung> descriptions;   // of all its description sections, in file order
  Settings settings;                            // of all its "[Allgemein]" sections
  char separator = kDefaultFieldSeparator;       // the field separator its settings state
  char comment_marker = kDefaultCommentMarker;  // the comment character its settings state
  bool byte_order_mark = false;  // it starts with the UTF-8 byte-order mark
  std::size_t entries = 0;     // the line feeds of its bookings sections
  std::size_t records = 0;     // its data records (see for_each_data_record)
  // The first number it describes twice with different layouts
  // (description_layout), as its first description of it writes it.
  std::optional<Bytes> described_twice = {};
  // The number of the first data record of its "[Stammdaten]" and
  // "[Bewegungsdaten]" sections that it does not describe, as the record
  // writes it.
  std::optional<Bytes> undescribed = {};
  Bytes bytes = {};            // the whole file
  std::string path = {};       // where it was read, as the log shows it
  std::optional<std::string> extension = {};  // what its name gives its merged file

  // Its descriptions by number: the first description of each number
  // (RecordNumber::identity), by its position in `descriptions`.
  FlatIndex description_index = {};

  // The number of a description or data record line of this file.
  RecordNumber number(Bytes line) const { return RecordNumber::of_line(line, separator); }

  // The file's first description of the number whose identity is
  // `identity` (whose hash_bytes is `hash`); nullptr when it describes none.
  const Satzbeschreibung* description_of(Bytes identity) const;
  const Satzbeschreibung* description_of(Bytes identity, std::size_t hash) const;

  // Whether its description at position `i` is its first of that number.
  bool first_of_its_number(std::size_t i) const;

  // What its section at position `i` is to the merge, its name looked at
  // only when it is no data section.
  SectionRole role(std::size_t i) const {
    return section_tags[i] != 0 ? SectionRole::Data : section_role(sections[i].name);
  }
};

// The data records of a file, one at a time: the nonempty lines (as
// for_each_line gives them) of its data sections that do not begin with its
// comment character, in file order. A line of blanks is a record.
class DataRecords {
 public:
  explicit DataRecords(const ParsedFile& file) : file_(file) {}

  // Sets `section` and `line` to the next record and returns true; false at
  // the end.
  bool next(const DatevSection*& section, Bytes& line);

 private:
  const ParsedFile& file_;
  std::size_t section_ = 0;  // the section whose lines `lines_` gives
  Lines lines_;
  bool started_ = false;
};

// Calls `visit(section, line)` for each data record of `file` (see
// DataRecords). A `visit` that returns bool ends the walk by returning false.
template <typename Visit>
void for_each_data_record(const ParsedFile& file, Visit visit) {
  DataRecords records(file);
  const DatevSection* section = nullptr;
  Bytes line;
  while (records.next(section, line)) {
    if constexpr (std::is_same_v<decltype(visit(*section, line)), bool>) {
      if (!visit(*section, line)) return;
    } else {
      visit(*section, line);
    }
  }
}

}  // namespace converter::formats::datev_lodas
