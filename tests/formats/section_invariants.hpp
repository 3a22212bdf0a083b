// Checks of the LODAS section scanner, the number search and the description
// list, shared by the fuzz target (fuzz/lodas_sections_fuzz.cpp) and the
// regression test over tests/data/fuzz/.
//
// Two kinds of check: invariants that every result must satisfy, and a
// comparison with reference matchers that are deliberately naive (try every
// line start, try every offset; quadratic) so that they can be read as right
// at a glance. The product scanners are linear and cleverer; they must give
// exactly the same matches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/datev_lodas.hpp"
#include "formats/datev_lodas_patterns.hpp"

namespace converter::testutil::lodas {

namespace dl = converter::formats::datev_lodas;

// ---- Reference matchers --------------------------------------------------------------

struct RefMatch {
  std::size_t start;
  std::size_t end;
  std::string_view group;  // views the input
};

// The length of the well-formed UTF-8 encoding of one Unicode scalar value at
// the start of `bytes` (not empty); 0 when there is none. Decodes by the bit
// layout first and rejects overlong forms, surrogates and values above
// U+10FFFF afterwards.
inline std::size_t ref_scalar_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0u) == 0xC0u) {
    length = 2;
    value = lead & 0x1Fu;
  } else if ((lead & 0xF0u) == 0xE0u) {
    length = 3;
    value = lead & 0x0Fu;
  } else if ((lead & 0xF8u) == 0xF0u) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (b & 0x3Fu);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length]) return 0;
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  if (value > 0x10FFFF) return 0;
  return length;
}

inline bool ref_is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = ref_scalar_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

inline bool ref_is_line_start(std::string_view bytes, std::size_t at) {
  return at == 0 || bytes[at - 1] == '\n' || (at == 3 && bytes.starts_with("\xEF\xBB\xBF"));
}

inline bool ref_is_blank(char c) { return c == ' ' || c == '\t'; }

// The header whose line starts at `at`, if one does: optional blanks or
// tabs, "[", a name of one or more valid UTF-8 scalar values other than "]",
// CR and LF that is not blanks and tabs alone, "]", optional blanks or tabs,
// then "\n", "\r\n" or the end of the input.
inline std::optional<RefMatch> ref_header_at(std::string_view bytes, std::size_t at) {
  if (at > bytes.size() || !ref_is_line_start(bytes, at)) return std::nullopt;
  std::size_t open = at;
  while (open < bytes.size() && ref_is_blank(bytes[open])) ++open;
  if (open >= bytes.size() || bytes[open] != '[') return std::nullopt;
  std::size_t close = open + 1;
  while (close < bytes.size() && bytes[close] != ']') {
    if (bytes[close] == '\r' || bytes[close] == '\n') return std::nullopt;
    const std::size_t length = ref_scalar_length(bytes.substr(close));
    if (length == 0) return std::nullopt;
    close += length;
  }
  if (close >= bytes.size()) return std::nullopt;
  const std::string_view name = bytes.substr(open + 1, close - open - 1);
  bool blanks_only = true;
  for (const char c : name) blanks_only = blanks_only && ref_is_blank(c);
  if (blanks_only) return std::nullopt;
  std::size_t end = close + 1;
  while (end < bytes.size() && ref_is_blank(bytes[end])) ++end;
  const std::string_view after = bytes.substr(end);
  if (after.starts_with("\n")) {
    end += 1;
  } else if (after.starts_with("\r\n")) {
    end += 2;
  } else if (!after.empty()) {
    return std::nullopt;
  }
  return RefMatch{at, end, name};
}

// Every header, left to right, each search going on where the last match ended.
inline std::vector<RefMatch> ref_headers(std::string_view bytes) {
  std::vector<RefMatch> matches;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (const std::optional<RefMatch> match = ref_header_at(bytes, at)) {
      matches.push_back(*match);
      at = match->end;
    } else {
      ++at;
    }
  }
  return matches;
}

// The first `key` directly followed by one or more ASCII digits, all of them
// taken.
inline std::optional<RefMatch> ref_number(std::string_view bytes, std::string_view key) {
  for (std::size_t at = 0; at + key.size() <= bytes.size(); ++at) {
    if (bytes.substr(at, key.size()) != key) continue;
    const std::size_t digits = at + key.size();
    std::size_t end = digits;
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    if (end > digits) return RefMatch{at, end, bytes.substr(digits, end - digits)};
  }
  return std::nullopt;
}

// The description list, line by line as the byte loop meets the line feeds.
inline std::vector<dl::Satzbeschreibung> ref_descriptions(std::string_view content,
                                                          char separator = ';') {
  std::vector<dl::Satzbeschreibung> records;
  std::vector<std::string_view> comments;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i <= content.size(); ++i) {
    if (i < content.size() && content[i] != '\n') continue;
    std::string_view line = content.substr(line_start, i - line_start);
    line_start = i + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.starts_with('*')) {
      comments.push_back(line);
      continue;
    }
    records.push_back({line.substr(0, line.find(separator)), comments, line});
    comments.clear();
  }
  return records;
}

