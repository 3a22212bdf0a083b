// The section header pattern of the LODAS parser, matched by a hand-written
// scanner in time linear in the input, whatever it holds. It behaves as this
// regular expression over bytes, leftmost-first:
//   section_header_pattern   (?m)^[ \t]*\[([^\]\r\n]+)\][ \t]*(\r?\n|$)
// where "^" matches at the start and after every LF, "$" only at the end of
// the input, and [^\]\r\n] is any Unicode scalar value in UTF-8 other than
// "]", CR and LF; a name of blanks and tabs alone makes no header.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace converter::formats::datev_lodas {

struct PatternMatch {
  std::size_t start;       // offset of the whole match
  std::size_t end;         // offset just past the whole match
  std::string_view group;  // capture group 1, viewing the input
};

// A section header line: at the start of a line, optional blanks or tabs,
// "[", a name on that line, "]", optional blanks or tabs, then CR LF, LF or
// the end of the input. A UTF-8 byte-order mark at the very start of the
// input does not hide a header right behind it.
class SectionHeaderPattern {
 public:
  // Every match in `bytes`, left to right, without overlap: `start` is the
  // start of the header's line, `end` the byte after its line break (the end
  // of the input for a last line without one), and group 1 the name as it
  // stands between the brackets.
  std::vector<PatternMatch> find_all(std::string_view bytes) const;

  // The same matches one at a time, for a caller that need not hold them
  // all (for_each_section walks a file section by section).
  class Scan {
   public:
    // The matches from the line that starts at `from` on.
    explicit Scan(std::string_view bytes, std::size_t from = 0);
    // The next match; nullopt at the end.
    std::optional<PatternMatch> next();

   private:
    std::string_view bytes_;
    std::size_t bom_line_start_;
    std::size_t from_ = 0;
  };
};

// Created once, on first use, by whichever thread asks first.
const SectionHeaderPattern& section_header_pattern();

// Whether `bytes` hold a header line of the section `name` (same_section)
// when every CR, LF and CR LF ends a line, as the payroll system reads a CR
// alone: a file saved with CR line breaks ("CSV (Macintosh)") shows its
// sections so, and to the header pattern above it is one long line.
bool has_header_when_cr_ends_lines(std::string_view bytes, std::string_view name);

}  // namespace converter::formats::datev_lodas
