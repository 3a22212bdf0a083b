/*
 * Tests the platform helpers against real files in temporary folders: reading into a reused
 * buffer, replacing a file in one step, naming and clearing temporary files, and walking a folder
 * tree. The console decision and the size limits are checked from tables of values, without a real
 * console or a huge file. Local helpers turn a folder or a whole walk into plain lists, so most
 * checks compare one complete expected list and also catch entries too many. What depends on POSIX
 * rights, links, signals or byte names is kept out of the Windows build.
 */
#include "platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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
  // Looks only at the direct entries and includes folders. The iterator gives them in no fixed
  // order, so the sort is what lets callers compare with a written list. It goes by characters:
  // "f10.txt" comes before "f2.txt".
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadFileTest, ReadsWholeFilesIntoAReusedBuffer) {
  TempDir dir;
  // One MiB of a byte that is not valid UTF-8 in such a row, so the content has to come through as
  // plain bytes.
  const std::string big(1 << 20, '\xE4');
  write_file(dir.path() / "big.txt", big);
  write_file(dir.path() / "small.txt", "a\r\nb");
  write_file(dir.path() / "empty.txt", "");

  // The files are read from largest to empty into the same buffer. If an earlier size were kept,
  // the tail of the previous file would show in the next view.
  ReadBuffer buffer;
  ASSERT_TRUE(Succeeded(read_file(dir.native("big.txt"), buffer)));
  EXPECT_EQ(buffer.view(), big);
  ASSERT_TRUE(Succeeded(read_file(dir.native("small.txt"), buffer)));
  // The CR has to survive: a read in text mode on Windows would turn CR LF into LF.
  EXPECT_EQ(buffer.view(), "a\r\nb");
  ASSERT_TRUE(Succeeded(read_file(dir.native("empty.txt"), buffer)));
  EXPECT_EQ(buffer.view(), "");

  const Status<IoError> missing = read_file(dir.native("missing.txt"), buffer);
  ASSERT_TRUE(missing.failed());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

// The capacity is the file size plus one byte, or nothing when that sum would exceed PTRDIFF_MAX.
// The table goes through both sides of the limit: a size of kMax - 1 still gives kMax, a size of
// kMax gives nothing. For UINT64_MAX adding one would wrap to 0, so the limit has to be tested
// without relying on the sum.
TEST(ReadFileTest, SizesBeyondTheAddressSpaceAreNeverCut) {
  constexpr auto kMax = static_cast<std::uint64_t>(PTRDIFF_MAX);
  // The size of 2^32 + 15 is for a 32-bit size_t: cut to 32 bits it would be 15 and give a
  // believable capacity of 16. There the answer has to be nothing, while a 64-bit build gets 2^32
  // + 16.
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
  // 4294967311 is 2^32 + 15 again. If the number were cut to 32 bits, the message would speak of
  // 15 bytes.
  EXPECT_EQ(file_too_large_for_memory(4294967311u).debug(),
            "Custom { kind: OutOfMemory, error: \"not enough memory to read a file of 4294967311 "
            "bytes\" }");
}

TEST(ReadFileTest, BufferGivesBackOnlyWhatIsAboveTheKeptSize) {
  ReadBuffer buffer;
  ASSERT_NE(buffer.reserve(1000), nullptr);
  buffer.set_size(3);
  // The limit is inclusive: a capacity of 1000 is not above 1000, so memory and size both stay.
  buffer.release_above(1000);
  EXPECT_EQ(buffer.capacity(), 1000u);
  EXPECT_EQ(buffer.size(), 3u);
  // One byte over the limit gives back the whole buffer instead of shrinking it to 999, and the
  // size falls to 0 with it, since the content is gone.
  buffer.release_above(999);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(ConsoleTest, WaitsForEnterOnlyInAConsoleTheShellMadeForThisRunAlone) {
  struct Case {
    const char* title;
    // Filled by position in the rows below. Going by the titles, the third value turns false when
    // input is redirected and the fourth when output is.
    ConsoleFacts facts;
    bool waits;
  };
  // Only the first row waits. The shortcut row differs from it in the first value alone, the
  // shared console in the count alone, and the two redirected rows in one stream each, so each
  // condition is shown to be needed by itself.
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

// Writes `content` through a ReplacingFile for `final_path`, all steps.
Status<IoError> replace_with(const PathString& final_path, std::string_view content) {
  // A file that could not be created returns its error as a failed Status. Later failures return
  // the status of their own step, so a caller sees the first error and not a follow-up one.
  auto file = ReplacingFile::create(final_path);
  if (!file) return std::move(file.error());
  if (auto status = file->write_all(content); status.failed()) return status;
  if (auto status = file->finish(); status.failed()) return status;
  if (auto status = file->sync(); status.failed()) return status;
  return file->replace();
}

TEST(ReplacingFileTest, ReplaceTakesTheFinalNameAtOnce) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  auto file = ReplacingFile::create(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(file->write_all("new ")));
  ASSERT_TRUE(Succeeded(file->write_all("content")));
  // No more content follows after finish(). sync() and replace() come after it in this order, so
  // the content is on its way to the disk before the name changes.
  ASSERT_TRUE(Succeeded(file->finish()));
  ASSERT_TRUE(Succeeded(file->sync()));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");  // untouched until replaced
#ifdef __linux__
  // Unnamed until it is put in place: nothing for a killed process to leave.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
#endif
  const fs::path temporary(file->temporary_path());
  EXPECT_EQ(temporary.parent_path(), dir.path());
  // The name is passed in its native form, which is wide on Windows, and here it yields the
  // process id alone.
  EXPECT_EQ(temporary_file_owner(temporary.filename().native()), current_process_id());

  ASSERT_TRUE(Succeeded(file->replace()));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "new content");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, FileGivenUpBeforeReplaceIsRemovedAndTheOldOneKept) {
  // Each round uses a new folder, so a leftover from one stage cannot be mistaken for one from the
  // next.
  for (const int steps : {1, 2, 3}) {  // written; finished; synced
    TempDir dir;
    write_file(dir.path() / "out.txt", "old content");
    {
      auto file = ReplacingFile::create(dir.native("out.txt"));
      ASSERT_TRUE(file.has_value());
      ASSERT_TRUE(Succeeded(file->write_all("half")));
      if (steps >= 2) {
        ASSERT_TRUE(Succeeded(file->finish()));
      }
      if (steps >= 3) {
        ASSERT_TRUE(Succeeded(file->sync()));
      }
    }
    // Checked after the inner block, when the object is gone. The old content shows that giving up
    // never touched the final name.
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content") << steps;
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"}) << steps;
  }
}

TEST(ReplacingFileTest, FinishedFilesWaitAndAreReplacedLater) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "old a");
  std::vector<ReplacingFile> finished;
  for (const char* name : {"a.txt", "b.txt"}) {
    auto file = ReplacingFile::create(dir.native(name));
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(Succeeded(file->write_all(std::string("new ") + name)));
    ASSERT_TRUE(Succeeded(file->finish()));
    // The files outlive the loop by being moved into the vector, and their destructors must act
    // only for the object that still holds the file.
    finished.push_back(std::move(*file));
  }
  // Both files are complete by now, yet finish() alone must not make the new content visible.
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "old a");
  for (ReplacingFile& file : finished) {
    ASSERT_TRUE(Succeeded(file.sync()));
    ASSERT_TRUE(Succeeded(file.replace()));
  }
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "new a.txt");
  EXPECT_EQ(read_file(dir.path() / "b.txt"), "new b.txt");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ReplacingFileTest, FolderAtTheFinalNameFailsAtCreate) {
  TempDir dir;
  fs::create_directory(dir.path() / "out.txt");
  // Creating already fails although only the final name is taken. Otherwise the whole content
  // would be written before the error came up.
  auto file = ReplacingFile::create(dir.native("out.txt"));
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
  auto file = ReplacingFile::create(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(file->write_all("content")));
  ASSERT_TRUE(Succeeded(file->finish()));
  ASSERT_TRUE(Succeeded(file->sync()));
  fs::create_directory(dir.path() / "out.txt");  // taken after the file was begun
  const Status<IoError> error = file->replace();
  ASSERT_TRUE(error.failed());
  // Only the presence of a code is checked, because its value depends on the system.
  EXPECT_TRUE(error.error().os_code().has_value());
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "out.txt"));
}

