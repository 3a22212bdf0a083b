// How the payroll system reads the text of a LODAS file, as far as merging
// depends on it: letters and digits, lines, comment lines, which section a
// header names, and the record numbers and layouts of record descriptions and
// data records. Each rule is here once; every comparison the merge makes
// goes through these, so that a file is read alike wherever it is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ascii.hpp"

namespace converter::formats::datev_lodas {

// A byte string: bytes taken from an input file as they are, never decoded,
// compared byte for byte. It views storage owned by the converter that holds
// it (its arena), or static storage.
using Bytes = std::string_view;

inline constexpr std::string_view kAllgemein = "Allgemein";
inline constexpr std::string_view kSatzbeschreibung = "Satzbeschreibung";
inline constexpr std::string_view kStammdaten = "Stammdaten";
inline constexpr std::string_view kBewegungsdaten = "Bewegungsdaten";

// ---- Letters, digits and blanks ----------------------------------------------------------

// ASCII letters are compared without regard to case (ascii.hpp:
// ascii_lower, equal_ignoring_ascii_case) wherever the payroll system
// ignores it: section names and setting keys.

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether `text` is one or more ASCII digits.
bool is_digits(Bytes text);

// `text` without the blanks and tabs around it.
Bytes trim_blanks(Bytes text);

// Whether `text` contains `word`, ASCII letters compared without regard to case.
bool contains_ignoring_ascii_case(Bytes text, Bytes word);

// Whether `text` ends with `ending`, ASCII letters compared without regard to case.
bool ends_with_ignoring_ascii_case(Bytes text, Bytes ending);

// The UTF-8 byte-order mark.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// ---- Lines -------------------------------------------------------------------------------

// The comment character and the field separator of a file whose settings
// do not name others.
inline constexpr char kDefaultCommentMarker = '*';
inline constexpr char kDefaultFieldSeparator = ';';

// The comment character that a Kommentarzeichen setting stating `stated`
// gives: its byte when it states exactly one, '*' otherwise.
char comment_marker(std::optional<Bytes> stated);

// The field separator that a Feldtrennzeichen setting stating `stated` gives:
// its byte when it states exactly one, ';' when it states none. A statement
// of any other length names no separator the payroll system can use: nullopt.
std::optional<char> field_separator(std::optional<Bytes> stated);

// The offset of the first LF in `content` from `from` on; its size when
// there is none.
std::size_t line_end(Bytes content, std::size_t from);

// The nonempty lines of `content`, one at a time: split at LF, one trailing
// CR removed; text after the last LF is a line of its own.
class Lines {
 public:
  explicit Lines(Bytes content = {}) : content_(content) {}

  // Sets `line` to the next line and returns true; false at the end.
  bool next(Bytes& line) {
    while (from_ < content_.size()) {
      const std::size_t end = line_end(content_, from_);
      line = content_.substr(from_, end - from_);
      from_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) return true;
    }
    return false;
  }

 private:
  Bytes content_;
  std::size_t from_ = 0;
};

// Calls `visit` with each line of `content` (see Lines). A `visit` that
// returns bool ends the walk by returning false.
template <typename Visit>
void for_each_line(Bytes content, Visit visit);

// ---- Sections ----------------------------------------------------------------------------

// Whether two header names name the same section: equal once the blanks and
// tabs around them are removed, ASCII letters compared without regard to
// case ("[ bewegungsdaten ]" is "[Bewegungsdaten]").
bool same_section(Bytes a, Bytes b);

// A hash that agrees with same_section.
std::size_t section_name_hash(Bytes name);

// What a section is to the merge.
enum class SectionRole {
  Allgemein,         // the settings; the merged file carries the first file's
  Satzbeschreibung,  // record descriptions, united over the group
  Data,              // every other section: its lines are data records
};

inline SectionRole section_role(Bytes name);

// A tag of a section's name, for walks over many sections that must not
// look at every name: 0 for "[Allgemein]" and "[Satzbeschreibung]"; for a
// data section a nonzero number that sections of one name (same_section)
// share, and sections of different names mostly do not.
std::uint32_t section_tag(Bytes name);

// Whether the records of a section of this name are read with the file's
// record descriptions ("[Stammdaten]", "[Bewegungsdaten]"), unlike those of
// free-text sections such as "[Hinweisdaten]".
bool is_described_section(Bytes name);

// ---- Record numbers and layouts ------------------------------------------------------------

// The number of a description line or a data record, as the payroll system
// reads it and as the merge compares, orders and shows it: the text before
// the line's first field separator (all of it without one), without the
// Unicode white space around it. A number of ASCII digits, with at most one
// "+" before them, is a number by its value ("10", "+10", "010" and " 10" are
// one number); any other text is a number by its text.
class RecordNumber {
 public:
  explicit RecordNumber(Bytes field);
  static RecordNumber of_line(Bytes line, char separator);

  // As the line writes it, without the white space around it: how a refusal
  // names it.
  Bytes text() const { return text_; }

  // What makes two numbers the same number: the digits without the "+" and
  // without leading zeros ("0" for zero) for a number of digits, the text
  // otherwise.
  Bytes identity() const { return identity_; }

  // The place of its description in a merged file: the value of a number of
  // digits; 2^64 - 1 for a larger value and for every other text, which puts
  // such descriptions last.
  std::uint64_t order() const { return order_; }

 private:
  Bytes text_;
  Bytes identity_;
  std::uint64_t order_;
};

// What two descriptions of the same number must share to mean the same: the
// text after the first separator, without a trailing run of separators,
// blanks and tabs.
Bytes description_layout(Bytes line, char separator);

// ---- Inline and template definitions --------------------------------------------------

// The role of a name that may be "Allgemein" or "Satzbeschreibung".
SectionRole section_role_closer(Bytes name);

inline SectionRole section_role(Bytes name) {
  // Most names are neither, and longer or shorter than both: no closer look.
  const std::size_t size = name.size();
  if (size < kAllgemein.size() ||
      (size > kSatzbeschreibung.size() && !is_blank(name.front()) && !is_blank(name.back()))) {
    return SectionRole::Data;
  }
  return section_role_closer(name);
}

template <typename Visit>
void for_each_line(Bytes content, Visit visit) {
  Lines lines(content);
  Bytes line;
  while (lines.next(line)) {
    if constexpr (std::is_same_v<decltype(visit(line)), bool>) {
      if (!visit(line)) return;
    } else {
      visit(line);
    }
  }
}

}  // namespace converter::formats::datev_lodas
