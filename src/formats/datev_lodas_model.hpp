// The model of a parsed LODAS file: its grouping key, its sections and its
// record descriptions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace converter::formats::datev_lodas {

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
  Bytes satznummer;             // `line` before its first field separator (all of it without one)
  std::vector<Bytes> comments;  // the "*" lines directly before it, without line endings
  Bytes line;                   // the description line without its line ending

  bool operator==(const Satzbeschreibung&) const = default;
};

// One bracketed section. A record-description section is kept as its parsed
// descriptions (Records); every other one as its raw bytes.
struct DatevSection {
  enum class Kind { Raw, Records };

  Kind kind = Kind::Raw;
  Bytes name;                             // as the header writes it between the brackets
  Bytes content;                          // Raw: from after the header line to the next header
  std::vector<Satzbeschreibung> records;  // Records: the descriptions in file order

  static DatevSection raw(Bytes name, Bytes content) { return {Kind::Raw, name, content, {}}; }
  static DatevSection with_records(Bytes name, std::vector<Satzbeschreibung> records) {
    return {Kind::Records, name, {}, std::move(records)};
  }

  bool operator==(const DatevSection&) const = default;
};

// One parsed input file.
struct ParsedFile {
  std::vector<DatevSection> sections;  // in file order
  char separator = ';';                // the field separator its settings state
  Bytes bytes = {};                    // the whole file, which the sections view
  std::string path = {};               // where it was read, as the log shows it

  bool operator==(const ParsedFile&) const = default;
};

}  // namespace converter::formats::datev_lodas