TEST(ReplacingFileTest, CreateFailsWhereNoFileCanBeMade) {
  TempDir dir;
  const Status<IoError> outcome =
      replace_with(dir.native(fs::path("missing-folder") / "out.txt"), "content");
  // The helper returns the error of create() unchanged, so its kind can be checked here.
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().kind(), IoErrorKind::NotFound);
}

// The Windows form of this test, under the same name, is in windows_test.cpp.
#ifndef _WIN32
TEST(ReplacingFileTest, LinkAtTheFinalNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  write_file(dir.path() / "target.txt", "must stay");
  // The target is relative and is resolved from the link's own folder, so it means the target.txt
  // written above.
  fs::create_symlink("target.txt", dir.path() / "out.txt");
  ASSERT_TRUE(Succeeded(replace_with(dir.native("out.txt"), "merged")));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "merged");
  // This is the file that would have changed if the write had gone through the link.
  EXPECT_EQ(read_file(dir.path() / "target.txt"), "must stay");
}
#endif

// Process and number are written in base 36, digits before lower-case letters: 35 is "z", 36 is
// "10" and 1295, which is 35 * 36 + 35, is "zz". Reading a name back gives only the process, which
// is what decides whether a file is stale.
TEST(TemporaryFileNameTest, ShortNamesThatTellTheirProcess) {
  struct Case {
    std::uint32_t process;
    std::uint64_t number;
    std::string name;
  };
  const Case cases[] = {
      {0, 0, ".olvex-0-0.tmp"},
      {35, 36, ".olvex-z-10.tmp"},
      {4194304, 1295, ".olvex-2hwcg-zz.tmp"},                          // Linux's largest process id
      {UINT32_MAX, 36 * 36 * 36 * 36 - 1, ".olvex-1z141z3-zzzz.tmp"},  // 23 characters
      {1, UINT64_MAX, ".olvex-1-3w5e11264sgsf.tmp"},
  };
  for (const Case& c : cases) {
    const PathString name = temporary_file_name(c.process, c.number);
    EXPECT_EQ(name, path_from_utf8(c.name));
    EXPECT_EQ(temporary_file_owner(name), c.process) << c.name;
  }
  // The longest process id with a four-digit number gives 7 + 7 + 1 + 4 + 4 = 23 characters, just
  // as many as the final name here. A path with room for the one has room for the other.
  EXPECT_LE(temporary_file_name(UINT32_MAX, 36 * 36 * 36 * 36 - 1).size(),
            std::string_view("Zusammenfassung_1_1.txt").size());

  // A name counts only if it is spelled exactly as the writer spells it, because a match may lead
  // to deletion. Upper case, empty or extra parts and leading zeros are turned down. "1z141z4" is
  // one more than UINT32_MAX and would wrap to process 0 in 32 bits.
  for (const char* other :
       {".olvex-1-1.tmp.txt", "olvex-1-1.tmp", ".olvex-1-1.TMP", ".olvex-A-1.tmp", ".olvex--1.tmp",
        ".olvex-1-.tmp", ".olvex-1.tmp", ".olvex-1-1-1.tmp", ".olvex-1z141z4-0.tmp",  // 2^32
        ".olvex-01-0.tmp", ".olvex-1-00.tmp", ".Olvex-1-1.tmp", "x.olvex-1-1.tmp",
        ".olvex-1-1 .tmp", ""}) {
    EXPECT_EQ(temporary_file_owner(path_from_utf8(other)), std::nullopt) << other;
  }
}

