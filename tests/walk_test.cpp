#include "walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/os_error.hpp"
#include "test_support.hpp"

namespace converter {
namespace {

namespace fs = std::filesystem;
using platform::EntryType;
using testutil::TempDir;
using testutil::write_file;

// `path` with "/" between its parts: its bytes on POSIX, UTF-8 on Windows.
std::string generic(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
#else
  return path.generic_string();
#endif
}

// One entry of a walk: its path relative to the root ("/" between the
// names), its type, and the message of its error, if any.
struct Walked {
  std::string path;
  EntryType type;
  std::string error = {};
  bool operator==(const Walked&) const = default;
};

void PrintTo(const Walked& walked, std::ostream* out) {
  *out << "{" << walked.path << ", " << static_cast<int>(walked.type) << ", \"" << walked.error
       << "\"}";
}

using Walk = std::vector<Walked>;

// The walk beneath `root` through `folders`, in walk order.
Walk walk(const fs::path& root, FolderSystem& folders = system_folders()) {
  Walk entries;
  DirWalker walker(root.native(), folders);
  DirEntry entry;
  while (walker.next(entry)) {
    const std::string relative = generic(fs::path(entry.path).lexically_relative(root));
    if (!entries.empty()) {
      EXPECT_EQ(fs::path(entry.path).filename().native(), entry.name);
    }
    entries.push_back({relative, entry.type, entry.error ? entry.error->message() : ""});
  }
  return entries;
}

Walk walk(const TempDir& dir) { return walk(dir.path()); }

constexpr EntryType kFile = EntryType::File;
constexpr EntryType kFolder = EntryType::Folder;

TEST(DirWalkerTest, DepthFirstWithEachFolderBeforeItsContents) {
  TempDir dir;
  write_file(dir.path() / "top.txt", "");
  write_file(dir.path() / "c" / "y.txt", "");
  write_file(dir.path() / "a" / "x.txt", "");
  write_file(dir.path() / "a" / "b" / "deep.txt", "");
  EXPECT_EQ(walk(dir), (Walk{{".", kFolder},
                             {"a", kFolder},
                             {"a/b", kFolder},
                             {"a/b/deep.txt", kFile},
                             {"a/x.txt", kFile},
                             {"c", kFolder},
                             {"c/y.txt", kFile},
                             {"top.txt", kFile}}));
}

TEST(DirWalkerTest, EntriesComeInNameOrderWhateverTheOrderTheyWereMadeIn) {
  // Files and folders sorted together by their upper-cased names as UTF-16:
  // "_" after the letters, a with diaeresis (U+00C4 in upper case) after all
  // of ASCII, a character beyond U+FFFF before a full-width letter.
  TempDir dir;
  for (const char8_t* name :
       {u8"lohn_2026_10.txt", u8"\u00E4rger.txt", u8"\uFF21.txt", u8"B.txt", u8"lohn_2026_01.txt",
        u8"\U0001F600.txt", u8"_alt.txt", u8"Lohn_2026_02.txt"}) {
    write_file(dir.path() / fs::path(name), "");
  }
  fs::create_directory(dir.path() / "Zeta");
  write_file(dir.path() / "Korrektur" / "innen.txt", "");
  EXPECT_EQ(walk(dir), (Walk{{".", kFolder},
                             {"B.txt", kFile},
                             {"Korrektur", kFolder},
                             {"Korrektur/innen.txt", kFile},
                             {"lohn_2026_01.txt", kFile},
                             {"Lohn_2026_02.txt", kFile},
                             {"lohn_2026_10.txt", kFile},
                             {"Zeta", kFolder},
                             {"_alt.txt", kFile},
                             {"\xC3\xA4rger.txt", kFile},
                             {"\xF0\x9F\x98\x80.txt", kFile},  // U+1F600: D83D DE00 in UTF-16
                             {"\xEF\xBC\xA1.txt", kFile}}));   // U+FF21
}

TEST(DirWalkerTest, FolderThatCannotBeOpenedOrListedIsReportedAndNotWalked) {
  TempDir dir;
  write_file(dir.path() / "a" / "x.txt", "");
  write_file(dir.path() / "b" / "y.txt", "");
  write_file(dir.path() / "b" / "c" / "z.txt", "");
  write_file(dir.path() / "d.txt", "");
  using Step = testutil::AlteredFolders::Step;
  // A 32-bit program without large-file support fails a listing with EOVERFLOW.
  const std::string denied = platform::os_error(EACCES).message();
  const std::string overflow = platform::os_error(EOVERFLOW).message();
  // The walk when folder b fails as `b` says: nothing of it but its entry.
  auto around_b = [](Walked b) {
    return Walk{{".", kFolder}, {"a", kFolder}, {"a/x.txt", kFile}, std::move(b), {"d.txt", kFile}};
  };
  struct Case {
    const char* title;
    std::vector<testutil::AlteredFolders::Failure> failures;
    Walk walked;
  };
  const Case cases[] = {
      {"nothing fails",
       {},
       {{".", kFolder},
        {"a", kFolder},
        {"a/x.txt", kFile},
        {"b", kFolder},
        {"b/c", kFolder},
        {"b/c/z.txt", kFile},
        {"b/y.txt", kFile},
        {"d.txt", kFile}}},
      {"a sub-folder cannot be opened",
       {{dir.path() / "b", Step::Open, EACCES}},
       around_b({"b", kFolder, denied})},
      {"a listing breaks off",
       {{dir.path() / "b", Step::List, EOVERFLOW}},
       around_b({"b", kFolder, overflow})},
      {"the root cannot be listed",
       {{dir.path(), Step::List, EOVERFLOW}},
       {{".", kFolder, overflow}}},
      {"the root cannot be opened", {{dir.path(), Step::Open, EACCES}}, {{".", kFolder, denied}}},
  };
  for (const Case& c : cases) {
    testutil::AlteredFolders folders(c.failures);
    EXPECT_EQ(walk(dir.path(), folders), c.walked) << c.title;
  }
}

TEST(DirWalkerTest, MissingRootIsReportedAndEndsTheWalk) {
  EXPECT_EQ(walk(fs::path("no-such-folder-here")),
            (Walk{{".", kFolder, platform::os_error(ENOENT).message()}}));
}

// The Windows forms of these tests are in windows_test.cpp: the first two
// under the same names, the last as WindowsNamesTest (UTF-16 names).
#ifndef _WIN32
TEST(DirWalkerTest, LinksAreReportedAndNeverEntered) {
  TempDir dir;
  write_file(dir.path() / "real" / "inside.txt", "");
  fs::create_directory_symlink("real", dir.path() / "folder-link");
  fs::create_symlink("real/inside.txt", dir.path() / "file-link.txt");
  fs::create_directory_symlink(".", dir.path() / "real" / "loop");

  const Walk entries = walk(dir);
  const Walk links = {{"file-link.txt", EntryType::Link},
                      {"folder-link", EntryType::Link},
                      {"real/loop", EntryType::Link}};
  for (const Walked& link : links) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), link), entries.end()) << link.path;
  }
  EXPECT_EQ(entries.size(), 6u);  // root, real, real/inside.txt and the three links
}

