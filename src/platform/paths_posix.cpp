// POSIX paths: bytes, "/" between the names.
#include "platform/paths.hpp"
#include "utf8.hpp"

namespace converter::platform {

PathString path_from_utf8(std::string_view text) { return PathString(text); }

std::string path_to_utf8_lossy(const PathString& path) { return utf8::to_valid_lossy(path); }

PathString path_join(const PathString& folder, const PathString& name) {
  PathString joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).append(1, '/').append(name);
  return joined;
}

PathString folder_of(const PathString& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == PathString::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

PathString name_of(const PathString& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == PathString::npos ? path : path.substr(slash + 1);
}

bool same_entry_name(std::string_view a, std::string_view b) { return a == b; }

}  // namespace converter::platform