// The id of a process that has just ended.
std::uint32_t ended_process_id() {
#ifdef _WIN32
  // Starts the test program itself, the one executable sure to exist here. The returned length
  // leaves out the ending null, so the resize cuts the padding off.
  std::wstring program(MAX_PATH, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  STARTUPINFOW startup{};
  // Windows reads the size of the structure from cb, so it has to be set before the call.
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Never resumed: it runs no code and is ended at once.
  if (!::CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("CreateProcessW: " + last_os_error().message());
  }
  ::TerminateProcess(process.hProcess, 1);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Closing the handles does not change the structure, so the id can still be read. From here on
  // the system may give it to a new process.
  return process.dwProcessId;
#else
  // The child leaves by _exit(), so it runs no exit handlers and does not flush output buffers
  // copied from the parent.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // waitpid() collects the child. Without it the child would remain as a zombie whose id still
  // counts as existing. A failed fork and a failed wait both throw.
  if (child < 0 || ::waitpid(child, nullptr, 0) != child) throw std::runtime_error("fork");
  return static_cast<std::uint32_t>(child);
#endif
}

TEST(TemporaryFileNameTest, StaleFilesOfEndedProcessesAreRemovedAndNothingElse) {
  const std::uint32_t ended = ended_process_id();
  // The rest rests on these two answers: an id that is in use again would keep the stale files,
  // and the test would fail for the wrong reason.
  ASSERT_FALSE(process_running(ended));
  ASSERT_TRUE(process_running(current_process_id()));
  auto name = [](std::uint32_t process, std::uint64_t number) {
    return fs::path(temporary_file_name(process, number)).string();
  };
  TempDir dir;
  // Two different numbers show that only the process part decides.
  const std::vector<std::string> stale = {name(ended, 0), name(ended, 77)};
  // These must stay for different reasons: the owner is running, the name has another form, or
  // something follows the ending although the process is gone.
  std::vector<std::string> kept = {
      name(current_process_id(), 1),  // this process's own
      "notes.tmp",
      name(ended, 1) + ".txt",
      "Zusammenfassung_1_1.txt",
  };
#ifndef _WIN32
  // A second running process shows that the rule is whether the owner runs, and not whether it is
  // this process.
  kept.push_back(name(static_cast<std::uint32_t>(::getppid()), 2));  // a running process's
#endif
  for (const std::string& file : stale) write_file(dir.path() / file, "left behind");
  for (const std::string& file : kept) write_file(dir.path() / file, "kept");
  fs::create_directory(dir.path() / name(ended, 2));  // a folder of that name stays
  // The name is a stale one, but it lies one level down, where the clean-up must not look.
  write_file(dir.path() / "sub" / name(ended, 3), "not in the folder itself");

  remove_stale_temporary_files(dir.native());
  // Built from what was kept plus the two folders, then sorted, because listing() returns its
  // names sorted.
  std::vector<std::string> expected = kept;
  expected.push_back(name(ended, 2));
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir.path()), expected);
  EXPECT_EQ(listing(dir.path() / "sub"), std::vector<std::string>{name(ended, 3)});
}

