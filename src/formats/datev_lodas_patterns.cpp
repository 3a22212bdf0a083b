#include "formats/datev_lodas_patterns.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "formats/datev_lodas_rules.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

// Whether none of the eight bytes of `word` ends a name ("]", CR, LF) or lies
// outside ASCII: such a stretch of a name needs no closer look.
bool plain_name_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  // Exact for "has a zero byte" (no false positives from borrows once the
  // high bits are known clear).
  auto has_byte = [&](unsigned char b) {
    const std::uint64_t x = word ^ (kOnes * b);
    return ((x - kOnes) & ~x & kHighBits) != 0;
  };
  return (word & kHighBits) == 0 && !has_byte(']') && !has_byte('\r') && !has_byte('\n');
}

// Scans a name from `from`: the offset of the first "]", CR, LF or byte
// sequence that is not valid UTF-8, whichever comes first, or the end.
std::size_t scan_name(std::string_view bytes, std::size_t from) {
  std::size_t i = from;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Eight bytes at a time through plain ASCII: a bracket line can be long.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if (plain_name_word(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c == ']' || c == '\r' || c == '\n') return i;
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(bytes.substr(i));
    if (!d.valid) return i;
    i += d.length;
  }
  return n;
}

}  // namespace

SectionHeaderPattern::Scan::Scan(std::string_view bytes, std::size_t from)
    : bytes_(bytes),
      bom_line_start_(bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0),
      from_(from) {}

// Every byte is looked at a bounded number of times: the walk back from a
// "[" crosses only the blanks since the last other byte, and a name scan
// never leaves its line, behind which the search goes on.
std::optional<PatternMatch> SectionHeaderPattern::Scan::next() {
  const std::string_view bytes = bytes_;
  const std::size_t n = bytes.size();
  while (from_ < n) {
    const void* hit = std::memchr(bytes.data() + from_, '[', n - from_);
    if (hit == nullptr) break;
    const auto open = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    from_ = open + 1;
    std::size_t line = open;
    while (line > 0 && is_blank(bytes[line - 1])) --line;
    if (line != 0 && bytes[line - 1] != '\n' && line != bom_line_start_) continue;

    const std::size_t close = scan_name(bytes, open + 1);
    from_ = std::max(from_, close);
    if (close == n || bytes[close] != ']') continue;
    const std::string_view name = bytes.substr(open + 1, close - open - 1);
    // Names mostly start with their text: only a name that starts blank is
    // looked through for one that is blank alone.
    if (name.empty() ||
        (is_blank(name.front()) && name.find_first_not_of(" \t") == std::string_view::npos)) {
      continue;
    }
    std::size_t end = close + 1;
    while (end < n && is_blank(bytes[end])) ++end;
    if (end < n && bytes[end] == '\n') {
      end += 1;
    } else if (end + 1 < n && bytes[end] == '\r' && bytes[end + 1] == '\n') {
      end += 2;
    } else if (end != n) {
      continue;
    }
    from_ = end;
    return PatternMatch{line, end, name};
  }
  from_ = n;
  return std::nullopt;
}

std::vector<PatternMatch> SectionHeaderPattern::find_all(std::string_view bytes) const {
  std::vector<PatternMatch> matches;
  Scan scan(bytes);
  while (const std::optional<PatternMatch> match = scan.next()) matches.push_back(*match);
  return matches;
}

const SectionHeaderPattern& section_header_pattern() {
  static const SectionHeaderPattern pattern;
  return pattern;
}

bool has_header_when_cr_ends_lines(std::string_view bytes, std::string_view name) {
  for (std::size_t from = 0; from <= bytes.size();) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", from), bytes.size());
    // Each line alone, its end the end of the input, where the pattern ends
    // a header too. Only the file's first line may start with the
    // byte-order mark.
    const std::string_view line = bytes.substr(from, end - from);
    if (from == 0 || !line.starts_with(kByteOrderMark)) {
      SectionHeaderPattern::Scan scan(line);
      if (const std::optional<PatternMatch> header = scan.next();
          header && same_section(header->group, name)) {
        return true;
      }
    }
    if (end == bytes.size()) break;
    from = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return false;
}

}  // namespace converter::formats::datev_lodas
