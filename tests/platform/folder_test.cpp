/*
 * Checks that a sub-folder opens through its already open parent only when the name is a real
 * folder. The test lists a root with three entries, then swaps one folder for a link, so the later
 * opens meet a folder, a link, a plain file and nothing at all. Refusals are compared as raw
 * operating system codes, which differ between platforms.
 */
#include "platform/folder.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "folder_links.hpp"
#include "test_support.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using testutil::Succeeded;
using testutil::TempDir;
using testutil::write_file;

// What opening a sub-folder says when there is a link, a file or nothing.
#ifdef _WIN32
constexpr int kLinkRefused = 1921;  // ERROR_CANT_RESOLVE_FILENAME
constexpr int kNotAFolder = 267;    // ERROR_DIRECTORY
constexpr int kMissing = 2;         // ERROR_FILE_NOT_FOUND
#else
constexpr int kLinkRefused = ENOTDIR;  // Linux checks O_DIRECTORY before O_NOFOLLOW
constexpr int kNotAFolder = ENOTDIR;
constexpr int kMissing = ENOENT;
#endif

TEST(FolderTest, ChildIsOpenedOnlyWhenItIsAFolderItself) {
  TempDir dir;
  testutil::FolderLinks links;
  write_file(dir.path() / "Mandant" / "innen.txt", "");
  write_file(dir.path() / "anderer" / "fremd.txt", "");
  write_file(dir.path() / "datei", "");
  auto root = Folder::open(dir.native());
  ASSERT_TRUE(root.has_value()) << root.error().debug();
  std::vector<Listed> listed;
  ASSERT_TRUE(Succeeded(root->list(listed)));
  // Mandant, anderer and datei: the listing holds direct entries only, so the files inside the two
  // folders do not count.
  ASSERT_EQ(listed.size(), 3u);
  // Swapped for a link to another folder after the listing.
  fs::remove_all(dir.path() / "Mandant");
  // A returned problem means the link could not be made, so the test is skipped and not failed.
  if (const auto problem = links.make(dir.path() / "Mandant", dir.path() / "anderer")) {
    GTEST_SKIP() << "cannot link a folder here (" << *problem << ")";
  }

  struct Case {
    const char* name;
    std::optional<int> error;  // none: opened, and holds fremd.txt
  };
  // On Linux the link and the plain file both give ENOTDIR; on Windows the codes 1921 and 267 tell
  // them apart.
  const Case cases[] = {{"anderer", std::nullopt},
                        {"Mandant", kLinkRefused},
                        {"datei", kNotAFolder},
                        {"fehlt", kMissing}};
  for (const Case& c : cases) {
    auto child = root->open_child(path_from_utf8(c.name));
    if (c.error) {
      ASSERT_FALSE(child.has_value()) << c.name;
      EXPECT_EQ(child.error().os_code(), c.error) << c.name << ": " << child.error().debug();
      continue;
    }
    ASSERT_TRUE(child.has_value()) << c.name << ": " << child.error().debug();
    std::vector<Listed> inside;
    ASSERT_TRUE(Succeeded(child->list(inside)));
    // Finding exactly fremd.txt shows that the right folder was opened, since Mandant held
    // innen.txt instead.
    ASSERT_EQ(inside.size(), 1u) << c.name;
    EXPECT_EQ(inside[0].name, path_from_utf8("fremd.txt"));
    EXPECT_EQ(inside[0].type, EntryType::File);
  }
}

}  // namespace
}  // namespace converter::platform
