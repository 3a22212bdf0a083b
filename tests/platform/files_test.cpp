/*
 * Checks whole-file reading, the buffer size computed for a read, the lock on a log file, and the
 * test for a path's existence. Tests that touch the disk work in a TempDir of their own, so they
 * share no state and can run in any order. The lock test depends on its scopes: a lock taken in
 * one block has to be gone before the next step takes the file again.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temporary_files.hpp"
#include "test_support.hpp"

namespace converter::platform {
namespace {

using testutil::read_input;
using testutil::Succeeded;
using testutil::TempDir;
using testutil::write_file;

TEST(ReadFileTest, ReadsWholeFiles) {
  TempDir dir;
  const std::string big(1 << 20, '\xE4');
  write_file(dir.path() / "big.txt", big);
  write_file(dir.path() / "small.txt", "a\r\nb");
  write_file(dir.path() / "empty.txt", "");

  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"big.txt", big}, {"small.txt", "a\r\nb"}, {"empty.txt", ""}}) {
    const auto read = read_input(dir.native(name));
    ASSERT_TRUE(Succeeded(read)) << name;
    EXPECT_EQ(*read, content) << name;
  }

  const auto missing = read_input(dir.native("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(ReadFileTest, SizesBeyondTheAddressSpaceAreNeverCut) {
  constexpr auto kMax = static_cast<std::uint64_t>(PTRDIFF_MAX);
  // Each capacity is the size plus one, and it must not exceed PTRDIFF_MAX: kMax - 1 still fits,
  // kMax gives none. Cut to 32 bits, 2^32 + 15 would become 15 and pass for a tiny file with
  // capacity 16.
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

TEST(ReadLockTest, OneLockWhetherTheFileIsOpenForWritingOrForReading) {
  TempDir dir;
  const PathString path = dir.native("log.txt");
  // Generic because it is given the results of both OutputFile::lock_and_empty and ReadLock::take.
  const auto held = [](const auto& taken) {
    return !taken.has_value() && is_held_elsewhere(taken.error());
  };
  {
    auto writer = OutputFile::lock_and_empty(path, next_temporary_file_name);
    ASSERT_TRUE(Succeeded(writer));
    EXPECT_TRUE(writer->locked());
    EXPECT_TRUE(held(ReadLock::take(path)));
  }
  write_file(dir.path() / "log.txt", "log of the other run\n");
  {
    auto reader = ReadLock::take(path);
    ASSERT_TRUE(Succeeded(reader));
    EXPECT_TRUE(held(OutputFile::lock_and_empty(path, next_temporary_file_name)));
    EXPECT_TRUE(held(ReadLock::take(path)));
    // The refused lock_and_empty must leave the text alone, so the lock has to be won before the
    // file is emptied.
    EXPECT_EQ(testutil::read_file(dir.path() / "log.txt"), "log of the other run\n");
    // `reader` is still in scope here, so the next take succeeds through release() and not through
    // the destructor.
    reader->release();
    EXPECT_TRUE(Succeeded(ReadLock::take(path)));
  }
  EXPECT_TRUE(Succeeded(OutputFile::lock_and_empty(path, next_temporary_file_name)));
  // Nothing to lock: no file there, or a folder.
  const auto missing = ReadLock::take(dir.native("missing.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  ASSERT_TRUE(Succeeded(ensure_folder(dir.native("folder.txt"))));
  const auto folder = ReadLock::take(dir.native("folder.txt"));
  ASSERT_FALSE(folder.has_value());
  // A folder fails too, but callers must be able to tell this from a lock that another holder has.
  EXPECT_FALSE(is_held_elsewhere(folder.error()));
}

TEST(PathExistsTest, AnswersForFilesAndFolders) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "");
  EXPECT_TRUE(path_exists(dir.native("a.txt")));
  EXPECT_TRUE(path_exists(dir.native()));
  EXPECT_FALSE(path_exists(dir.native("b.txt")));
}

}  // namespace
}  // namespace converter::platform
