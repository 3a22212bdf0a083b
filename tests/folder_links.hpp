// Links to folders for the tests of the walk and of opening folders, made as
// each system makes them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace converter::testutil {

// Links made for a test, removed again (the links, never what they point to)
// when the object goes, before the test's TempDir: removing a folder tree
// with std::filesystem would follow a junction.
class FolderLinks {
 public:
  FolderLinks() = default;
  ~FolderLinks();
  FolderLinks(const FolderLinks&) = delete;
  FolderLinks& operator=(const FolderLinks&) = delete;

  // Makes `link` a link to the folder `target`: a symbolic link on POSIX; on
  // Windows a junction, or under Wine, which makes no reparse point, a Unix
  // symbolic link, which Wine shows as one. Returns why not where the
  // system cannot.
  std::optional<std::string> make(const std::filesystem::path& link,
                                  const std::filesystem::path& target);

 private:
  std::vector<std::filesystem::path> links_;
};

#ifdef _WIN32
// Whether this program runs under Wine.
bool running_under_wine();

// Whether `path` is a reparse point itself.
bool is_reparse_point(const std::filesystem::path& path);
#endif

}  // namespace converter::testutil