#ifndef _WIN32
// The permission bits of `path`.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // Follows links and returns 0 if the file cannot be looked up, so a missing file does not match
  // an expected mode such as 0444.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

TEST(ReplacingFileTest, ExistingFileThisProcessMayNotWriteFailsAtCreate) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  fs::permissions(dir.path() / "out.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Exactly what opening it for writing decides: root may, others may not.
  const int opened = ::open((dir.path() / "out.txt").c_str(), O_WRONLY);
  // Taken before close() can change it. The failure of create() is compared with this very code
  // below.
  const int open_error = errno;
  if (opened >= 0) ::close(opened);

  const Status<IoError> outcome = replace_with(dir.native("out.txt"), "new content");
  // Root passes the rights check, so the same test has two right outcomes, and the trial open
  // above picks the one that applies.
  if (opened >= 0) {
    ASSERT_TRUE(Succeeded(outcome));
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "new content");
  } else {
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.error().os_code(), open_error);
    EXPECT_EQ(outcome.error().kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");
  }
  EXPECT_EQ(mode_of(dir.path() / "out.txt"), 0444u);
  // Whether refused or replaced, no temporary file may be left beside out.txt.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFileTest, NewFileTakesOverTheOldFilesPermissionBits) {
  for (const unsigned mode : {0600u, 0640u, 0604u, 0664u, 0755u, 0666u}) {
    TempDir dir;
    write_file(dir.path() / "out.txt", "old");
    ASSERT_EQ(::chmod((dir.path() / "out.txt").c_str(), mode), 0);
    ASSERT_TRUE(Succeeded(replace_with(dir.native("out.txt"), "new")));
    // A new file would normally get its bits from the umask, so equality for modes such as 0666
    // and 0755 shows that they were set on purpose. The mode is printed in octal on failure.
    EXPECT_EQ(mode_of(dir.path() / "out.txt"), mode) << std::oct << mode;
  }
  // Without an old file, what creating one gives.
  TempDir dir;
  // There is no call that only reads the umask: 022 is set for a moment and the old value is
  // restored on the next line.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(Succeeded(replace_with(dir.native("new.txt"), "new")));
  // With a umask of 022 this is 0644.
  EXPECT_EQ(mode_of(dir.path() / "new.txt"), 0666u & ~mask);
}

TEST(ReplacingFileTest, NewFileKeepsTheOldFilesOwnerWhenRootReplacesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  constexpr uid_t kNobody = 65534;
  write_file(dir.path() / "theirs.txt", "old");
  // Group and owner are both changed, since the replacement is made by root and would otherwise
  // belong to root.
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
  // After the fork both processes know the same folder. The child must end without running
  // destructors, as its TempDir would remove the folder that the parent is about to check.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One file finished and waiting, one half written: then the end.
    auto a = ReplacingFile::create(dir.native("a.txt"));
    auto b = ReplacingFile::create(dir.native("b.txt"));
    // Any step that fails skips the signal and leads to exit code 1, so the parent can tell a
    // broken set-up from the intended kill. SIGKILL cannot be caught, so no clean-up code runs.
    if (a && b && a->write_all("new a").ok() && a->finish().ok() && b->write_all("half").ok()) {
      ::raise(SIGKILL);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before it was killed";
  // Neither the finished nor the half-written file has left a name, and b.txt never came to exist.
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
    // The files are held open or waiting together, 60 of them with room for 32, so the limit is
    // reached inside this loop.
    for (int i = 0; i < kFiles; ++i) {
      auto file = ReplacingFile::create(dir.native("f" + std::to_string(i) + ".txt"));
      ASSERT_TRUE(file.has_value()) << i << ": " << file.error().message();
      ASSERT_TRUE(Succeeded(file->write_all("content " + std::to_string(i))));
      ASSERT_TRUE(Succeeded(file->finish()));
      finished.push_back(std::move(*file));
    }
    // Taken while all files are finished and none is replaced: names in the folder now are
    // temporary ones.
    waiting_named = listing(dir.path()).size();
    // This loop still runs under the low limit, so syncing and replacing must also manage without
    // a descriptor for each file at once.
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
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kFiles));
  // The files are looked up by number, because the sorted listing puts "f10.txt" before "f2.txt".
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(read_file(dir.path() / ("f" + std::to_string(i) + ".txt")),
              "content " + std::to_string(i));
  }
}
#endif

