#include "log.hpp"

#include "escape.hpp"

#include <atomic>
#include <mutex>  // IWYU pragma: keep (std::lock_guard)

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "platform/threads.hpp"
#include "temporary_files.hpp"
#include "thread_annotations.hpp"

namespace converter::log {

namespace {

// 0 means no logger installed: nothing is enabled.
std::atomic<int> g_max_level{0};
std::atomic<Facility*> g_installed{nullptr};

std::optional<Level> parse_level(std::string_view text) {
  if (text == "error") return Level::Error;
  if (text == "warn") return Level::Warn;
  if (text == "info") return Level::Info;
  if (text == "debug") return Level::Debug;
  if (text == "trace") return Level::Trace;
  return std::nullopt;
}

// The facility's own complaints go to standard error; if even that fails,
// there is nowhere left to report to. `then` says where the log goes on;
// nothing when it goes nowhere.
void report_problem(std::string_view what, const IoError& error, std::string_view then) {
  std::string line = "Log facility: ";
  line.append(what).append(": ").append(error.message());
  if (!then.empty()) line.append("; ").append(then);
  line.append("\n");
  (void)platform::write_stderr(line);
}

// Why a run does not start, for the people who run the tool.
std::string another_run_message(const std::string& file_name) {
  if (platform::lock_held_may_be_any_open()) {
    return "Another run of the tool is working in this folder, or another program holds " +
           file_name + " open; start again when that run has finished or " + file_name +
           " is closed.";
  }
  return "Another run of the tool is working in this folder; start again when it has finished.";
}

}  // namespace

const std::tm& DeferredNow::now() {
  if (!time_) time_ = platform::local_time(std::time(nullptr));
  return *time_;
}

void custom_format_simple(std::string& out, DeferredNow& now, const Record& record) {
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &now.now());
  out.append(stamp, length).append(1, ' ').append(record.message);
}

// Which destinations still take lines. One that failed takes no more: one
// complaint for one fault, and no line goes to a file that already lacks
// some.
struct Destinations {
  std::atomic<bool> file{false};
  std::atomic<bool> standard_output{false};
};

// The log file behind its write buffer. Every member that changes is guarded
// by mutex_, so that a record's write and the periodic flush never
// interleave.
class FileWriter {
 public:
  FileWriter(platform::PathString path, std::size_t buffer_size, bool say_failures,
             Destinations& destinations)
      : path_(std::move(path)),
        buffer_size_(buffer_size),
        say_failures_(say_failures),
        destinations_(destinations) {
    buffer_.reserve(buffer_size_);
  }

  // Opens the file and takes its lock. Fails with held_elsewhere(), and
  // nothing has changed, when another holds the lock. A file that cannot be
  // opened for any other reason is said once, and no line goes to it; it is
  // locked for reading all the same where it can be.
  Status<IoError> open() {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    auto opened = platform::OutputFile::lock_and_empty(path_, next_temporary_file_name);
    if (!opened) {
      if (platform::is_held_elsewhere(opened.error())) return std::move(opened.error());
      // Another clerk's log.txt, which this one may not write, on a folder
      // both share: the run is kept apart from theirs all the same, or the
      // later of two runs puts its merged files over the other's.
      auto read_lock = platform::ReadLock::take(path_);
      if (read_lock) {
        read_lock_.emplace(std::move(*read_lock));
      } else if (platform::is_held_elsewhere(read_lock.error())) {
        return std::move(read_lock.error());
      }
      fail("cannot open the log file", opened.error(), "the log goes to standard output alone");
      return kSuccess;
    }
    locked_ = opened->locked();
    file_.emplace(std::move(*opened));
    destinations_.file = true;
    return kSuccess;
  }

  // Whether the run holds the lock, by its open of the file or by reading it.
  bool locked() {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    return locked_ || read_lock_.has_value();
  }

  void write(std::string_view line) {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    if (!destinations_.file) return;
    if (buffer_.size() + line.size() > buffer_size_) write_out_buffer();
    if (line.size() > buffer_size_) {
      write_to_file(line);
    } else {
      buffer_.append(line);
    }
  }

  void flush() {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    write_out_buffer();
  }

  // Writes out the buffer and closes the file, which lets go of its lock.
  void close() {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    write_out_buffer();
    file_.reset();
    read_lock_.reset();
  }

  std::optional<IoError> failure() {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    return failure_;
  }

  std::string shown_path() const { return platform::path_to_utf8_lossy(path_); }

 private:
  void write_out_buffer() CONVERTER_REQUIRES(mutex_) {
    if (buffer_.empty()) return;
    write_to_file(buffer_);
    buffer_.clear();
  }

  void write_to_file(std::string_view bytes) CONVERTER_REQUIRES(mutex_) {
    if (!destinations_.file) return;
    if (auto status = file_->write_all(bytes); status.failed()) {
      fail("cannot write to the log file", status.error(),
           "the rest of the log goes to standard output alone");
    }
  }

  // The file takes no more lines; it stays open, and locked, until close().
  void fail(std::string_view what, const IoError& error, std::string_view then)
      CONVERTER_REQUIRES(mutex_) {
    destinations_.file = false;
    buffer_.clear();
    failure_ = error;
    if (!say_failures_) return;
    report_problem(std::string(what) + " " + shown_path(), error,
                   destinations_.standard_output ? then : std::string_view());
  }

