#include "formats/datev_lodas_rules.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "flat_index.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

// By hand: find_first_not_of with a set of characters looks each byte up in
// the set with a library call, which dominates files of many statements.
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

// ---- Lines -------------------------------------------------------------------------------

char comment_marker(std::optional<Bytes> stated) {
  return stated && stated->size() == 1 ? stated->front() : kDefaultCommentMarker;
}

std::optional<char> field_separator(std::optional<Bytes> stated) {
  if (!stated) return kDefaultFieldSeparator;
  if (stated->size() == 1) return stated->front();
  return std::nullopt;
}

// Eight bytes at a time: records are short, and a library call per line
// costs more than the search itself.
std::size_t line_end(Bytes content, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::uint64_t kLineFeeds = kOnes * '\n';
  const std::size_t size = content.size();
  while (from + sizeof(std::uint64_t) <= size) {
    std::uint64_t word;
    std::memcpy(&word, content.data() + from, sizeof word);
    const std::uint64_t x = word ^ kLineFeeds;
    // The high bit of each byte that is a LF, exact for the first one.
    const std::uint64_t found = (x - kOnes) & ~x & kHighBits;
    if (found != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return from + static_cast<std::size_t>(std::countr_zero(found)) / 8;
      }
      break;
    }
    from += sizeof word;
  }
  while (from < size && content[from] != '\n') ++from;
  return from;
}

// ---- Sections ----------------------------------------------------------------------------

bool same_section(Bytes a, Bytes b) {
  return equal_ignoring_ascii_case(trim_blanks(a), trim_blanks(b));
}

std::size_t section_name_hash(Bytes name) {
  return hash_bytes_ignoring_ascii_case(trim_blanks(name));
}

std::uint32_t section_tag(Bytes name) {
  if (section_role(name) != SectionRole::Data) return 0;
  const std::uint32_t tag = hash_tag(section_name_hash(name));
  return tag == 0 ? 1 : tag;
}

SectionRole section_role_closer(Bytes name) {
  if (same_section(name, kAllgemein)) return SectionRole::Allgemein;
  if (same_section(name, kSatzbeschreibung)) return SectionRole::Satzbeschreibung;
  return SectionRole::Data;
}

bool is_described_section(Bytes name) {
  return same_section(name, kStammdaten) || same_section(name, kBewegungsdaten);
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

RecordNumber::RecordNumber(Bytes field)
    : text_(trim_white_space(field)),
      identity_(text_),
      order_(std::numeric_limits<std::uint64_t>::max()) {
  Bytes digits = text_;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!is_digits(digits)) return;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  identity_ = digits;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return;  // beyond 2^64 - 1: last
    value = value * 10 + digit;
  }
  order_ = value;
}

RecordNumber RecordNumber::of_line(Bytes line, char separator) {
  return RecordNumber(line.substr(0, line.find(separator)));
}

Bytes description_layout(Bytes line, char separator) {
  const std::size_t at = line.find(separator);
  if (at == Bytes::npos) return {};
  Bytes layout = line.substr(at + 1);
  while (!layout.empty() && (layout.back() == separator || is_blank(layout.back()))) {
    layout.remove_suffix(1);
  }
  return layout;
}

}  // namespace converter::formats::datev_lodas
