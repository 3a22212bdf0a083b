#include "platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "test_support.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using converter::testutil::read_file;
using converter::testutil::Succeeded;
using converter::testutil::TempDir;
using converter::testutil::write_file;

// The files in `folder` (names only), sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadFileTest, ReadsWholeFilesIntoAReusedBuffer) {
  TempDir dir;
  const std::string big(1 << 20, '\xE4');
  write_file(dir.path() / "big.txt", big);
  write_file(dir.path() / "small.txt", "a\r\nb");
  write_file(dir.path() / "empty.txt", "");

  ReadBuffer buffer;
  ASSERT_TRUE(Succeeded(read_file(dir.native("big.txt"), buffer)));
  EXPECT_EQ(buffer.view(), big);
  ASSERT_TRUE(Succeeded(read_file(dir.native("small.txt"), buffer)));
  EXPECT_EQ(buffer.view(), "a\r\nb");
  ASSERT_TRUE(Succeeded(read_file(dir.native("empty.txt"), buffer)));
  EXPECT_EQ(buffer.view(), "");

  const Status<IoError> missing = read_file(dir.native("missing.txt"), buffer);
  ASSERT_TRUE(missing.failed());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(ReplacingFileTest, CommitReplacesTheFinalNameAtOnce) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  auto file = ReplacingFile::create(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(file->write_all("new ")));
  ASSERT_TRUE(Succeeded(file->write_all("content")));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");  // untouched until commit
  const std::string temporary = fs::path(file->temporary_path()).filename().string();
  EXPECT_EQ(temporary.rfind("out.txt.", 0), 0u) << temporary;
  EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp") << temporary;

  ASSERT_TRUE(Succeeded(file->commit()));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "new content");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, UncommittedFileIsRemovedAndTheOldOneKept) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  {
    auto file = ReplacingFile::create(dir.native("out.txt"));
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(Succeeded(file->write_all("half")));
  }
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, FinishedFilesWaitWithoutAHandleAndAreCommittedLater) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "old a");
  std::vector<ReplacingFile> finished;
  for (const char* name : {"a.txt", "b.txt"}) {
    auto file = ReplacingFile::create(dir.native(name));
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(Succeeded(file->write_all(std::string("new ") + name)));
    ASSERT_TRUE(Succeeded(file->finish()));
    finished.push_back(std::move(*file));
  }
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "old a");
  EXPECT_EQ(listing(dir.path()).size(), 3u);  // a.txt and the two temporary files
  for (ReplacingFile& file : finished) ASSERT_TRUE(Succeeded(file.commit()));
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "new a.txt");
  EXPECT_EQ(read_file(dir.path() / "b.txt"), "new b.txt");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ReplacingFileTest, FolderAtTheFinalNameFailsAtCreate) {
  TempDir dir;
  fs::create_directory(dir.path() / "out.txt");
  auto file = ReplacingFile::create(dir.native("out.txt"));
  ASSERT_FALSE(file.has_value());
#ifdef _WIN32
  EXPECT_EQ(file.error().os_code(), 5);  // what the rename would say
#else
  EXPECT_EQ(file.error().os_code(), EISDIR);
#endif
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, FailedCommitRemovesTheTemporaryFile) {
  TempDir dir;
  auto file = ReplacingFile::create(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(file->write_all("content")));
  ASSERT_TRUE(Succeeded(file->finish()));
  fs::create_directory(dir.path() / "out.txt");  // taken after the file was begun
  const Status<IoError> error = file->commit();
  ASSERT_TRUE(error.failed());
  EXPECT_TRUE(error.error().os_code().has_value());
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "out.txt"));
}