TEST(DirWalkerTest, UnreadableFolderIsReportedAndNotWalked) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder whatever its rights";
  TempDir dir;
  write_file(dir.path() / "closed" / "hidden.txt", "");
  write_file(dir.path() / "open.txt", "");
  fs::permissions(dir.path() / "closed", fs::perms::none);
  const Walk entries = walk(dir);
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  EXPECT_EQ(entries, (Walk{{".", kFolder},
                           {"closed", kFolder, platform::os_error(EACCES).message()},
                           {"open.txt", kFile}}));
}

TEST(DirWalkerTest, NamesEqualButForCaseOrEncodingGoByTheirBytes) {
  // Read as cp1252, "Lohn M\xE4rz" is the text of "Lohn M\u00E4rz" in
  // UTF-8, and "Lohn M\xFCrz" comes after both; names whose text is equal
  // after upper-casing go by their bytes.
  TempDir dir;
  for (const char* name :
       {"Lohn M\xFCrz.txt", "b.txt", "Lohn M\xE4rz.txt", "B.txt", "Lohn M\xC3\xA4rz.txt"}) {
    write_file(dir.path() / name, "");
  }
  EXPECT_EQ(walk(dir), (Walk{{".", kFolder},
                             {"B.txt", kFile},
                             {"b.txt", kFile},
                             {"Lohn M\xC3\xA4rz.txt", kFile},
                             {"Lohn M\xE4rz.txt", kFile},
                             {"Lohn M\xFCrz.txt", kFile}}));
}
#endif

}  // namespace
}  // namespace converter
