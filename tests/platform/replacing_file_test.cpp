/*
 * Exercises writing a file out of sight and then putting it at its final name in one step. The
 * order is create, one or more calls of write_all, finish, sync and replace. Until replace the old
 * file has to read unchanged, and an object dropped earlier has to leave nothing behind. The tests
 * read contents back and list the folder, where a leftover temporary file would show as an extra
 * name. The POSIX tests add links, permission bits, ownership, a killed process and a low limit on
 * open files.
 */
#include "platform/replacing_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include "platform/process.hpp"
#include "temporary_files.hpp"
#include "test_support.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using testutil::listing;
using testutil::read_file;
using testutil::replacing;
using testutil::Succeeded;
using testutil::TempDir;
using testutil::write_file;

// Writes `content` through a ReplacingFile for `final_path`, all steps.
Status<IoError> replace_with(const PathString& final_path, std::string_view content) {
  // The first step that fails ends the chain and its error is returned. The file object is
  // destroyed on that return, so a failure half way also goes through its clean-up.
  auto file = replacing(final_path);
  if (!file) return std::move(file.error());
  if (auto status = file->write_all(content); status.failed()) return status;
  if (auto status = file->finish(); status.failed()) return status;
  if (auto status = file->sync(); status.failed()) return status;
  return file->replace();
}

TEST(ReplacingFileTest, ReplaceTakesTheFinalNameAtOnce) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  auto file = replacing(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  // Two writes show that the second one appends: the result has to be "new content" and not just
  // "content".
  ASSERT_TRUE(Succeeded(file->write_all("new ")));
  ASSERT_TRUE(Succeeded(file->write_all("content")));
  ASSERT_TRUE(Succeeded(file->finish()));
  ASSERT_TRUE(Succeeded(file->sync()));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");  // untouched until replaced
#ifdef __linux__
  // Unnamed until it is put in place: nothing for a killed process to leave.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
#endif
  // The path is only compared here, not opened, because on Linux nothing exists under that name
  // yet. It has to lie in the folder of the final file, since a rename is a single step only
  // within one file system.
  const fs::path temporary(file->temporary_path());
  EXPECT_EQ(temporary.parent_path(), dir.path());
  // The owner is read from the name alone: computer and process id. If this_computer() has no
  // value, 0 is expected in its place.
  EXPECT_EQ(temporary_file_owner(temporary.filename().native()),
            (TemporaryOwner{this_computer().value_or(0), current_process_id()}));

  ASSERT_TRUE(Succeeded(file->replace()));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "new content");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, FileGivenUpBeforeReplaceIsRemovedAndTheOldOneKept) {
  for (const int steps : {1, 2, 3}) {  // written; finished; synced
    TempDir dir;
    write_file(dir.path() / "out.txt", "old content");
    {
      // The inner block ends the life of the object before the folder is checked, so its
      // destructor has already run without a replace().
      auto file = replacing(dir.native("out.txt"));
      ASSERT_TRUE(file.has_value());
      ASSERT_TRUE(Succeeded(file->write_all("half")));
      // The steps add up: with 3, both finish() and sync() have run before the file is given up.
      if (steps >= 2) {
        ASSERT_TRUE(Succeeded(file->finish()));
      }
      if (steps >= 3) {
        ASSERT_TRUE(Succeeded(file->sync()));
      }
    }
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content") << steps;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"}) << steps;
  }
}

