#include "formats/datev_lodas_patterns.hpp"

#include <cstdint>
#include <cstring>

#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the scan for a header name that starts at some offset stops, and why.
struct NameEnd {
  enum class Kind { Bracket, Invalid, End };
  std::size_t at;
  Kind kind;
};

// Whether none of the eight bytes of `word` is "]" or outside ASCII: such a
// stretch of a name needs no decoding.
bool plain_ascii_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(']'));
  const bool has_bracket = ((x - kOnes) & ~x & kHighBits) != 0;  // exact for "has a zero byte"
  return !has_bracket && (word & kHighBits) == 0;
}

// Scans from `from` for the first "]" or the first byte sequence that is not
// valid UTF-8, whichever comes first.
NameEnd scan_name(std::string_view bytes, std::size_t from) {
  std::size_t i = from;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Eight bytes at a time through plain ASCII: a name (or an unclosed "["
    // line) can run for megabytes.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if (plain_ascii_word(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c == ']') return {i, NameEnd::Kind::Bracket};
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::decode(bytes.substr(i));
    if (!d.valid) return {i, NameEnd::Kind::Invalid};
    i += d.length;
  }
  return {n, NameEnd::Kind::End};
}

}  // namespace

std::optional<PatternMatch> NumberPattern::find(std::string_view bytes) const {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = bytes.find(key_, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t digits = at + key_.size();
    std::size_t end = digits;
    while (end < bytes.size() && is_digit(bytes[end])) ++end;
    if (end > digits) return PatternMatch{at, end, bytes.substr(digits, end - digits)};
    from = at + 1;
  }
}

std::vector<PatternMatch> SectionHeaderPattern::find_all(std::string_view bytes) const {
  std::vector<PatternMatch> matches;
  const std::size_t n = bytes.size();
  const std::size_t bom_line_start =
      bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;

  // The last name scan's result. A name scan from any later line start that
  // lies before its end stops at the same place: that line start follows an
  // LF, so decoding from there runs on the same character boundaries.
  // Reusing it keeps a file of many unclosed "[" lines linear, not quadratic.
  NameEnd last{0, NameEnd::Kind::End};
  bool have_last = false;

  std::size_t from = 0;
  while (from < n) {
    const void* hit = std::memchr(bytes.data() + from, '[', n - from);
    if (hit == nullptr) break;
    const auto p = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    from = p + 1;
    const bool line_start = p == 0 || bytes[p - 1] == '\n' || p == bom_line_start;
    if (!line_start) continue;

    if (!have_last || last.at <= p) {
      last = scan_name(bytes, p + 1);
      have_last = true;
    }
    if (last.kind != NameEnd::Kind::Bracket || last.at == p + 1) continue;
    const std::size_t close = last.at;
    std::size_t end = 0;
    if (close + 1 < n && bytes[close + 1] == '\n') {
      end = close + 2;
    } else if (close + 2 < n && bytes[close + 1] == '\r' && bytes[close + 2] == '\n') {
      end = close + 3;
    } else {
      continue;
    }
    matches.push_back({p, end, bytes.substr(p + 1, close - p - 1)});
    from = end;
  }
  return matches;
}

const NumberPattern& REGEX_BERATERNUMMER() {
  static const NumberPattern pattern("BeraterNr=");
  return pattern;
}

const NumberPattern& REGEX_MANDANTENNUMMER() {
  static const NumberPattern pattern("MandantenNr=");
  return pattern;
}

const SectionHeaderPattern& REGEX_SECTION_HEADER() {
  static const SectionHeaderPattern pattern;
  return pattern;
}

}  // namespace converter::formats::datev_lodas
