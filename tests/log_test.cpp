#include "log.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#endif

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "temporary_files.hpp"
#include "test_support.hpp"

namespace converter::log {
namespace {

using converter::testutil::read_file;
using converter::testutil::TempDir;

// tm counts years from 1900 and months from 0, so 10 is November. Day, hour, minute and second
// have one digit each, so the expected lines also prove the zero padding: 7:5:9 must come out as
// 07:05:09.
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
    // A ready-made time keeps the clock out of the comparison. The message must pass through
    // untouched: leading spaces and line breaks stay, and an empty one leaves the stamp with its
    // trailing space.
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
  // taken was read after the first line was formatted, so a fresh look at the clock would now give
  // a later second. Equal lines therefore mean that the time was kept in now.
  std::string second;
  custom_format_simple(second, now, Record{Level::Info, "t", "m"});
  EXPECT_EQ(second, first);
}

// Each test gets its own folder_, so no log.txt is carried from one test to the next. The helpers
// read the file anew at every call, which lets a test compare its contents before and after a
// flush.
class LogFacilityTest : public ::testing::Test {
 protected:
  // The copy to standard output is off here, and tests about that copy switch it on themselves.
  // Level, buffer size and flush interval keep their defaults.
  Settings settings() const {
    Settings s;
    s.folder = folder_.native();
    s.copy_to_stdout = false;
    return s;
  }
  std::string log_file() const { return read_file(folder_.path() / "log.txt"); }
  // The file's lines with their time stamps checked and removed.
  std::string messages() const {
    // Group 1 is the start of the text or the line break before a stamp, and "$1" puts it back so
    // that lines stay apart. Only one space goes with the stamp, so the indentation of "    warn
    // line" survives. A misshapen stamp is not matched, stays in the text and makes the comparison
    // fail.
    static const std::regex stamp(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(log_file(), stamp, "$1");
  }

  TempDir folder_;
};

TEST_F(LogFacilityTest, InfoAndAboveReachTheFileDebugAndTraceDoNot) {
  {
    // The block bounds the life of the handle: the file's full contents and the uninstalled state
    // can be checked only after its release.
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

TEST_F(LogFacilityTest, FileIsLockedAndEmptiedAtStart) {
  testutil::write_file(folder_.path() / "log.txt", "lines of an earlier run\n");
  {
    auto handle = start(settings());
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(log_file(), "");  // emptied before a line is written
    EXPECT_TRUE(handle->holds_lock());
    log(Level::Info, "t", "new run");
    EXPECT_FALSE(handle->file_failure().has_value());
  }
  EXPECT_EQ(messages(), "new run\n");
}

// What the facility says when another run works in the folder.
std::string another_run_message() {
  // Where the platform cannot tell a held lock from a file that is merely open in another program,
  // the message has to name both causes.
  if (platform::lock_held_may_be_any_open()) {
    return "Another run of the tool is working in this folder, or another program holds log.txt "
           "open; start again when that run has finished or log.txt is closed.";
  }
  return "Another run of the tool is working in this folder; start again when it has finished.";
}

TEST_F(LogFacilityTest, StartWhileAnotherHoldsTheLockChangesNothing) {
  // The other run, as its facility holds the file: locked, and with its lines.
  const platform::PathString path = folder_.native("log.txt");
  auto other = platform::OutputFile::lock_and_empty(path, next_temporary_file_name);
  ASSERT_TRUE(testutil::Succeeded(other));
  ASSERT_TRUE(testutil::Succeeded(other->write_all("line of the other run\n")));
  {
    auto handle = start(settings());
    ASSERT_FALSE(handle.has_value());
    EXPECT_TRUE(handle.error().another_run);
    EXPECT_EQ(handle.error().message, another_run_message());
    EXPECT_FALSE(handle.error().cause.has_value());
    EXPECT_FALSE(enabled(Level::Error));  // nothing installed
  }
  EXPECT_EQ(log_file(), "line of the other run\n");
  EXPECT_EQ(testutil::listing(folder_.path()), std::vector<std::string>{"log.txt"});

  other->close();  // the other run has ended
  {
    auto handle = start(settings());
    ASSERT_TRUE(handle.has_value());
    log(Level::Info, "t", "next run");
  }
  EXPECT_EQ(messages(), "next run\n");
}

#ifndef _WIN32
// Keeps every open of `path` for writing out for the object's lifetime, as
// a file of another user is kept from this one: its permission bits, or,
// for root, whom they do not stop, the file system's immutable flag.
class Unwritable {
 public:
  explicit Unwritable(std::filesystem::path path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      std::filesystem::permissions(path_, std::filesystem::perms::owner_read);
      return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      problem_ = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
    } else {
      flags |= FS_IMMUTABLE_FL;
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
        problem_ = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
      } else {
        immutable_ = true;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  ~Unwritable() {
    if (!immutable_) return;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  // Why the file could not be made so; none when it is.
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  std::filesystem::path path_;
  bool immutable_ = false;
  std::optional<std::string> problem_;
};

TEST_F(LogFacilityTest, FileThisRunMayNotWriteIsLockedForReading) {
  // Another clerk's log.txt on a folder both may write: this run leaves it
  // as it is, and keeps other runs out all the same, and another's run
  // keeps it out.
  const platform::PathString path = folder_.native("log.txt");
  const auto held = [](const auto& taken) {
    return !taken.has_value() && platform::is_held_elsewhere(taken.error());
  };
  const std::string earlier = "log of the other clerk's run\n";
  testutil::write_file(folder_.path() / "log.txt", earlier);
  auto others = platform::OutputFile::lock_and_empty(path, next_temporary_file_name);
  ASSERT_TRUE(testutil::Succeeded(others));
  ASSERT_TRUE(testutil::Succeeded(others->write_all(earlier)));
  const Unwritable unwritable(folder_.path() / "log.txt");
  if (unwritable.problem()) {
    GTEST_SKIP() << "cannot keep log.txt from being written here (" << *unwritable.problem() << ")";
  }
  const TempDir streams;
  const testutil::RedirectedStream errors(testutil::RedirectedStream::Stream::Error,
                                          streams.path() / "stderr.txt");
  {
    auto handle = start(settings());
    ASSERT_FALSE(handle.has_value());
    EXPECT_TRUE(handle.error().another_run);
    EXPECT_EQ(handle.error().message, another_run_message());
  }
  EXPECT_EQ(errors.text(), "");  // nothing to say of a file this run never opens
  others->close();               // the other clerk's run has ended
  for (const bool say : {false, true}) {
    Settings s = settings();
    s.say_file_failures = say;
    auto handle = start(s);
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    const std::optional<IoError> failure = handle->file_failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(handle->holds_lock());
    EXPECT_TRUE(held(platform::ReadLock::take(path)));
    EXPECT_EQ(errors.text(), say ? "Log facility: cannot open the log file " +
                                       platform::path_to_utf8_lossy(path) + ": " +
                                       failure->message() + "\n"
                                 : "");
    log(Level::Info, "t", "a line for standard output alone");
  }
  EXPECT_EQ(log_file(), earlier);
}
#endif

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
    // The new file is the one locked: another run opening the name now finds it held.
    auto other =
        platform::OutputFile::lock_and_empty(folder_.native("log.txt"), next_temporary_file_name);
    ASSERT_FALSE(other.has_value());
    EXPECT_TRUE(platform::is_held_elsewhere(other.error())) << other.error().debug();
  }
  EXPECT_EQ(messages(), "new run\n");
  // The old contents live on under the snapshot's name while log.txt has a link count of 1, so the
  // two names no longer share a file. The listing shows that no temporary file is left from the
  // replacement.
  EXPECT_EQ(read_file(folder_.path() / "snapshot-log.txt"), "log of the snapshot\n");
  EXPECT_EQ(std::filesystem::hard_link_count(folder_.path() / "log.txt"), 1u);
  EXPECT_EQ(testutil::listing(folder_.path()),
            (std::vector<std::string>{"log.txt", "snapshot-log.txt"}));
}

TEST_F(LogFacilityTest, BufferIsWrittenOutWhenFullOnFlushAndOnRelease) {
  Settings s = settings();
  // A line is a 19-character stamp, a space, the message and a line break. "short" thus takes 26
  // bytes and fits into 64, while the message of 100 characters makes 121 and does not.
  s.buffer_size = 64;
  s.flush_interval = std::chrono::hours(1);  // only explicit flushes in this test
  auto handle = start(s);
  ASSERT_TRUE(handle.has_value());
  log(Level::Info, "t", "short");
  EXPECT_EQ(log_file(), "");  // buffered
  const std::string long_message(100, 'x');
  log(Level::Info, "t", long_message);  // larger than the buffer: written directly
  // The buffered line has to go out ahead of the long one, or the two would change places in the
  // file.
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
  // Waits up to about five seconds, 500 rounds of 10 ms, but stops at the first contents seen. The
  // handle is still alive and flush is not called, so neither of these can have written the line.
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
  // Lines here run from 29 to 121 bytes, so the buffer fills after a few records and writes caused
  // by a full buffer mix with those of the flusher.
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
      // Six pauses, each longer than the flush interval, give the flusher time to find a partly
      // filled buffer.
      if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_EQ(messages(), expected);
}

TEST_F(LogFacilityTest, UnopenableFileIsSaidOnceAndTheLinesGoToStandardOutput) {
  // A folder where the file should be: opening fails, whatever the rights.
  std::filesystem::create_directory(folder_.path() / "log.txt");
  const TempDir streams;
  const testutil::RedirectedStream output(testutil::RedirectedStream::Stream::Output,
                                          streams.path() / "stdout.txt");
  const testutil::RedirectedStream errors(testutil::RedirectedStream::Stream::Error,
                                          streams.path() / "stderr.txt");
  Settings s = settings();
  s.copy_to_stdout = true;
  auto handle = start(s);
  ASSERT_TRUE(handle.has_value());
  const std::optional<IoError> failure = handle->file_failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(handle->holds_lock());  // nothing there to lock
  const std::string complaint = "Log facility: cannot open the log file " +
                                platform::path_to_utf8_lossy(folder_.native("log.txt")) + ": " +
                                failure->message() + "; the log goes to standard output alone\n";
  EXPECT_EQ(errors.text(), complaint);
  log(Level::Info, "t", "first");
  // Never tried again: a file made now takes no line.
  std::filesystem::remove(folder_.path() / "log.txt");
  log(Level::Info, "t", "second");
  handle->flush();
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "log.txt"));
  EXPECT_EQ(errors.text(), complaint);
  static const std::regex stamp(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_EQ(std::regex_replace(output.text(), stamp, "$1"), "first\nsecond\n");
  EXPECT_EQ(handle->file_failure()->message(), failure->message());
}

TEST_F(LogFacilityTest, StandardOutputThatFailsIsSaidOnceAndTheFileTakesEveryLine) {
  const TempDir streams;
  // Open for reading alone: every write to standard output fails.
  const testutil::RedirectedStream output(testutil::RedirectedStream::Stream::Output,
                                          streams.path() / "stdout.txt", false);
  const testutil::RedirectedStream errors(testutil::RedirectedStream::Stream::Error,
                                          streams.path() / "stderr.txt");
  Settings s = settings();
  s.copy_to_stdout = true;
  {
    auto handle = start(s);
    ASSERT_TRUE(handle.has_value());
    // Several records are needed: with a single one, a complaint repeated for every failed write
    // would go unnoticed.
    for (const char* message : {"one", "two", "three"}) log(Level::Info, "t", message);
    EXPECT_FALSE(handle->file_failure().has_value());
  }
  EXPECT_EQ(messages(), "one\ntwo\nthree\n");
  EXPECT_EQ(output.text(), "");
#ifdef _WIN32
  const int refused = 5;  // ERROR_ACCESS_DENIED
#else
  const int refused = EBADF;
#endif
  EXPECT_EQ(errors.text(),
            "Log facility: cannot write to standard output: " +
                platform::os_error(refused).message() + "; the rest of the log goes to " +
                platform::path_to_utf8_lossy(folder_.native("log.txt")) + " alone\n");
}

// Each case has a block of its own, so that a handle is released before the next case calls start.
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
    // The system's failure travels along as the cause. Its kind is compared, not its text, which
    // differs between systems.
    ASSERT_TRUE(handle.error().cause.has_value());
    EXPECT_EQ(handle.error().cause->kind(), IoErrorKind::NotADirectory);
  }
  {
    auto first = start(settings());
    ASSERT_TRUE(first.has_value());
    // Both starts name the same folder, yet the refusal speaks of the installed logger and not of
    // the locked log.txt.
    auto second = start(settings());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "a logger is already installed");
  }
}

TEST_F(LogFacilityTest, MissingFolderIsCreated) {
  Settings s = settings();
  // Neither "a" nor "b" exists yet, so more than one level has to be created.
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