// ---- Checks ---------------------------------------------------------------------------

// Collects what is wrong, each as one line naming the offsets involved.
class Problems {
 public:
  void add(const std::string& what) {
    if (list_.size() < kMax) list_.push_back(what);
  }
  const std::vector<std::string>& list() const { return list_; }

 private:
  static constexpr std::size_t kMax = 20;
  std::vector<std::string> list_;
};

inline std::string at_text(std::size_t offset) { return std::to_string(offset); }

// Whether `part` views `whole` at exactly `offset`.
inline bool views_at(std::string_view part, std::string_view whole, std::size_t offset) {
  return part.data() == whole.data() + offset;
}

// The invariants of a description list: a line is not empty, does not start
// with "*", and its satznummer is exactly its part before the first separator; a
// comment starts with "*"; no line or comment holds a LF, so none ends in a
// line ending. (A line that stood before "\r\r\n" keeps one CR: only one is
// removed, so "ends in CR" is no invariant.)
inline void check_description_list(const std::vector<dl::Satzbeschreibung>& records,
                                   const std::string& where, Problems& problems,
                                   char separator = ';') {
  for (std::size_t r = 0; r < records.size(); ++r) {
    const dl::Satzbeschreibung& record = records[r];
    const std::string here = where + " description " + std::to_string(r) + ": ";
    if (record.line.empty()) problems.add(here + "line is empty");
    if (record.line.starts_with('*')) problems.add(here + "line starts with '*'");
    if (!record.line.starts_with(record.satznummer)) {
      problems.add(here + "satznummer is not a prefix of line");
    }
    if (record.satznummer.find(separator) != std::string_view::npos) {
      problems.add(here + "satznummer holds the separator");
    }
    if (record.satznummer.size() < record.line.size() &&
        record.line[record.satznummer.size()] != separator) {
      problems.add(here + "satznummer stops before the first separator of line");
    }
    if (record.line.find('\n') != std::string_view::npos) problems.add(here + "line holds LF");
    if (record.line.ends_with("\r\n")) problems.add(here + "line ends with a line ending");
    for (std::size_t c = 0; c < record.comments.size(); ++c) {
      const std::string_view comment = record.comments[c];
      const std::string there = here + "comment " + std::to_string(c) + ": ";
      if (!comment.starts_with('*')) problems.add(there + "does not start with '*'");
      if (comment.find('\n') != std::string_view::npos) problems.add(there + "holds LF");
    }
  }
}

inline void compare_descriptions(const std::vector<dl::Satzbeschreibung>& actual,
                                 std::string_view content, const std::string& where,
                                 Problems& problems, char separator = ';') {
  const std::vector<dl::Satzbeschreibung> expected = ref_descriptions(content, separator);
  if (actual.size() != expected.size()) {
    problems.add(where + ": " + std::to_string(actual.size()) + " descriptions, reference has " +
                 std::to_string(expected.size()));
    return;
  }
  for (std::size_t r = 0; r < actual.size(); ++r) {
    if (!(actual[r] == expected[r])) {
      problems.add(where + " description " + std::to_string(r) + " differs from the reference");
    }
  }
}

inline void check_headers(std::string_view bytes, Problems& problems) {
  const std::vector<dl::PatternMatch> actual = dl::REGEX_SECTION_HEADER().find_all(bytes);
  std::size_t previous_end = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const dl::PatternMatch& m = actual[i];
    const std::string here = "header " + std::to_string(i) + " at " + at_text(m.start) + ": ";
    if (!(m.start < m.end && m.end <= bytes.size())) {
      problems.add(here + "bad range, end " + at_text(m.end));
      continue;
    }
    if (m.start < previous_end) problems.add(here + "overlaps or precedes the one before");
    previous_end = m.end;
    if (!ref_is_line_start(bytes, m.start)) problems.add(here + "not at a line start");
    std::size_t open = m.start;
    while (open < m.end && ref_is_blank(bytes[open])) ++open;
    if (open == m.end || bytes[open] != '[') problems.add(here + "no '[' after the blanks");
    if (!views_at(m.group, bytes, open + 1) || open + 1 + m.group.size() >= m.end) {
      problems.add(here + "name does not lie between '[' and the end of the match");
      continue;
    }
    if (m.group.find_first_not_of(" \t") == std::string_view::npos) {
      problems.add(here + "name is empty or blanks alone");
    }
    if (m.group.find_first_of("]\r\n") != std::string_view::npos) {
      problems.add(here + "name holds ']', CR or LF");
    }
    if (!ref_is_valid_utf8(m.group)) problems.add(here + "name is not valid UTF-8");
    const std::size_t close = open + 1 + m.group.size();
    std::string_view tail = bytes.substr(close, m.end - close);
    const bool ends_line = tail.ends_with("\n") || m.end == bytes.size();
    if (tail.ends_with("\r\n")) {
      tail.remove_suffix(2);
    } else if (tail.ends_with("\n")) {
      tail.remove_suffix(1);
    }
    if (!ends_line || !tail.starts_with("]") ||
        tail.substr(1).find_first_not_of(" \t") != std::string_view::npos) {
      problems.add(here +
                   "match does not end in ']', blanks and a line break (or the end), close " +
                   at_text(close) + ", end " + at_text(m.end));
    }
  }

  const std::vector<RefMatch> expected = ref_headers(bytes);
  const std::size_t common = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < common; ++i) {
    const dl::PatternMatch& a = actual[i];
    const RefMatch& e = expected[i];
    if (a.start != e.start || a.end != e.end || a.group.size() != e.group.size() ||
        a.group.data() != e.group.data()) {
      problems.add("header " + std::to_string(i) + ": scanner " + at_text(a.start) + ".." +
                   at_text(a.end) + ", reference " + at_text(e.start) + ".." + at_text(e.end));
      return;
    }
  }
  if (actual.size() != expected.size()) {
    const std::size_t first_extra =
        common < actual.size() ? actual[common].start : expected[common].start;
    problems.add("scanner finds " + std::to_string(actual.size()) + " headers, reference " +
                 std::to_string(expected.size()) + "; first unmatched at " + at_text(first_extra));
  }
}

