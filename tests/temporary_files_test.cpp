/*
 * Pins down how temporary files are named and which of them a clean-up may delete. The first test
 * sends names from temporary_file_name back through temporary_file_owner, the second checks the
 * computer tag used in them, and the last fills a folder with a mix of files and runs
 * remove_stale_temporary_files on it. A file is expected to go only when its name parses, its tag
 * is this computer's and its process has ended.
 */
#include "temporary_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "test_support.hpp"

namespace converter {
namespace {

namespace fs = std::filesystem;
using platform::current_process_id;
using platform::path_from_utf8;
using platform::PathString;
using platform::process_running;
using testutil::listing;
using testutil::TempDir;
using testutil::write_file;

TEST(TemporaryFileNameTest, ShortNamesThatTellTheirComputerAndProcess) {
  struct Case {
    std::uint32_t computer;
    std::uint32_t process;
    std::uint64_t number;
    std::string name;
  };
  // The three fields are written in base 36 with lower-case digits and no padding: 35 gives z, 36
  // gives 10, and 46656, which is 36 cubed, gives 1000.
  const Case cases[] = {
      {0, 0, 0, ".olvex-0-0-0.tmp"},
      {1, 35, 36, ".olvex-1-z-10.tmp"},
      {46656, 4194304, 1295, ".olvex-1000-2hwcg-zz.tmp"},  // Linux's largest process id
      {UINT32_MAX, UINT32_MAX, 36 * 36 * 36 * 36 - 1,
       ".olvex-1z141z3-1z141z3-zzzz.tmp"},  // 31 characters
      {7, 1, UINT64_MAX, ".olvex-7-1-3w5e11264sgsf.tmp"},
  };
  for (const Case& c : cases) {
    const PathString name = temporary_file_name(c.computer, c.process, c.number);
    EXPECT_EQ(name, path_from_utf8(c.name));
    // The round trip gives back the computer and the process; the number only keeps names apart
    // and is not part of the owner.
    EXPECT_EQ(temporary_file_owner(name), (TemporaryOwner{c.computer, c.process})) << c.name;
  }
  // With both ids at their largest and a four-digit number the name has 31 characters, against 33
  // for the output name it is compared with.
  EXPECT_LE(temporary_file_name(UINT32_MAX, UINT32_MAX, 36 * 36 * 36 * 36 - 1).size(),
            std::string_view("Zusammenfassung_1234567_00042.txt").size());

  // Near misses must not count as temporary files, since the owner decides about deletion. A field
  // may be a lone 0, but 00 and 01 are refused, so each value has exactly one spelling; a value
  // one above its type's range is refused instead of wrapping to 0.
  for (const char* other :
       {".olvex-1-1-1.tmp.txt", "olvex-1-1-1.tmp", ".olvex-1-1-1.TMP", ".olvex-1-A-1.tmp",
        ".olvex-1--1.tmp", ".olvex-1-1-.tmp", ".olvex-1-1.tmp", ".olvex-1-1-1-1.tmp",
        ".olvex-1-1z141z4-0.tmp", ".olvex-1z141z4-1-0.tmp",  // 2^32
        ".olvex-1-01-0.tmp", ".olvex-01-1-0.tmp", ".olvex-1-1-00.tmp", ".Olvex-1-1-1.tmp",
        "x.olvex-1-1-1.tmp", ".olvex-1-1-1 .tmp", ".olvex-1-1-3w5e11264sgsg.tmp", /* 2^64 */ ""}) {
    EXPECT_EQ(temporary_file_owner(path_from_utf8(other)), std::nullopt) << other;
  }
}

TEST(TemporaryFileNameTest, ComputersAreTaggedByTheirNameWithoutDomainInAnyCase) {
  EXPECT_EQ(computer_tag(""), 2166136261U);  // FNV-1a of nothing
  EXPECT_EQ(computer_tag("a"), 0xe40c292cU);
  EXPECT_EQ(computer_tag("LOHNBUERO-PC"), computer_tag("lohnbuero-pc.kanzlei.local"));
  EXPECT_NE(computer_tag("lohnbuero-pc"), computer_tag("lohnbuero-pc2"));
  // ASSERT leaves the test when there is no tag, so this_computer() is not dereferenced while
  // empty.
  ASSERT_TRUE(this_computer().has_value());
  EXPECT_EQ(*this_computer(), computer_tag(*platform::computer_name()));
}

// The id of a process that has just ended.
std::uint32_t ended_process_id() {
#ifdef _WIN32
  std::wstring program(MAX_PATH, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Never resumed: it runs no code and is ended at once.
  if (!::CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("CreateProcessW: " + platform::last_os_error().message());
  }
  ::TerminateProcess(process.hProcess, 1);
  // TerminateProcess only starts the ending, so the wait is needed before the id counts as that of
  // an ended process. The result is kept until both handles are closed, and only then may the
  // function throw.
  const ::testing::AssertionResult ended = testutil::process_ended(process.hProcess);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  if (!ended) throw std::runtime_error(ended.message());
  return process.dwProcessId;
#else
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the flushing of buffers the child copied from the test
  // process, which could otherwise print output twice.
  if (child == 0) ::_exit(0);
  // Waiting also reaps the child; until then it would remain a zombie that still occupies its
  // process id.
  if (child < 0 || ::waitpid(child, nullptr, 0) != child) throw std::runtime_error("fork");
  return static_cast<std::uint32_t>(child);
#endif
}

TEST(TemporaryFileNameTest, StaleFilesOfEndedProcessesOfThisComputerAreRemovedAndNothingElse) {
  const std::uint32_t ended = ended_process_id();
  // Both are preconditions: the system may hand out an ended id again, and the expectations below
  // would then be wrong.
  ASSERT_FALSE(process_running(ended));
  ASSERT_TRUE(process_running(current_process_id()));
  const std::uint32_t here = this_computer().value_or(0);
  // Unsigned addition wraps, so this differs from the own tag even when that is UINT32_MAX.
  const std::uint32_t elsewhere = here + 1;
  auto name = [](std::uint32_t computer, std::uint32_t process, std::uint64_t number) {
    return fs::path(temporary_file_name(computer, process, number)).string();
  };
  TempDir dir;
  const std::vector<std::string> stale = {name(here, ended, 0), name(here, ended, 77)};
  // The old form lacks the computer field. For .olvex-1-z-5.tmp the search from index 7 finds the
  // dash after the 1, z-5.tmp is left, and the name becomes .olvex-z-5.tmp.
  std::vector<std::string> kept = {
      name(here, current_process_id(), 1),  // this process's own
      name(elsewhere, ended, 4),            // another computer's: its process may run there
      ".olvex-" + name(here, ended, 5).substr(name(here, ended, 5).find('-', 7) + 1),  // old form
      "notes.tmp",
      name(here, ended, 1) + ".txt",
      "Zusammenfassung_1_1.txt",
  };
#ifndef _WIN32
  kept.push_back(name(here, static_cast<std::uint32_t>(::getppid()), 2));  // a running process's
#endif
  for (const std::string& file : stale) write_file(dir.path() / file, "left behind");
  for (const std::string& file : kept) write_file(dir.path() / file, "kept");
  fs::create_directory(dir.path() / name(here, ended, 2));  // a folder of that name stays
  write_file(dir.path() / "sub" / name(here, ended, 3), "not in the folder itself");

  remove_stale_temporary_files(dir.native());
  // Besides the kept files, the two folders must survive. The list is sorted because listing()
  // returns sorted names.
  std::vector<std::string> expected = kept;
  expected.push_back(name(here, ended, 2));
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir.path()), expected);
  EXPECT_EQ(listing(dir.path() / "sub"), std::vector<std::string>{name(here, ended, 3)});
}

}  // namespace
}  // namespace converter
