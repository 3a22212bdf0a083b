/*
 * Recognizes the guide by two independent checks, its name and its first line.
 */
#include "shipped_guide.hpp"

#include "ascii.hpp"

namespace converter {

bool named_as_guide(std::string_view name) { return equal_ignoring_ascii_case(name, kGuideName); }

bool starts_as_guide(std::string_view start) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (start.starts_with(kByteOrderMark)) start.remove_prefix(kByteOrderMark.size());
  if (!start.starts_with(kGuideTitle)) return false;
  const std::string_view rest = start.substr(kGuideTitle.size());
  // The title must fill its line: with " 2" after it, the text is no guide.
  return rest.empty() || rest.starts_with("\r\n") || rest.starts_with('\n');
}

}  // namespace converter