TEST(ReplacingFileTest, FinishedFilesWaitAndAreReplacedLater) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "old a");
  std::vector<ReplacingFile> finished;
  for (const char* name : {"a.txt", "b.txt"}) {
    auto file = replacing(dir.native(name));
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(Succeeded(file->write_all(std::string("new ") + name)));
    ASSERT_TRUE(Succeeded(file->finish()));
    // A growing vector moves the objects it already holds, so a moved-from ReplacingFile must not
    // remove the temporary file that its successor now looks after.
    finished.push_back(std::move(*file));
  }
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "old a");
  for (ReplacingFile& file : finished) {
    ASSERT_TRUE(Succeeded(file.sync()));
    ASSERT_TRUE(Succeeded(file.replace()));
  }
  // a.txt had an old file and b.txt had none, so the delayed replace is covered for both
  // situations.
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "new a.txt");
  EXPECT_EQ(read_file(dir.path() / "b.txt"), "new b.txt");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ReplacingFileTest, FolderAtTheFinalNameFailsAtCreate) {
  TempDir dir;
  fs::create_directory(dir.path() / "out.txt");
  // The folder has to be noticed here, before any content is written, and not first when replace()
  // fails.
  auto file = replacing(dir.native("out.txt"));
  ASSERT_FALSE(file.has_value());
#ifdef _WIN32
  EXPECT_EQ(file.error().os_code(), 5);  // what opening it for writing would say
#else
  EXPECT_EQ(file.error().os_code(), EISDIR);
#endif
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, FailedReplaceRemovesTheTemporaryFile) {
  TempDir dir;
  auto file = replacing(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(file->write_all("content")));
  ASSERT_TRUE(Succeeded(file->finish()));
  ASSERT_TRUE(Succeeded(file->sync()));
  // The name was free at create, so this leaves replace() as the step that has to run into the
  // folder.
  fs::create_directory(dir.path() / "out.txt");  // taken after the file was begun
  const Status<IoError> error = file->replace();
  ASSERT_TRUE(error.failed());
  EXPECT_TRUE(error.error().os_code().has_value());
  // The object is still alive at this point, so the failed replace() itself has to clean up and
  // not the destructor. The one name left is the folder.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "out.txt"));
}

TEST(ReplacingFileTest, CreateFailsWhereNoFileCanBeMade) {
  TempDir dir;
  // The parent folder does not exist and is not made on the way: the outcome is NotFound.
  const Status<IoError> outcome =
      replace_with(dir.native(fs::path("missing-folder") / "out.txt"), "content");
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().kind(), IoErrorKind::NotFound);
}

// The Windows form of this test, under the same name, is in windows_test.cpp.
#ifndef _WIN32
TEST(ReplacingFileTest, LinkAtTheFinalNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  write_file(dir.path() / "target.txt", "must stay");
  fs::create_symlink("target.txt", dir.path() / "out.txt");
  ASSERT_TRUE(Succeeded(replace_with(dir.native("out.txt"), "merged")));
  // Reading out.txt would give "merged" even if the link had been followed. Only this check and
  // the unchanged target tell the two apart.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "merged");
  EXPECT_EQ(read_file(dir.path() / "target.txt"), "must stay");
}
#endif

#ifndef _WIN32
// The permission bits of `path`.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644. A failed stat gives 0.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

TEST(ReplacingFileTest, ExistingFileThisProcessMayNotWriteFailsAtCreate) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  fs::permissions(dir.path() / "out.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Exactly what opening it for writing decides: root may, others may not.
  const int opened = ::open((dir.path() / "out.txt").c_str(), O_WRONLY);
  // Saved at once, because close() and later calls may overwrite errno. It has a meaning only when
  // open() failed.
  const int open_error = errno;
  if (opened >= 0) ::close(opened);

  const Status<IoError> outcome = replace_with(dir.native("out.txt"), "new content");
  if (opened >= 0) {
    ASSERT_TRUE(Succeeded(outcome));
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "new content");
  } else {
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().os_code(), open_error);
    EXPECT_EQ(outcome.error().kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");
  }
  // 0444 is right in both branches: either the old file was left alone, or the new one took over
  // its bits.
  EXPECT_EQ(mode_of(dir.path() / "out.txt"), 0444u);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, NewFileTakesOverTheOldFilesPermissionBits) {
  // Some of these modes cannot come from a plain create. Under a umask of 022 that would give 0644
  // for 0664 and 0666, and no execute bits for 0755.
  for (const unsigned mode : {0600u, 0640u, 0604u, 0664u, 0755u, 0666u}) {
    TempDir dir;
    write_file(dir.path() / "out.txt", "old");
    ASSERT_EQ(::chmod((dir.path() / "out.txt").c_str(), mode), 0);
    ASSERT_TRUE(Succeeded(replace_with(dir.native("out.txt"), "new")));
    EXPECT_EQ(mode_of(dir.path() / "out.txt"), mode) << std::oct << mode;
  }
  // Without an old file, what creating one gives.
  TempDir dir;
  // The umask can be read only by setting it, so the second call puts the old value back. It
  // belongs to the whole process, not to one thread.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(Succeeded(replace_with(dir.native("new.txt"), "new")));
  EXPECT_EQ(mode_of(dir.path() / "new.txt"), 0666u & ~mask);
}

