// How the payroll system reads the text of a LODAS file, as far as merging
// depends on it: letters and digits, lines and line breaks, comment lines,
// which section a header names, fields and texts in Stringbegrenzer, record
// numbers and the layouts of record descriptions, and the encoding of a
// file. Each rule is here once; every comparison the merge makes goes
// through these, so that a file is read alike wherever it is looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>  // IWYU pragma: keep (std::is_same_v)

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
inline constexpr std::string_view kEntfernen = "Entfernen";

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

// Whether `bytes` start with a UTF-16 byte-order mark (either byte order),
// as Notepad's "Unicode" saves a file.
bool starts_as_utf16(Bytes bytes);

// ---- Encoding and line breaks ------------------------------------------------------------

// The kind of text a file's bytes are, judged on all of them.
enum class Encoding {
  Ascii,       // every byte below 0x80
  Utf8,        // valid UTF-8 with at least one byte above 0x7F
  SingleByte,  // bytes above 0x7F that are not valid UTF-8 (a code page such as cp1252)
};

// How an encoding is named in a reason: "UTF-8", "cp1252" (a single-byte
// file), "ASCII".
std::string_view encoding_name(Encoding encoding);

// The kind of line break a file uses.
enum class LineBreak {
  None,  // no LF at all
  CrLf,  // every LF follows a CR
  Lf,    // no LF does
};

// What a file's line breaks are: their kind when they are of one, and the
// first fault otherwise.
struct LineBreaks {
  LineBreak kind = LineBreak::None;
  bool mixed = false;                       // LFs with and without CR before them
  std::optional<std::size_t> lone_cr = {};  // offset of the first CR that no LF follows
};

// Both of a file's text facts, from one pass over its bytes.
struct TextKind {
  Encoding encoding;
  LineBreaks line_breaks;
};
TextKind text_kind_of(Bytes bytes);

// "CR LF", "LF".
std::string_view line_break_name(LineBreak kind);

// The bytes of a line break of `kind` (CR LF for None).
std::string_view line_break_bytes(LineBreak kind);

// The number of the line `offset` lies in: lines count from 1, and a line
// ends at each LF.
std::size_t line_number(Bytes bytes, std::size_t offset);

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

// The Stringbegrenzer that a setting stating `stated` gives: its byte when
// it states exactly one; none otherwise (no text is then enclosed).
std::optional<char> string_delimiter(std::optional<Bytes> stated);

// Whether `line` is blanks and tabs alone, or empty: it carries nothing.
// Inline: every line is asked, and most answer at their first byte.
inline bool is_blank_line(Bytes line) {
  for (const char c : line) {
    if (!is_blank(c)) return false;
  }
  return true;
}

// The lines of `content` that are not blank (is_blank_line), one at a time:
// split at LF, one trailing CR removed; text after the last LF is a line of
// its own.
class Lines {
 public:
  explicit Lines(Bytes content = {}) : content_(content) {}