// An empty file and a folder both count as existing. dir.native() without a name is the folder
// itself.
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
  // The UTF-8 text comes as char8_t, which does not convert to std::string, so it is copied
  // character by character.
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
  // The same entry is filled again on each call, so the values are copied into the list before the
  // next one. A false return ends the walk and leaves no entry to use.
  while (walker.next(entry)) {
    // Works on the text of the paths alone and follows no links. The root relative to itself
    // becomes ".".
    const std::string relative = generic(fs::path(entry.path).lexically_relative(dir.path()));
    // The first entry is the root, whose name is left unchecked. For the later ones, name has to
    // be the last part of path, and this is checked in every test that walks.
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
  // Files and folders share one order within a folder, so "a/b" comes before "a/x.txt", and
  // top.txt is last although it lies at the top. The files were written in another order.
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
  // An empty folder, so it appears in the walk with nothing after it.
  fs::create_directory(dir.path() / "Zeta");
  write_file(dir.path() / "Korrektur" / "innen.txt", "");
  // Upper-casing matters for "_" (5F): it lies after "Z" (5A) but before "a" (61), so lower-cased
  // names would put _alt.txt first. UTF-16 matters for the last two: D83D is below FF21, while
  // their UTF-8 bytes, F0 and EF, would give the opposite order.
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
  // Not even the root is reported, and a missing folder looks to the caller just like a finished
  // walk.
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
  // Points back to the folder it lies in, so a walker that entered it would go round in circles.
  fs::create_directory_symlink(".", dir.path() / "real" / "loop");

  const auto entries = walk(dir);
  const std::vector<std::pair<std::string, EntryType>> links = {{"file-link.txt", EntryType::Link},
                                                                {"folder-link", EntryType::Link},
                                                                {"real/loop", EntryType::Link}};
  for (const auto& link : links) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), link), entries.end()) << link.first;
  }
  // The count shows that nothing was reported through a link: entering folder-link would add a
  // second inside.txt.
  EXPECT_EQ(entries.size(), 6u);  // root, real, real/inside.txt and the three links
}

TEST(DirWalkerTest, UnreadableFolderIsSkippedWithEverythingBeneathIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder whatever its rights";
  TempDir dir;
  write_file(dir.path() / "closed" / "hidden.txt", "");
  write_file(dir.path() / "open.txt", "");
  // Without any rights the folder can still be seen from its parent, but its contents cannot be
  // listed.
  fs::permissions(dir.path() / "closed", fs::perms::none);
  const auto entries = walk(dir);
  // Given back before the checks, since the temporary folder could not be emptied at the end with
  // a closed folder in it.
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  for (const auto& e : entries) EXPECT_NE(e.first, "closed/hidden.txt");
  EXPECT_EQ(entries.size(), 3u);  // root, closed (dropped later as a folder), open.txt
}

TEST(DirWalkerTest, NamesThatAreNotUtf8AreKeptAsBytes) {
  TempDir dir;
  // The byte E4 announces two more UTF-8 bytes, but "r" follows, so the name is not valid UTF-8.
  write_file(dir.path() / "Lohn M\xE4rz.txt", "x");
  const auto entries = walk(dir);
  ASSERT_EQ(entries.size(), 2u);
  ReadBuffer buffer;
  // The original bytes still open the file. The lossy text below has EF BF BD, which is U+FFFD, in
  // place of E4 and would name another file.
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
  // B.txt and b.txt are equal once upper-cased, so bytes 42 and 62 decide. The valid name has
  // U+00C4 in upper case, below U+FFFD. The two invalid names have the same text, so E4 goes
  // before FC.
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
