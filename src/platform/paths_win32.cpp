// Windows paths: UTF-16, "\" between the names ("/" understood as well).
#include "platform/paths.hpp"

#include "ascii.hpp"
#include "platform/win32.hpp"
#include "utf8.hpp"

namespace converter::platform {

PathString path_from_utf8(std::string_view text) {
  const std::u16string units = utf8::to_utf16(text);
  // wchar_t and char16_t are both 16 bits wide on Windows, so the units are taken over one for
  // one. Passing the size keeps zero units inside the text.
  return PathString(reinterpret_cast<const wchar_t*>(units.data()), units.size());
}

std::string path_to_utf8_lossy(const PathString& path) { return utf8_of(path); }

PathString path_join(const PathString& folder, const PathString& name) {
  PathString joined;
  // Room for both parts and one separator, so that appending does not reallocate.
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).append(1, L'\\').append(name);
  return joined;
}

PathString folder_of(const PathString& path) {
  // Whichever separator comes last counts: `a/b\c` gives `a/b`.
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == PathString::npos) return L".";
  return path.substr(0, slash);
}

PathString name_of(const PathString& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  // `a\b/c` gives `c`; a path that ends in a separator gives an empty name.
  return separator == PathString::npos ? path : path.substr(separator + 1);
}

bool same_entry_name(std::string_view a, std::string_view b) {
  return equal_ignoring_ascii_case(a, b);
}

}  // namespace converter::platform
