// The order in which the folder walk takes the entries of one folder: the
// order NTFS lists names in, followed on every platform, so that the same
// folder always gives the same log and the same merged files.
#pragma once

#include <string>
#include <string_view>

namespace converter::name_order {

// The Unicode simple uppercase mapping of `unit` when it is in U+0000 to
// U+017F (ASCII, Latin-1 and Latin Extended-A); every other code unit, and
// every character there without a simple uppercase (such as U+00DF), is
// returned unchanged.
char16_t to_upper(char16_t unit);

// The sort key of a name given as text (UTF-8, each invalid sequence taken
// as U+FFFD, as the log shows it): its UTF-16 code units, each passed
// through to_upper.
std::u16string key(std::string_view text);

// Whether the name with sort key `a_key` and raw form `a_raw` comes before
// the one with `b_key` and `b_raw`: keys are compared as UTF-16 code units;
// names with equal keys are ordered by their raw forms (bytes, or UTF-16
// code units), so that the order is total for distinct raw names.
template <typename Raw>
bool before(std::u16string_view a_key, const Raw& a_raw, std::u16string_view b_key,
            const Raw& b_raw) {
  if (const int order = a_key.compare(b_key); order != 0) return order < 0;
  return a_raw < b_raw;
}

}  // namespace converter::name_order
