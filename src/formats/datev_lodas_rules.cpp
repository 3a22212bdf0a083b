/*
 * Classifies a file's bytes by encoding and line breaks, and supplies the comparisons by which
 * sections, settings and records are matched. The text facts come from one counting pass whose
 * totals decide whether a second, narrower look at the bytes is needed. Record handling builds on
 * read_field: the first field gives a RecordNumber, and what follows it gives the layout that is
 * compared. The functions share no mutable state, and the Bytes they return are views, so the
 * storage behind their arguments must outlive the results.
 */
#include "formats/datev_lodas_rules.hpp"

#include <algorithm>
#include <array>
#include <limits>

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

// The size test must come first: with a longer ending the subtraction would wrap around and substr
// would throw.
bool ends_with_ignoring_ascii_case(Bytes text, Bytes ending) {
  return text.size() >= ending.size() &&
         equal_ignoring_ascii_case(text.substr(text.size() - ending.size()), ending);
}

bool starts_as_utf16(Bytes bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// ---- Encoding and line breaks ------------------------------------------------------------

namespace {

// What one pass over a file's bytes tells of its encoding and line breaks.
struct ByteCounts {
  std::size_t line_feeds = 0;
  std::size_t crs = 0;
  std::size_t cr_lfs = 0;
  bool high = false;  // a byte above 0x7F
};

// Counted in blocks, one byte-wide counter per lane, which compilers turn
// into vector compares and adds: one pass at memory speed over what would
// otherwise be a call per line (10 GB/s against 0.5 in a measurement here).
ByteCounts count_bytes(Bytes text) {
  ByteCounts counts;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n == 0) return counts;
  unsigned char high = p[0];
  counts.line_feeds = p[0] == '\n' ? 1 : 0;
  counts.crs = p[0] == '\r' ? 1 : 0;
  constexpr std::size_t kLanes = 32;
  constexpr std::size_t kBlock = 255 * kLanes;  // a lane holds at most 255 before it is emptied
  std::size_t i = 1;                            // each byte is looked at with the one before it
  while (n - i >= kLanes) {
    // Rounded down to whole rows of lanes and capped at 255 rows, so no lane is raised more than
    // 255 times before its sum is moved to the wide totals. A larger block would let a byte
    // counter wrap to 0.
    const std::size_t chunk = std::min(n - i, kBlock) / kLanes * kLanes;
    std::array<unsigned char, kLanes> line_feeds{};
    std::array<unsigned char, kLanes> crs{};
    std::array<unsigned char, kLanes> cr_lfs{};
    std::array<unsigned char, kLanes> highs{};
    for (std::size_t at = 0; at < chunk; at += kLanes) {
      const unsigned char* __restrict q = p + i + at;  // the counters are no input
      for (std::size_t k = 0; k < kLanes; ++k) {
        const unsigned char c = q[k];
        const bool line_feed = c == '\n';
        line_feeds[k] = static_cast<unsigned char>(line_feeds[k] + line_feed);
        crs[k] = static_cast<unsigned char>(crs[k] + (c == '\r'));
        // For lane 0 this reads the last byte of the row before, so a CR LF split across two rows
        // or blocks is still counted. The index is signed because k - 1 is -1 there.
        cr_lfs[k] = static_cast<unsigned char>(
            cr_lfs[k] + (line_feed & (q[static_cast<std::ptrdiff_t>(k) - 1] == '\r')));
        // The bytes are merged with OR, so the top bit ends up set if any byte had it; the other
        // bits mean nothing and are masked off at the end.
        highs[k] = static_cast<unsigned char>(highs[k] | c);
      }
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
      counts.line_feeds += line_feeds[k];
      counts.crs += crs[k];
      counts.cr_lfs += cr_lfs[k];
      high = static_cast<unsigned char>(high | highs[k]);
    }
    i += chunk;
  }
  for (; i < n; ++i) {
    counts.line_feeds += p[i] == '\n' ? 1 : 0;
    counts.crs += p[i] == '\r' ? 1 : 0;
    counts.cr_lfs += p[i] == '\n' && p[i - 1] == '\r' ? 1 : 0;
    high = static_cast<unsigned char>(high | p[i]);
  }
  counts.high = (high & 0x80U) != 0;
  return counts;
}

Encoding encoding_for(Bytes bytes, const ByteCounts& counts) {
  if (!counts.high) return Encoding::Ascii;
  const auto high = [](char c) { return (static_cast<unsigned char>(c) & 0x80U) != 0; };
  // Everything before the first byte above 0x7F is ASCII, and so valid.
  const auto from =
      static_cast<std::size_t>(std::find_if(bytes.begin(), bytes.end(), high) - bytes.begin());
  // The cut cannot split a character, since each skipped byte is a complete one. Pure ASCII has
  // already returned, so a valid rest always holds a multi-byte character.
  return utf8::is_valid(bytes.substr(from)) ? Encoding::Utf8 : Encoding::SingleByte;
}

LineBreaks line_breaks_for(Bytes bytes, const ByteCounts& counts) {
  LineBreaks breaks;
  // With 10 LFs of which 7 follow a CR, mixed is true and kind is still CrLf, so kind alone does
  // not show that the breaks are uniform.
  breaks.mixed = counts.cr_lfs != 0 && counts.cr_lfs != counts.line_feeds;
  breaks.kind = counts.cr_lfs != 0       ? LineBreak::CrLf
                : counts.line_feeds != 0 ? LineBreak::Lf
                                         : LineBreak::None;
  // Every CR but those of CR LF is one on its own: looked for only then.
  if (counts.crs != counts.cr_lfs) {
    // In "a\r\r\n" there are 2 CRs and 1 CR LF; the CR at offset 1 is followed by another CR, so
    // lone_cr becomes 1.
    for (std::size_t at = bytes.find('\r'); at != Bytes::npos; at = bytes.find('\r', at + 1)) {
      if (at + 1 == bytes.size() || bytes[at + 1] != '\n') {
        breaks.lone_cr = at;
        break;
      }
    }
  }
  return breaks;
}

}  // namespace

