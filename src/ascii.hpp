// ASCII letters without regard to case, as file names on Windows and the
// names and keys of a LODAS file compare them: only A-Z and a-z are folded,
// every other byte compares as it is.
#pragma once

#include <algorithm>
#include <string_view>

namespace converter {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are equal, ASCII letters compared without regard to
// case and every other byte exactly.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace converter
