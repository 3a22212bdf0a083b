// The logging facility: every message of the system is a record with a level
// and a target; records of level Info and above become one line each, written
// to log.txt in the working folder and, at the same moment, to standard output.
#pragma once

#include <chrono>  // IWYU pragma: keep (std::chrono::milliseconds)
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"
#include "log_name.hpp"
#include "platform/paths.hpp"

namespace converter::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

struct Record {
  Level level;
  std::string_view target;  // the emitting module, e.g. "converter::formats"
  std::string_view message;
};

// The local time of a record, taken the first time it is asked for, so that
// every destination of one record shows the same time stamp.
class DeferredNow {
 public:
  DeferredNow() = default;
  // A fixed time, for tests.
  explicit DeferredNow(const std::tm& fixed) : time_(fixed) {}
  const std::tm& now();

 private:
  std::optional<std::tm> time_;
};

// Appends the line of `record` to `out`, without line ending: the local time
// as "%Y-%m-%d %H:%M:%S", one space, the message unchanged.
void custom_format_simple(std::string& out, DeferredNow& now, const Record& record);

// Whether records of `level` pass the process-wide maximum level. False when
// no logger is installed.
bool enabled(Level level);

// Logs one record through the installed logger; does nothing when `level` is
// not enabled. The message's control characters are shown escaped
// (escape_controls), so that every record is one line. Never fails: a
// destination that fails (the log file cannot be opened or written, standard
// output is gone) is reported once on standard error, with the system's
// reason and where the log goes on, and takes no more lines; the other
// destination takes them all.
void log(Level level, std::string_view target, std::string_view message);

// Why the facility could not start.
struct StartError {
  std::string message;
  std::optional<IoError> cause;
  // Another run holds the log file's lock: it is working in the same folder
  // (where the platform cannot tell, another program that holds the file
  // open counts as one). `message` then says so, and what to do, in words
  // for the people who run the tool.
  bool another_run = false;
};

// How the facility is configured. initialize_logger() uses the fixed values
// below; tests may point it elsewhere.
struct Settings {
  std::string level = "info";
  platform::PathString folder = platform::path_from_utf8(".");
  std::string base_name{kBaseName};
  std::string suffix{kSuffix};
  std::size_t buffer_size = 8192;
  std::chrono::milliseconds flush_interval{1000};
  bool copy_to_stdout = true;
  // Whether a log file that cannot be opened or written is said on
  // standard error; a run whose window tells it at its end says it there
  // alone (file_failure).
  bool say_file_failures = true;
};

class Facility;

// Owns the installed logger. flush() writes out every buffered line; the
// destructor (release) flushes, stops the background flusher, closes the log
// file and uninstalls the logger.
class LoggerHandle {
 public:
  explicit LoggerHandle(std::unique_ptr<Facility> facility);
  LoggerHandle(LoggerHandle&& other) noexcept;
  LoggerHandle& operator=(LoggerHandle&&) = delete;
  ~LoggerHandle();

  void flush();

  // Writes out every buffered line (as flush), then returns the error that
  // kept lines from the log file (it could not be opened or written); none
  // when every line so far reached it.
  std::optional<IoError> file_failure();

  // Whether the run holds the lock of its folder (see start): false where
  // none could be had, and nothing keeps another run out.
  bool holds_lock();

 private:
  std::unique_ptr<Facility> facility_;
};

// Starts the facility with `settings` and installs it as the process-wide
// logger. Fails when the level text does not parse, the folder cannot be
// created or is not a folder, or a logger is installed already.
//
// The log file is opened at once and locked (platform::OutputFile::
// lock_and_empty), and stays so until the handle is released: one run at a
// time works in a folder. When another holds the lock, start fails with
// `another_run`, and the file is left as it is. Only once the lock is taken
// is the file emptied, or, when it has other names, replaced by a new file.
// A log file that cannot be opened for any other reason (no regular file
// there, no right to write it) is said once on standard error (unless
// settings.say_file_failures is false), and the lines go to standard output
// alone; such a file is locked for reading (platform::ReadLock) where it
// can be, and start fails with `another_run` when another holds that lock
// too. Where no lock can be had at all (no regular file there, a file
// system that keeps none), the facility starts without one (holds_lock).
Expected<LoggerHandle, StartError> start(const Settings& settings);

// Starts the facility with the system's fixed settings: level "info", the
// file log.txt in the working folder, an 8192-byte buffer flushed every
// second; a log file that cannot be opened or written is said on standard
// error when `say_file_failures`.
Expected<LoggerHandle, StartError> initialize_logger(bool say_file_failures = true);

}  // namespace converter::log