TextKind text_kind_of(Bytes bytes) {
  const ByteCounts counts = count_bytes(bytes);
  return {encoding_for(bytes, counts), line_breaks_for(bytes, counts)};
}

std::string_view encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::Ascii: return "ASCII";
    case Encoding::Utf8: return "UTF-8";
    case Encoding::SingleByte: break;
  }
  return "cp1252";
}

// None is treated as CR LF here and in line_break_bytes, so the name reported and the bytes
// written agree.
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
  // A setting that is present but empty also ends here. Settings::field_rules then falls back to
  // the default, while Settings::field_separator passes the nullopt on.
  return std::nullopt;
}

std::optional<char> string_delimiter(std::optional<Bytes> stated) {
  if (stated && stated->size() == 1) return stated->front();
  return std::nullopt;
}

// ---- Sections ----------------------------------------------------------------------------

bool same_section(Bytes a, Bytes b) {
  return equal_ignoring_ascii_case(trim_blanks(a), trim_blanks(b));
}

std::size_t hash_ignoring_ascii_case(Bytes text) {
  // FNV-1a of the bytes, each with the bit that tells ASCII capitals from
  // small letters set: "A" and "a" hash alike.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Setting the bit also merges some pairs that are not letters, such as "@" and "`". That only
    // costs a collision, because the map's equality test still tells them apart.
    hash = (hash ^ (static_cast<unsigned char>(c) | 0x20U)) * 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

// Must trim exactly as same_section does, or equal names could hash differently.
std::uint64_t section_name_hash(Bytes name) { return hash_ignoring_ascii_case(trim_blanks(name)); }

// A name that matches none of the known ones becomes Other, which is_data counts as a data section
// and is_described does not.
SectionKind section_kind(Bytes name) {
  const Bytes trimmed = trim_blanks(name);
  // The names of the kinds differ in their length: one comparison each.
  const struct {
    std::string_view name;
    SectionKind kind;
  } known[] = {
      {kAllgemein, SectionKind::Allgemein},   {kSatzbeschreibung, SectionKind::Satzbeschreibung},
      {kStammdaten, SectionKind::Stammdaten}, {kBewegungsdaten, SectionKind::Bewegungsdaten},
      {kEntfernen, SectionKind::Entfernen},
  };
  for (const auto& [known_name, kind] : known) {
    if (equal_ignoring_ascii_case(trimmed, known_name)) return kind;
  }
  return SectionKind::Other;
}

// ---- Fields ------------------------------------------------------------------------------

bool texts_end(Bytes line, const FieldRules& rules) {
  if (!rules.delimiter || line.find(*rules.delimiter) == Bytes::npos) return true;
  bool closed = true;
  // Only a field that begins with the delimiter can be unclosed. With ";" and a double quote,
  // 1;"a;b" ends on its line, while 1;"a;b does not.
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
  // Tries ever longer endings until one decodes as exactly one character. For a final E2 80 83,
  // the two bytes 80 83 are rejected and the three together are taken. A stray high byte from a
  // single-byte code page matches no length and stays in the text.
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

// " +010" gives text "+010", identity "10" and order 10. A lone "+" leaves no digits, so it stays
// plain text with the highest order. At least one digit is kept, so "000" has identity "0".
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
    // Tests before multiplying, so the sum cannot wrap. The number stays a number with its
    // identity set; only its order remains at the maximum.
    if (value_of_digits > (kMax - digit) / 10) return;  // beyond 2^64 - 1: last
    value_of_digits = value_of_digits * 10 + digit;
  }
  order_ = value_of_digits;
}

RecordNumber RecordNumber::of_line(Bytes line, const FieldRules& rules, std::string& scratch) {
  // The number keeps views into either the line or scratch, so refilling scratch while the number
  // is in use can change or invalidate it.
  return RecordNumber(read_field(line, 0, rules).value(scratch));
}

Bytes description_layout(Bytes line, const FieldRules& rules) {
  const Field number = read_field(line, 0, rules);
  // A line with only one field has no separator to skip and gives an empty layout.
  if (number.end >= line.size()) return {};
  Bytes layout = line.substr(number.end + 1);
  // With ";" as separator, "10;a;b; ;" yields "a;b", so trailing empty fields do not make two
  // descriptions differ.
  while (!layout.empty() && (layout.back() == rules.separator || is_blank(layout.back()))) {
    layout.remove_suffix(1);
  }
  return layout;
}

bool names_abrechnungszeitraum(Bytes field_name) {
  constexpr std::string_view kName = "abrechnung_zeitraum";
  constexpr std::string_view kTable = "#bwd";
  // Rejects most short names cheaply; trimming only shortens, so no match is lost.
  if (field_name.size() < kName.size()) return false;
  Bytes name = trim_blanks(field_name);
  // The second trim lets "Abrechnung_Zeitraum #bwd" match despite the blank before the suffix.
  if (ends_with_ignoring_ascii_case(name, kTable))
    name = trim_blanks(name.substr(0, name.size() - kTable.size()));
  return equal_ignoring_ascii_case(name, kName);
}

}  // namespace converter::formats::datev_lodas
