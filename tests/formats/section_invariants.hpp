// Checks of the LODAS section scanner, of parse_lodas (its sections, record
// descriptions and records) and of the description list, shared by the fuzz
// target (fuzz/lodas_sections_fuzz.cpp) and the regression test over
// tests/data/fuzz/.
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

#include "formats/datev_lodas_parse.hpp"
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

// A description line and the comments before it, as the reference finds them.
struct RefDescription {
  std::string_view comments;
  std::string_view line;
};

// The description list, line by line as the byte loop meets the line feeds:
// each line that is not blank (blanks and tabs alone) and not a comment, with
// the stretch from the first comment line since the last description to its
// own start.
inline std::vector<RefDescription> ref_descriptions(std::string_view content,
                                                    char comment_marker = '*') {
  std::vector<RefDescription> records;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t comments_from = kNone;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i <= content.size(); ++i) {
    if (i < content.size() && content[i] != '\n') continue;
    const std::size_t start = line_start;
    std::string_view line = content.substr(start, i - start);
    line_start = i + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (line.front() == comment_marker) {
      if (comments_from == kNone) comments_from = start;
      continue;
    }
    const std::string_view comments = comments_from == kNone
                                          ? std::string_view()
                                          : content.substr(comments_from, start - comments_from);
    records.push_back({comments, line});
    comments_from = kNone;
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
// with the comment character and holds no LF, so it does not end in a line
// ending (a line that stood before "\r\r\n" keeps one CR: only one is
// removed, so "ends in CR" is no invariant); its comments, when it has any,
// start with the comment character, end with a LF right where the line
// starts, and each of their nonempty lines is a comment.
inline void check_description_list(const std::vector<dl::Satzbeschreibung>& records,
                                   const std::string& where, Problems& problems,
                                   char comment_marker = '*') {
  for (std::size_t r = 0; r < records.size(); ++r) {
    const dl::Satzbeschreibung& record = records[r];
    const std::string here = where + " description " + std::to_string(r) + ": ";
    if (record.line.empty()) problems.add(here + "line is empty");
    if (!record.line.empty() && record.line.front() == comment_marker) {
      problems.add(here + "line starts with the comment character");
    }
    if (record.line.find('\n') != std::string_view::npos) problems.add(here + "line holds LF");
    if (record.comments.empty()) continue;
    if (record.comments.front() != comment_marker) {
      problems.add(here + "comments do not start with the comment character");
    }
    if (record.comments.back() != '\n' ||
        record.comments.data() + record.comments.size() != record.line.data()) {
      problems.add(here + "comments do not end with a LF where the line starts");
    }
    dl::for_each_line(record.comments, [&](std::string_view comment) {
      if (comment.front() != comment_marker) problems.add(here + "a comment line is none");
    });
  }
}

inline void compare_descriptions(const std::vector<dl::Satzbeschreibung>& actual,
                                 const std::vector<RefDescription>& expected,
                                 const std::string& where, Problems& problems) {
  if (actual.size() != expected.size()) {
    problems.add(where + ": " + std::to_string(actual.size()) + " descriptions, reference has " +
                 std::to_string(expected.size()));
    return;
  }
  for (std::size_t r = 0; r < actual.size(); ++r) {
    if (actual[r].comments != expected[r].comments || actual[r].line != expected[r].line) {
      problems.add(where + " description " + std::to_string(r) + " differs from the reference");
    }
  }
}

inline void check_headers(std::string_view bytes, Problems& problems) {
  const std::vector<dl::PatternMatch> actual = dl::section_header_pattern().find_all(bytes);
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
  const dl::ParsedFile parsed = dl::parse_lodas(bytes);
  // A file that starts with a UTF-16 byte-order mark is read no further.
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (parsed.utf16 != utf16) problems.add("read as UTF-16 or not against its first two bytes");
  if (utf16) {
    if (!parsed.sections.empty() || !parsed.descriptions.empty() || parsed.records != 0) {
      problems.add("a UTF-16 file read beyond its byte-order mark");
    }
    return;
  }
  const std::vector<RefMatch> headers = ref_headers(bytes);
  if (parsed.sections.size() != headers.size()) {
    problems.add(std::to_string(parsed.sections.size()) + " sections, reference has " +
                 std::to_string(headers.size()) + " headers");
    return;
  }
  std::vector<RefDescription> descriptions;
  for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
    const dl::DatevSection& section = parsed.sections[i];
    const std::string here = "section " + std::to_string(i);
    const std::size_t from = headers[i].end;
    const std::size_t to = i + 1 < headers.size() ? headers[i + 1].start : bytes.size();
    if (section.name != headers[i].group) problems.add(here + ": name differs from the header's");
    if (section.content.size() != to - from || !views_at(section.content, bytes, from)) {
      problems.add(here + ": content is not exactly " + at_text(from) + ".." + at_text(to));
    }
    if (section.kind != dl::section_kind(section.name)) problems.add(here + ": kind differs");
    if (section.kind == dl::SectionKind::Satzbeschreibung) {
      const std::vector<RefDescription> found =
          ref_descriptions(bytes.substr(from, to - from), parsed.comment_marker);
      descriptions.insert(descriptions.end(), found.begin(), found.end());
    }
  }
  check_description_list(parsed.descriptions, "file", problems, parsed.comment_marker);
  compare_descriptions(parsed.descriptions, descriptions, "file", problems);
  std::size_t records = 0;
  dl::for_each_data_record(parsed, [&](const dl::DatevSection&, std::string_view line) {
    ++records;
    if (dl::is_blank_line(line) || line.front() == parsed.comment_marker) {
      problems.add("a data record is blank or a comment");
    }
  });
  if (records != parsed.records) problems.add("the count of records differs from the records");
}

// Every check on one input; empty when all hold.
inline std::vector<std::string> check_lodas_input(std::string_view bytes) {
  Problems problems;
  check_headers(bytes, problems);
  check_sections(bytes, problems);
  // The description list of the whole input, as if it were one section.
  std::vector<dl::Satzbeschreibung> records;
  std::vector<std::unique_ptr<std::string>> built;
  dl::parse_descriptions(bytes, '*', dl::FieldRules{}, records, built);
  check_description_list(records, "whole input", problems);
  compare_descriptions(records, ref_descriptions(bytes), "whole input", problems);
  return problems.list();
}

}  // namespace converter::testutil::lodas