TEST(ReplacingFileTest, NewFileKeepsTheOldFilesOwnerWhenRootReplacesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  // The test needs an id other than root's 0. chown() takes the bare number, so no such user has
  // to exist.
  constexpr uid_t kNobody = 65534;
  write_file(dir.path() / "theirs.txt", "old");
  ASSERT_EQ(::chown((dir.path() / "theirs.txt").c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(Succeeded(replace_with(dir.native("theirs.txt"), "new")));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "theirs.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
}

TEST(ReplacingFileTest, KilledProcessLeavesNoTemporaryFile) {
#ifndef __linux__
  GTEST_SKIP() << "only Linux makes files without a name";
#endif
  TempDir dir;
  write_file(dir.path() / "a.txt", "old a");
  // The child has its own copy of dir. It must not return from the test, or that copy would delete
  // the parent's folder, so it ends by a signal or by _exit(), neither of which runs destructors.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One file finished and waiting, one half written: then the end.
    auto a = replacing(dir.native("a.txt"));
    auto b = replacing(dir.native("b.txt"));
    if (a && b && a->write_all("new a").ok() && a->finish().ok() && b->write_all("half").ok()) {
      ::raise(SIGKILL);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The signal is raised only if all steps before it worked. Otherwise the child leaves with code
  // 1 and this check fails, so the listing below is not taken for a success.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before it was killed";
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "old a");
}

TEST(ReplacingFileTest, FinishedFilesBeyondTheDescriptorLimitWaitUnderTheirNames) {
  TempDir dir;
  constexpr int kFiles = 60;
  std::vector<ReplacingFile> finished;
  std::size_t waiting_named = 0;
  {
    // 64 are kept for the rest of the process, 32 for the files.
    const testutil::DescriptorLimit limit(96);
    // 60 files against room for 32: finish() cannot keep them all open, so some have to wait
    // closed.
    for (int i = 0; i < kFiles; ++i) {
      auto file = replacing(dir.native("f" + std::to_string(i) + ".txt"));
      ASSERT_TRUE(file.has_value()) << i << ": " << file.error().message();
      ASSERT_TRUE(Succeeded(file->write_all("content " + std::to_string(i))));
      ASSERT_TRUE(Succeeded(file->finish()));
      finished.push_back(std::move(*file));
    }
    // Counted before the first replace(), so what is listed are the temporary files that already
    // have a name.
    waiting_named = listing(dir.path()).size();
    for (ReplacingFile& file : finished) {
      ASSERT_TRUE(Succeeded(file.sync()));
      ASSERT_TRUE(Succeeded(file.replace()));
    }
  }
#ifdef __linux__
  EXPECT_GT(waiting_named, 0u);                                // beyond the limit: named and closed
  EXPECT_LT(waiting_named, static_cast<std::size_t>(kFiles));  // within it: unnamed and open
#endif
  const std::vector<std::string> names = listing(dir.path());
  // The count also rules out leftovers: a temporary file that stayed would make it 61.
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(read_file(dir.path() / ("f" + std::to_string(i) + ".txt")),
              "content " + std::to_string(i));
  }
}
#endif

}  // namespace
}  // namespace converter::platform