TEST(ReplacingFileTest, CreateFailsWhereNoFileCanBeMade) {
  TempDir dir;
  auto file = ReplacingFile::create(dir.native(fs::path("missing-folder") / "out.txt"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind(), IoErrorKind::NotFound);
}

// The Windows form of this test, under the same name, is in windows_test.cpp.
#ifndef _WIN32
TEST(ReplacingFileTest, LinkAtTheFinalNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  write_file(dir.path() / "target.txt", "must stay");
  fs::create_symlink("target.txt", dir.path() / "out.txt");
  auto file = ReplacingFile::create(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(file->write_all("merged")));
  ASSERT_TRUE(Succeeded(file->commit()));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "merged");
  EXPECT_EQ(read_file(dir.path() / "target.txt"), "must stay");
}
#endif

TEST(PathExistsTest, AnswersForFilesAndFolders) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "");
  EXPECT_TRUE(path_exists(dir.native("a.txt")));
  EXPECT_TRUE(path_exists(dir.native()));
  EXPECT_FALSE(path_exists(dir.native("b.txt")));
}

// `path` with "/" between its parts: its bytes on POSIX, UTF-8 on Windows.
std::string generic(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
#else
  return path.generic_string();
#endif
}

// The walk as (path relative to the root, type) pairs, in walk order.
std::vector<std::pair<std::string, EntryType>> walk(const TempDir& dir) {
  std::vector<std::pair<std::string, EntryType>> entries;
  DirWalker walker(dir.native());
  DirEntry entry;
  while (walker.next(entry)) {
    const std::string relative = generic(fs::path(entry.path).lexically_relative(dir.path()));
    if (!entries.empty()) {
      EXPECT_EQ(fs::path(entry.path).filename().native(), entry.name);
    }
    entries.emplace_back(relative, entry.type);
  }
  return entries;
}

using Walk = std::vector<std::pair<std::string, EntryType>>;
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

TEST(DirWalkerTest, MissingRootGivesAnEmptyWalk) {
  DirWalker walker(path_from_utf8("./no-such-folder-here"));
  DirEntry entry;
  EXPECT_FALSE(walker.next(entry));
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

  const auto entries = walk(dir);
  const std::vector<std::pair<std::string, EntryType>> links = {{"file-link.txt", EntryType::Link},
                                                                {"folder-link", EntryType::Link},
                                                                {"real/loop", EntryType::Link}};
  for (const auto& link : links) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), link), entries.end()) << link.first;
  }
  EXPECT_EQ(entries.size(), 6u);  // root, real, real/inside.txt and the three links
}

TEST(DirWalkerTest, UnreadableFolderIsSkippedWithEverythingBeneathIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder whatever its rights";
  TempDir dir;
  write_file(dir.path() / "closed" / "hidden.txt", "");
  write_file(dir.path() / "open.txt", "");
  fs::permissions(dir.path() / "closed", fs::perms::none);
  const auto entries = walk(dir);
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  for (const auto& e : entries) EXPECT_NE(e.first, "closed/hidden.txt");
  EXPECT_EQ(entries.size(), 3u);  // root, closed (dropped later as a folder), open.txt
}

TEST(DirWalkerTest, NamesThatAreNotUtf8AreKeptAsBytes) {
  TempDir dir;
  write_file(dir.path() / "Lohn M\xE4rz.txt", "x");
  const auto entries = walk(dir);
  ASSERT_EQ(entries.size(), 2u);
  ReadBuffer buffer;
  ASSERT_TRUE(Succeeded(read_file(dir.native("Lohn M\xE4rz.txt"), buffer)));
  EXPECT_EQ(path_to_utf8_lossy("Lohn M\xE4rz.txt"), "Lohn M\xEF\xBF\xBDrz.txt");
}

TEST(DirWalkerTest, NamesEqualButForCaseOrInvalidBytesGoByTheirBytes) {
  // Sorted as text, "Lohn M\xE4rz" (a cp1252 byte, U+FFFD as text) comes
  // after "Lohn M\u00E4rz" in UTF-8; names whose text is equal after
  // upper-casing go by their bytes.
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
}  // namespace converter::platform
