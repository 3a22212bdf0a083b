// POSIX paths: bytes, "/" between the names.
#include "platform/paths.hpp"
#include "utf8.hpp"

namespace converter::platform {

PathString path_from_utf8(std::string_view text) { return PathString(text); }

// Names copied from Windows in its code page, which Linux file systems keep
// as bytes, read as Windows shows them: a name that is not UTF-8 is read as
// cp1252, so that it is shown and ordered as there, and no two such names
// look alike in the log.
std::string path_to_utf8_lossy(const PathString& path) {
  std::string text;
  text.reserve(path.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const std::string_view name = std::string_view(path).substr(
        from, slash == PathString::npos ? PathString::npos : slash - from);
    text += utf8::is_valid(name) ? std::string(name) : utf8::from_cp1252(name);
    if (slash == PathString::npos) return text;
    text += '/';
    from = slash + 1;
  }
}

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