  platform::Mutex mutex_;
  platform::PathString path_;
  std::size_t buffer_size_;
  bool say_failures_;
  Destinations& destinations_;
  std::string buffer_ CONVERTER_GUARDED_BY(mutex_);
  std::optional<platform::OutputFile> file_ CONVERTER_GUARDED_BY(mutex_);
  bool locked_ CONVERTER_GUARDED_BY(mutex_) = false;  // file_ holds the lock
  // The lock of a file this run may not write.
  std::optional<platform::ReadLock> read_lock_ CONVERTER_GUARDED_BY(mutex_);
  // The error that kept lines from the file: the file lacks them.
  std::optional<IoError> failure_ CONVERTER_GUARDED_BY(mutex_);
};

class Facility {
 public:
  Facility(platform::PathString file_path, const Settings& settings)
      : file_(std::move(file_path), settings.buffer_size, settings.say_file_failures,
              destinations_),
        flush_interval_(settings.flush_interval) {
    destinations_.standard_output = settings.copy_to_stdout;
  }

  ~Facility() { shut_down(); }

  // Opens the log file; fails as FileWriter::open.
  Status<IoError> open_file() { return file_.open(); }

  void start_flusher() {
    flusher_ = platform::Thread([this] {
      std::unique_lock<platform::Mutex> lock(stop_mutex_);
      while (!stop_) {
        stop_signal_.wait_for(lock, flush_interval_);
        if (stop_) break;
        lock.unlock();
        file_.flush();
        lock.lock();
      }
    });
  }

  void write(const Record& record) {
    DeferredNow now;
    std::string line;
    line.reserve(32 + record.message.size());
    custom_format_simple(line, now, record);
    line.push_back('\n');
    if (destinations_.standard_output) {
      // One write per line: lines of concurrent writers never mix.
      const std::lock_guard<platform::Mutex> lock(stdout_mutex_);
      if (destinations_.standard_output) {
        if (auto status = platform::write_stdout(line); status.failed()) {
          // Gone for good, as a closed pipe is: the file takes the rest.
          destinations_.standard_output = false;
          report_problem("cannot write to standard output", status.error(),
                         destinations_.file
                             ? "the rest of the log goes to " + file_.shown_path() + " alone"
                             : std::string());
        }
      }
    }
    file_.write(line);
  }

  void flush() { file_.flush(); }

  std::optional<IoError> file_failure() { return file_.failure(); }

  bool locked() { return file_.locked(); }

  void shut_down() {
    {
      const std::lock_guard<platform::Mutex> lock(stop_mutex_);
      stop_ = true;
    }
    stop_signal_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    file_.close();
  }

 private:
  Destinations destinations_;
  FileWriter file_;
  std::chrono::milliseconds flush_interval_;
  // Held while a line goes to standard output: one write per line.
  platform::Mutex stdout_mutex_;
  platform::Mutex stop_mutex_;
  platform::ConditionVariable stop_signal_;
  bool stop_ CONVERTER_GUARDED_BY(stop_mutex_) = false;
  platform::Thread flusher_;
};

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void log(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  Facility* facility = g_installed.load(std::memory_order_acquire);
  if (facility == nullptr) return;
  // Messages carry names and texts from files and the file system: one
  // record stays one line, and no terminal sees a control sequence.
  const std::string shown = escape_controls(message);
  facility->write(Record{level, target, shown});
}

LoggerHandle::LoggerHandle(std::unique_ptr<Facility> facility) : facility_(std::move(facility)) {}

LoggerHandle::LoggerHandle(LoggerHandle&& other) noexcept = default;

LoggerHandle::~LoggerHandle() {
  if (!facility_) return;
  g_max_level.store(0, std::memory_order_relaxed);
  g_installed.store(nullptr, std::memory_order_release);
  facility_->shut_down();
}

void LoggerHandle::flush() {
  // Standard output is written unbuffered, one line per write; only the file
  // has a buffer to write out.
  if (facility_) facility_->flush();
}

std::optional<IoError> LoggerHandle::file_failure() {
  if (!facility_) return std::nullopt;
  facility_->flush();
  return facility_->file_failure();
}

bool LoggerHandle::holds_lock() { return facility_ && facility_->locked(); }

Expected<LoggerHandle, StartError> start(const Settings& settings) {
  const std::optional<Level> level = parse_level(settings.level);
  if (!level) {
    return unexpected(StartError{"invalid log level \"" + settings.level + "\"", std::nullopt});
  }
  if (auto status = platform::ensure_folder(settings.folder); status.failed()) {
    return unexpected(
        StartError{"cannot use the log folder " + platform::path_to_utf8_lossy(settings.folder),
                   std::move(status).error()});
  }
  const std::string file_name = settings.base_name + "." + settings.suffix;
  const platform::PathString file_path =
      platform::path_join(settings.folder, platform::path_from_utf8(file_name));
  auto facility = std::make_unique<Facility>(file_path, settings);

  Facility* expected_none = nullptr;
  if (!g_installed.compare_exchange_strong(expected_none, facility.get(),
                                           std::memory_order_acq_rel)) {
    return unexpected(StartError{"a logger is already installed", std::nullopt});
  }
  // Before any line, and so before the run reads anything: a second run
  // stops here, and neither empties the log nor writes a merged file.
  if (facility->open_file().failed()) {
    g_installed.store(nullptr, std::memory_order_release);
    return unexpected(StartError{another_run_message(file_name), std::nullopt, true});
  }
  try {
    facility->start_flusher();
  } catch (const std::system_error& error) {
    g_installed.store(nullptr, std::memory_order_release);
    return unexpected(StartError{
        std::string("cannot start the log flusher thread: ") + error.what(), std::nullopt});
  }
  g_max_level.store(static_cast<int>(*level), std::memory_order_relaxed);
  return LoggerHandle(std::move(facility));
}

Expected<LoggerHandle, StartError> initialize_logger(bool say_file_failures) {
  Settings settings;
  settings.say_file_failures = say_file_failures;
  return start(settings);
}

}  // namespace converter::log