  // Sets `line` to the next line and returns true; false at the end.
  bool next(Bytes& line) {
    while (from_ < content_.size()) {
      std::size_t end = content_.find('\n', from_);
      if (end == Bytes::npos) end = content_.size();
      line = content_.substr(from_, end - from_);
      from_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!is_blank_line(line)) return true;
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

// A hash of `text` that is the same for texts equal_ignoring_ascii_case
// calls equal.
std::size_t hash_ignoring_ascii_case(Bytes text);

// Hashes and compares texts as equal_ignoring_ascii_case does: for the
// keys of an unordered_map.
struct IgnoringAsciiCase {
  std::size_t operator()(Bytes text) const { return hash_ignoring_ascii_case(text); }
  bool operator()(Bytes a, Bytes b) const { return equal_ignoring_ascii_case(a, b); }
};

// A hash that agrees with same_section.
std::uint64_t section_name_hash(Bytes name);

// What a section is to the merge, by its name.
enum class SectionKind : std::uint8_t {
  Allgemein,         // the settings; the merged file carries the first file's
  Satzbeschreibung,  // record descriptions, united over the group
  Stammdaten,        // master data: records read with the file's descriptions
  Bewegungsdaten,    // bookings: records read with the file's descriptions
  Entfernen,         // removals of data imported before
  Other,             // any other data section, such as "[Hinweisdaten]"
};

SectionKind section_kind(Bytes name);

// Whether a section of this kind holds data records (every kind but
// Allgemein and Satzbeschreibung).
inline bool is_data(SectionKind kind) {
  return kind != SectionKind::Allgemein && kind != SectionKind::Satzbeschreibung;
}

// Whether the records of a section of this kind are read with the file's
// record descriptions ("[Stammdaten]", "[Bewegungsdaten]"), unlike those of
// free-text sections such as "[Hinweisdaten]".
inline bool is_described(SectionKind kind) {
  return kind == SectionKind::Stammdaten || kind == SectionKind::Bewegungsdaten;
}

// ---- Fields ------------------------------------------------------------------------------

// How a line splits into fields: at the file's Feldtrennzeichen, texts in
// its Stringbegrenzer taken as they stand.
struct FieldRules {
  char separator = kDefaultFieldSeparator;
  std::optional<char> delimiter = std::nullopt;
};

// One field of a line. A field that starts with the Stringbegrenzer is a
// text that runs to the next Stringbegrenzer; after it the field runs on to
// the next separator. Its value is its bytes without those two
// Stringbegrenzer: `head` then `tail` (tail is empty unless bytes follow
// the closing one).
struct Field {
  Bytes head;
  Bytes tail;
  std::size_t end = 0;  // offset of the separator that ends it; the line's size for the last
  bool closed = true;   // false: its text does not end on the line (the field runs to the end)

  // The value as one byte string, in `scratch` when it is not one stretch
  // of the line.
  Bytes value(std::string& scratch) const;
};

// The field of `line` that starts at offset `from` (at most its size).
Field read_field(Bytes line, std::size_t from, const FieldRules& rules);

// Whether every text in Stringbegrenzer in `line` ends on the line.
bool texts_end(Bytes line, const FieldRules& rules);

// Calls visit(index, field) for each field of `line` from the first, until
// `visit` returns false or the line ends.
template <typename Visit>
void for_each_field(Bytes line, const FieldRules& rules, Visit visit);

// ---- Record numbers and layouts ------------------------------------------------------------

// The number of a description line or a data record, as the payroll system
// reads it and as the merge compares, orders and shows it: the value of the
// line's first field (see Field) without the Unicode white space around it.
// A number of ASCII digits, with at most one "+" before them, is a number
// by its value ("10", "+10", "010" and " 10" are one number); any other text
// is no number, and only equal to the same text.
class RecordNumber {
 public:
  explicit RecordNumber(Bytes value);

  // The number of `line`; its value may be built in `scratch`, which must
  // outlive the number.
  static RecordNumber of_line(Bytes line, const FieldRules& rules, std::string& scratch);

  // As the line writes it, without the white space around it: how a refusal
  // names it.
  Bytes text() const { return text_; }

  // What makes two numbers the same number: the digits without the "+" and
  // without leading zeros ("0" for zero) for a number of digits, the text
  // otherwise.
  Bytes identity() const { return identity_; }

  // Whether it is a number by the rule (digits, one "+" at most before them).
  bool is_number() const { return is_number_; }

  // The place of its description in a merged file: the value of a number;
  // 2^64 - 1 for a larger value and for every other text, which puts such
  // descriptions last.
  std::uint64_t order() const { return order_; }

 private:
  Bytes text_;
  Bytes identity_;
  std::uint64_t order_;
  bool is_number_ = false;
};

// What two descriptions of the same number must share to mean the same: the
// text after the separator that ends the line's first field, without a
// trailing run of separators, blanks and tabs.
Bytes description_layout(Bytes line, const FieldRules& rules);

// Whether a field name of a record description names the booking's
// Abrechnungszeitraum: "abrechnung_zeitraum", with or without "#bwd", ASCII
// letters in any case, blanks around it aside.
bool names_abrechnungszeitraum(Bytes field_name);

// ---- Inline and template definitions --------------------------------------------------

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

// Inline: every record's number and period are read with it.
inline Field read_field(Bytes line, std::size_t from, const FieldRules& rules) {
  Field field;
  const auto ends_at = [&](std::size_t at) {
    const std::size_t separator = line.find(rules.separator, at);
    return separator == Bytes::npos ? line.size() : separator;
  };
  if (rules.delimiter && from < line.size() && line[from] == *rules.delimiter) {
    const std::size_t close = line.find(*rules.delimiter, from + 1);
    if (close == Bytes::npos) {
      field.head = line.substr(from + 1);
      field.end = line.size();
      field.closed = false;
      return field;
    }
    field.head = line.substr(from + 1, close - from - 1);
    field.end = ends_at(close + 1);
    field.tail = line.substr(close + 1, field.end - close - 1);
    return field;
  }
  field.end = ends_at(from);
  field.head = line.substr(from, field.end - from);
  return field;
}

inline Bytes Field::value(std::string& scratch) const {
  if (tail.empty()) return head;
  scratch.assign(head);
  scratch.append(tail);
  return scratch;
}

template <typename Visit>
void for_each_field(Bytes line, const FieldRules& rules, Visit visit) {
  std::size_t from = 0;
  for (std::size_t index = 0;; ++index) {
    const Field field = read_field(line, from, rules);
    if (!visit(index, field) || field.end >= line.size()) return;
    from = field.end + 1;
  }
}

}  // namespace converter::formats::datev_lodas
