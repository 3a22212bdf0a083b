#include "log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "test_support.hpp"

namespace converter::log {
namespace {

using converter::testutil::read_file;
using converter::testutil::TempDir;

std::tm november_third() {
  std::tm time{};
  time.tm_year = 2023 - 1900;
  time.tm_mon = 10;
  time.tm_mday = 3;
  time.tm_hour = 7;
  time.tm_min = 5;
  time.tm_sec = 9;
  return time;
}

TEST(LogFormatTest, LineIsLocalTimeSpaceAndMessage) {
  struct Case {
    std::string_view message;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Reading file lohn.txt", "2023-11-03 07:05:09 Reading file lohn.txt"},
      {"    Found 17 entries", "2023-11-03 07:05:09     Found 17 entries"},
      {"two\nlines", "2023-11-03 07:05:09 two\nlines"},
      {"", "2023-11-03 07:05:09 "},
  };
  for (const Case& c : cases) {
    DeferredNow now(november_third());
    std::string line;
    custom_format_simple(line, now, Record{Level::Info, "converter::formats", c.message});
    EXPECT_EQ(line, c.expected);
  }
}

TEST(LogFormatTest, OneRecordKeepsOneTimeStampForEveryDestination) {
  DeferredNow now;
  std::string first;
  custom_format_simple(first, now, Record{Level::Info, "t", "m"});
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} m)")))
      << first;
  // Wait until the clock has moved on to the next second: the second line of
  // the same record must still carry the first line's time stamp.
  const std::time_t taken = std::time(nullptr);
  while (std::time(nullptr) == taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string second;
  custom_format_simple(second, now, Record{Level::Info, "t", "m"});
  EXPECT_EQ(second, first);
}

class LogFacilityTest : public ::testing::Test {
 protected:
  Settings settings() const {
    Settings s;
    s.folder = folder_.native();
    s.copy_to_stdout = false;
    return s;
  }
  std::string log_file() const { return read_file(folder_.path() / "log.txt"); }
  // The file's lines with their time stamps checked and removed.
  std::string messages() const {
    static const std::regex stamp(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(log_file(), stamp, "$1");
  }

  TempDir folder_;
};

TEST_F(LogFacilityTest, InfoAndAboveReachTheFileDebugAndTraceDoNot) {
  {
    auto handle = start(settings());
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    EXPECT_TRUE(enabled(Level::Info));
    EXPECT_FALSE(enabled(Level::Debug));
    log(Level::Error, "t", "error line");
    log(Level::Warn, "t", "    warn line");
    log(Level::Info, "t", "info line");
    log(Level::Debug, "t", "debug line");
    log(Level::Trace, "t", "trace line");
  }
  EXPECT_EQ(messages(), "error line\n    warn line\ninfo line\n");
  EXPECT_FALSE(enabled(Level::Error));  // released: nothing is installed
}

TEST_F(LogFacilityTest, FileIsOpenedAtTheFirstLineAndTruncated) {
  testutil::write_file(folder_.path() / "log.txt", "lines of an earlier run\n");
  {
    auto handle = start(settings());
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(log_file(), "lines of an earlier run\n");  // not emptied before a line is written
    log(Level::Info, "t", "new run");
    EXPECT_FALSE(handle->file_failure().has_value());
  }
  EXPECT_EQ(messages(), "new run\n");
}

TEST_F(LogFacilityTest, FileWithOtherNamesIsReplacedNeverWrittenThrough) {
  // A snapshot made with hard links (cp -al, rsync --link-dest) shares the
  // file with the folder: emptying it would empty the snapshot's copy too.
  testutil::write_file(folder_.path() / "snapshot-log.txt", "log of the snapshot\n");
  std::filesystem::create_hard_link(folder_.path() / "snapshot-log.txt",
                                    folder_.path() / "log.txt");
  {
    auto handle = start(settings());
    ASSERT_TRUE(handle.has_value());
    log(Level::Info, "t", "new run");
  }
  EXPECT_EQ(messages(), "new run\n");
  EXPECT_EQ(read_file(folder_.path() / "snapshot-log.txt"), "log of the snapshot\n");
  EXPECT_EQ(std::filesystem::hard_link_count(folder_.path() / "log.txt"), 1u);
  EXPECT_EQ(testutil::listing(folder_.path()),
            (std::vector<std::string>{"log.txt", "snapshot-log.txt"}));
}

TEST_F(LogFacilityTest, BufferIsWrittenOutWhenFullOnFlushAndOnRelease) {
  Settings s = settings();
  s.buffer_size = 64;
  s.flush_interval = std::chrono::hours(1);  // only explicit flushes in this test
  auto handle = start(s);
  ASSERT_TRUE(handle.has_value());
  log(Level::Info, "t", "short");
  EXPECT_EQ(log_file(), "");  // buffered
  const std::string long_message(100, 'x');
  log(Level::Info, "t", long_message);  // larger than the buffer: written directly
  EXPECT_EQ(messages(), "short\n" + long_message + "\n");
  log(Level::Info, "t", "after");
  handle->flush();
  EXPECT_EQ(messages(), "short\n" + long_message + "\nafter\n");
}

TEST_F(LogFacilityTest, BackgroundFlusherWritesBufferedLines) {
  Settings s = settings();
  s.flush_interval = std::chrono::milliseconds(10);
  auto handle = start(s);
  ASSERT_TRUE(handle.has_value());
  log(Level::Info, "t", "flushed in the background");
  for (int i = 0; i < 500 && log_file().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(messages(), "flushed in the background\n");
}

// The flusher wakes every millisecond while records arrive, so writes and
// flushes meet often (and the ThreadSanitizer build sees them meet): no line
// is lost, doubled, cut or reordered.
TEST_F(LogFacilityTest, RecordsWrittenWhileTheFlusherRunsArriveWholeAndInOrder) {
  Settings s = settings();
  s.buffer_size = 256;
  s.flush_interval = std::chrono::milliseconds(1);
  std::string expected;
  {
    auto handle = start(s);
    ASSERT_TRUE(handle.has_value());
    for (std::size_t i = 0; i < 3000; ++i) {
      const std::string message = "record " + std::to_string(i) + std::string(i % 90, '.');
      log(Level::Info, "t", message);
      expected += message + "\n";
      if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_EQ(messages(), expected);
}

TEST_F(LogFacilityTest, UnopenableFileIsRetriedAtEveryRecord) {
  // A folder where the file should be: opening fails, whatever the rights.
  std::filesystem::create_directory(folder_.path() / "log.txt");
  auto handle = start(settings());
  ASSERT_TRUE(handle.has_value());
  EXPECT_FALSE(handle->file_failure().has_value());  // nothing tried yet
  log(Level::Info, "t", "lost for the file");
  const std::optional<IoError> failure = handle->file_failure();
  ASSERT_TRUE(failure.has_value());
  std::filesystem::remove(folder_.path() / "log.txt");
  log(Level::Info, "t", "written");
  // Written out by the question; the file lacks the first line, so the first
  // failure is still the answer.
  const std::optional<IoError> after = handle->file_failure();
  EXPECT_EQ(messages(), "written\n");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->message(), failure->message());
}

TEST_F(LogFacilityTest, StartFailures) {
  {
    Settings s = settings();
    s.level = "loud";
    auto handle = start(s);
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error().message, "invalid log level \"loud\"");
  }
  {
    testutil::write_file(folder_.path() / "plain-file", "");
    Settings s = settings();
    s.folder = folder_.native("plain-file");
    auto handle = start(s);
    ASSERT_FALSE(handle.has_value());
    ASSERT_TRUE(handle.error().cause.has_value());
    EXPECT_EQ(handle.error().cause->kind(), IoErrorKind::NotADirectory);
  }
  {
    auto first = start(settings());
    ASSERT_TRUE(first.has_value());
    auto second = start(settings());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "a logger is already installed");
  }
}

TEST_F(LogFacilityTest, MissingFolderIsCreated) {
  Settings s = settings();
  s.folder = folder_.native(std::filesystem::path("a") / "b");
  {
    auto handle = start(s);
    ASSERT_TRUE(handle.has_value());
    log(Level::Info, "t", "deep");
  }
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "a" / "b" / "log.txt"));
}

}  // namespace
}  // namespace converter::log
