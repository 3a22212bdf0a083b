#include "platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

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

TEST(ReadFileTest, SizesBeyondTheAddressSpaceAreNeverCut) {
  constexpr auto kMax = static_cast<std::uint64_t>(PTRDIFF_MAX);
  const std::vector<std::pair<std::uint64_t, std::optional<std::size_t>>> cases = {
      {0, 1},
      {15, 16},
      {kMax - 1, static_cast<std::size_t>(kMax)},
      {kMax, std::nullopt},
      {(std::uint64_t{1} << 32) + 15,
       sizeof(std::size_t) == 4 ? std::nullopt
                                : std::optional<std::size_t>((std::size_t{1} << 32) + 16)},
      {UINT64_MAX, std::nullopt},
  };
  for (const auto& [size, capacity] : cases) {
    EXPECT_EQ(read_capacity_for(size), capacity) << "file of " << size << " bytes";
  }
  EXPECT_EQ(file_too_large_for_memory(4294967311u).debug(),
            "Custom { kind: OutOfMemory, error: \"not enough memory to read a file of 4294967311 "
            "bytes\" }");
}

TEST(ReadFileTest, BufferGivesBackOnlyWhatIsAboveTheKeptSize) {
  ReadBuffer buffer;
  ASSERT_NE(buffer.reserve(1000), nullptr);
  buffer.set_size(3);
  buffer.release_above(1000);
  EXPECT_EQ(buffer.capacity(), 1000u);
  EXPECT_EQ(buffer.size(), 3u);
  buffer.release_above(999);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(ConsoleTest, WaitsForEnterOnlyInAConsoleTheShellMadeForThisRunAlone) {
  struct Case {
    const char* title;
    ConsoleFacts facts;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"double-click", {true, 1, true, true}, true},
      {"command prompt", {false, 2, true, true}, false},
      {"cmd /c started by a shortcut", {false, 1, true, true}, false},
      {"Explorer, console shared with another program", {true, 2, true, true}, false},
      {"Explorer, no console", {true, 0, false, false}, false},
      {"Explorer, input redirected", {true, 1, false, true}, false},
      {"Explorer, output redirected", {true, 1, true, false}, false},
      {"task scheduler", {false, 1, false, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_wait_for_enter(c.facts), c.waits) << c.title;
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

// The walk as (path relative to the root, type) pairs, in walk order.
std::vector<std::pair<std::string, EntryType>> walk(const TempDir& dir) {
  std::vector<std::pair<std::string, EntryType>> entries;
  DirWalker walker(dir.native());
  DirEntry entry;
  while (walker.next(entry)) {
    const std::string relative =
        fs::path(entry.path).lexically_relative(dir.path()).generic_string();
    if (!entries.empty()) {
      EXPECT_EQ(fs::path(entry.path).filename().native(), entry.name);
    }
    entries.emplace_back(relative, entry.type);
  }
  return entries;
}

TEST(DirWalkerTest, DepthFirstWithEachFolderBeforeItsContents) {
  TempDir dir;
  write_file(dir.path() / "a" / "b" / "deep.txt", "");
  write_file(dir.path() / "a" / "x.txt", "");
  write_file(dir.path() / "c" / "y.txt", "");
  write_file(dir.path() / "top.txt", "");

  const auto entries = walk(dir);
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("."), EntryType::Folder));  // the root first
  auto position = [&](const std::string& path) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& e) { return e.first == path; });
    EXPECT_NE(found, entries.end()) << path;
    return found - entries.begin();
  };
  // Everything beneath a folder comes right after it, before its next sibling.
  for (const std::string folder : {"a", "a/b", "c"}) {
    const auto start = position(folder);
    std::size_t inside = 0;
    for (const auto& e : entries) inside += e.first.rfind(folder + "/", 0) == 0 ? 1u : 0u;
    for (std::size_t i = 1; i <= inside; ++i) {
      EXPECT_EQ(entries[static_cast<std::size_t>(start) + i].first.rfind(folder + "/", 0), 0u)
          << folder;
    }
  }
  EXPECT_EQ(entries[static_cast<std::size_t>(position("a/b/deep.txt"))].second, EntryType::File);
  EXPECT_EQ(entries[static_cast<std::size_t>(position("c"))].second, EntryType::Folder);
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
#endif

}  // namespace
}  // namespace converter::platform
