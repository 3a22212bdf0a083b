#include "formats/datev_lodas_rules.hpp"

#include <algorithm>
#include <limits>

#include "digest.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

bool is_digits(Bytes text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

Bytes trim_blanks(Bytes text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool contains_ignoring_ascii_case(Bytes text, Bytes word) {
  if (text.size() < word.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (equal_ignoring_ascii_case(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

bool ends_with_ignoring_ascii_case(Bytes text, Bytes ending) {
  return text.size() >= ending.size() &&
         equal_ignoring_ascii_case(text.substr(text.size() - ending.size()), ending);
}

bool starts_as_utf16(Bytes bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// ---- Encoding and line breaks ------------------------------------------------------------

Encoding encoding_of(Bytes bytes) {
  const auto high = [](char c) { return (static_cast<unsigned char>(c) & 0x80U) != 0; };
  const auto first_high = std::find_if(bytes.begin(), bytes.end(), high);
  if (first_high == bytes.end()) return Encoding::Ascii;
  // Everything before the first byte above 0x7F is ASCII, and so valid.
  const auto from = static_cast<std::size_t>(first_high - bytes.begin());
  return utf8::is_valid(bytes.substr(from)) ? Encoding::Utf8 : Encoding::SingleByte;
}

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Ascii: return "ASCII";
    case Encoding::Utf8: return "UTF-8";
    case Encoding::SingleByte: break;
  }
  return "cp1252";
}

LineBreaks line_breaks_of(Bytes bytes) {
  LineBreaks breaks;
  bool with_cr = false;
  bool without_cr = false;
  for (std::size_t at = bytes.find_first_of("\r\n"); at != Bytes::npos;
       at = bytes.find_first_of("\r\n", at + 1)) {
    if (bytes[at] == '\r') {
      if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
        with_cr = true;
        ++at;  // the LF of this CR LF
      } else if (!breaks.lone_cr) {
        breaks.lone_cr = at;
      }
    } else {
      without_cr = true;
    }
  }
  breaks.mixed = with_cr && without_cr;
  breaks.kind = with_cr ? LineBreak::CrLf : without_cr ? LineBreak::Lf : LineBreak::None;
  return breaks;
}

std::string_view line_break_name(LineBreak kind) { return kind == LineBreak::Lf ? "LF" : "CR LF"; }

std::string_view line_break_bytes(LineBreak kind) { return kind == LineBreak::Lf ? "\n" : "\r\n"; }

std::size_t line_number(Bytes bytes, std::size_t offset) {
  const Bytes before = bytes.substr(0, std::min(offset, bytes.size()));
  return static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
}

// ---- Lines -------------------------------------------------------------------------------

char comment_marker(std::optional<Bytes> stated) {
  return stated && stated->size() == 1 ? stated->front() : kDefaultCommentMarker;
}

std::optional<char> field_separator(std::optional<Bytes> stated) {
  if (!stated) return kDefaultFieldSeparator;
  if (stated->size() == 1) return stated->front();
  return std::nullopt;
}

std::optional<char> string_delimiter(std::optional<Bytes> stated) {
  if (stated && stated->size() == 1) return stated->front();
  return std::nullopt;
}

bool is_blank_line(Bytes line) { return std::all_of(line.begin(), line.end(), is_blank); }

// ---- Sections ----------------------------------------------------------------------------

bool same_section(Bytes a, Bytes b) {
  return equal_ignoring_ascii_case(trim_blanks(a), trim_blanks(b));
}

std::uint64_t section_name_hash(Bytes name) {
  const Bytes trimmed = trim_blanks(name);
  std::string lower(trimmed);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return xxh64(lower);
}

SectionKind section_kind(Bytes name) {
  const Bytes trimmed = trim_blanks(name);
  // The names of the kinds differ in their length: one comparison each.
  const struct {
    std::string_view name;
    SectionKind kind;
  } known[] = {
      {kAllgemein, SectionKind::Allgemein},           {kSatzbeschreibung, SectionKind::Satzbeschreibung},
      {kStammdaten, SectionKind::Stammdaten},         {kBewegungsdaten, SectionKind::Bewegungsdaten},
      {kEntfernen, SectionKind::Entfernen},
  };
  for (const auto& [known_name, kind] : known) {
    if (equal_ignoring_ascii_case(trimmed, known_name)) return kind;
  }
  return SectionKind::Other;
}

// ---- Fields ------------------------------------------------------------------------------

Bytes Field::value(std::string& scratch) const {
  if (tail.empty()) return head;
  scratch.assign(head);
  scratch.append(tail);
  return scratch;
}

Field read_field(Bytes line, std::size_t from, const FieldRules& rules) {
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

bool texts_end(Bytes line, const FieldRules& rules) {
  if (!rules.delimiter || line.find(*rules.delimiter) == Bytes::npos) return true;
  bool closed = true;
  for_each_field(line, rules, [&](std::size_t, const Field& field) {
    closed = field.closed;
    return closed;
  });
  return closed;
}

// ---- Record numbers and layouts ------------------------------------------------------------

namespace {

// The length of the white-space character that `text` starts with; 0 when
// it starts with anything else (or with bytes that are not UTF-8).
std::size_t leading_white_space(Bytes text) {
  const auto first = static_cast<unsigned char>(text.front());
  if (first < 0x80) return (first == ' ' || (first >= '\t' && first <= '\r')) ? 1 : 0;
  const utf8::Decoded d = utf8::decode(text);
  return d.valid && utf8::is_white_space(d.scalar) ? d.length : 0;
}

// The same for the white-space character `text` ends with.
std::size_t trailing_white_space(Bytes text) {
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return (last == ' ' || (last >= '\t' && last <= '\r')) ? 1 : 0;
  for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
    const utf8::Decoded d = utf8::decode(text.substr(text.size() - length));
    if (d.valid && d.length == length) return utf8::is_white_space(d.scalar) ? length : 0;
  }
  return 0;
}

Bytes trim_white_space(Bytes text) {
  while (!text.empty()) {
    const std::size_t n = leading_white_space(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = trailing_white_space(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace

RecordNumber::RecordNumber(Bytes value)
    : text_(trim_white_space(value)),
      identity_(text_),
      order_(std::numeric_limits<std::uint64_t>::max()) {
  Bytes digits = text_;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!is_digits(digits)) return;
  is_number_ = true;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  identity_ = digits;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value_of_digits = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value_of_digits > (kMax - digit) / 10) return;  // beyond 2^64 - 1: last
    value_of_digits = value_of_digits * 10 + digit;
  }
  order_ = value_of_digits;
}

RecordNumber RecordNumber::of_line(Bytes line, const FieldRules& rules, std::string& scratch) {
  return RecordNumber(read_field(line, 0, rules).value(scratch));
}

Bytes description_layout(Bytes line, const FieldRules& rules) {
  const Field number = read_field(line, 0, rules);
  if (number.end >= line.size()) return {};
  Bytes layout = line.substr(number.end + 1);
  while (!layout.empty() && (layout.back() == rules.separator || is_blank(layout.back()))) {
    layout.remove_suffix(1);
  }
  return layout;
}

bool names_abrechnungszeitraum(Bytes field_name) {
  constexpr std::string_view kName = "abrechnung_zeitraum";
  constexpr std::string_view kTable = "#bwd";
  Bytes name = trim_blanks(field_name);
  if (ends_with_ignoring_ascii_case(name, kTable)) name = trim_blanks(name.substr(0, name.size() - kTable.size()));
  return equal_ignoring_ascii_case(name, kName);
}

}  // namespace converter::formats::datev_lodas