inline void check_sections(std::string_view bytes, Problems& problems) {
  const std::vector<dl::DatevSection> sections = dl::DatevLodas::extract_sections(bytes);
  const std::vector<RefMatch> headers = ref_headers(bytes);
  if (sections.size() != headers.size()) {
    problems.add(std::to_string(sections.size()) + " sections, reference has " +
                 std::to_string(headers.size()) + " headers");
    return;
  }
  const char separator = dl::Settings(sections).field_separator();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const dl::DatevSection& section = sections[i];
    const std::string here = "section " + std::to_string(i);
    const std::size_t from = headers[i].end;
    const std::size_t to = i + 1 < headers.size() ? headers[i + 1].start : bytes.size();
    const std::string_view content = bytes.substr(from, to - from);
    if (section.name != headers[i].group) problems.add(here + ": name differs from the header's");
    if (dl::section_role(section.name) == dl::SectionRole::Satzbeschreibung) {
      if (section.kind != dl::DatevSection::Kind::Records) {
        problems.add(here + ": not a Records section");
      }
      if (!section.content.empty()) problems.add(here + ": Records section keeps content");
      check_description_list(section.records, here, problems, separator);
      compare_descriptions(section.records, content, here, problems, separator);
    } else {
      if (section.kind != dl::DatevSection::Kind::Raw) problems.add(here + ": not a Raw section");
      if (!section.records.empty()) problems.add(here + ": Raw section has descriptions");
      if (section.content.size() != content.size() || !views_at(section.content, bytes, from)) {
        problems.add(here + ": content is not exactly " + at_text(from) + ".." + at_text(to));
      }
    }
  }
}

inline void check_number(std::string_view bytes, const dl::NumberPattern& pattern,
                         std::string_view key, Problems& problems) {
  const std::optional<dl::PatternMatch> actual = pattern.find(bytes);
  const std::optional<RefMatch> expected = ref_number(bytes, key);
  const std::string here = "number " + std::string(key) + ": ";
  if (actual.has_value() != expected.has_value()) {
    problems.add(here + (actual ? "scanner finds one, reference none"
                                : "scanner finds none, reference one"));
    return;
  }
  if (!actual) return;
  const dl::PatternMatch& a = *actual;
  if (!(a.start < a.end && a.end <= bytes.size()) || bytes.substr(a.start, key.size()) != key ||
      !views_at(a.group, bytes, a.start + key.size()) ||
      a.start + key.size() + a.group.size() != a.end || a.group.empty() ||
      a.group.find_first_not_of("0123456789") != std::string_view::npos ||
      (a.end < bytes.size() && bytes[a.end] >= '0' && bytes[a.end] <= '9')) {
    problems.add(here + "match " + at_text(a.start) + ".." + at_text(a.end) +
                 " is not the key and a whole digit run");
  }
  if (a.start != expected->start || a.end != expected->end) {
    problems.add(here + "scanner " + at_text(a.start) + ".." + at_text(a.end) + ", reference " +
                 at_text(expected->start) + ".." + at_text(expected->end));
  }
}

// Every check on one input; empty when all hold.
inline std::vector<std::string> check_lodas_input(std::string_view bytes) {
  Problems problems;
  check_headers(bytes, problems);
  check_sections(bytes, problems);
  check_number(bytes, dl::REGEX_BERATERNUMMER(), "BeraterNr=", problems);
  check_number(bytes, dl::REGEX_MANDANTENNUMMER(), "MandantenNr=", problems);
  // A key that overlaps itself: after a failed occurrence the search must
  // go on one byte later, not behind the key.
  static constexpr dl::NumberPattern kOverlapping("N=N=");
  check_number(bytes, kOverlapping, "N=N=", problems);
  // The description list of the whole input, as if it were one section.
  const std::vector<dl::Satzbeschreibung> records = dl::parse_descriptions(bytes);
  check_description_list(records, "whole input", problems);
  compare_descriptions(records, bytes, "whole input", problems);
  return problems.list();
}

}  // namespace converter::testutil::lodas
