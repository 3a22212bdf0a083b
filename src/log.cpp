#include "log.hpp"

#include "escape.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "temporary_files.hpp"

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
// there is nowhere left to report to.
void report_problem(std::string_view what, const IoError& error) {
  std::string line = "Log facility: ";
  line.append(what).append(": ").append(error.message()).append("\n");
  (void)platform::write_stderr(line);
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

// The log file behind its write buffer. Every member is guarded by mutex_, so
// that a record's write and the periodic flush never interleave.
class FileWriter {
 public:
  FileWriter(platform::PathString path, std::size_t buffer_size)
      : path_(std::move(path)), buffer_size_(buffer_size) {
    buffer_.reserve(buffer_size_);
  }

  void write(std::string_view line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) {
      // Opened at the first line, not at start, and tried again for every
      // line while it fails: a file locked for a moment is picked up later.
      auto opened = platform::OutputFile::create_or_empty(path_, next_temporary_file_name);
      if (!opened) {
        report_problem("cannot open the log file " + platform::path_to_utf8_lossy(path_),
                       opened.error());
        if (!failure_) failure_ = opened.error();
        return;
      }
      file_.emplace(std::move(*opened));
    }
    if (buffer_.size() + line.size() > buffer_size_) write_out_buffer();
    if (line.size() > buffer_size_) {
      write_to_file(line);
    } else {
      buffer_.append(line);
    }
  }

  void flush() {
    const std::lock_guard<std::mutex> lock(mutex_);
    write_out_buffer();
  }

  void close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    write_out_buffer();
    file_.reset();
  }

  std::optional<IoError> failure() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  void write_out_buffer() {
    if (buffer_.empty()) return;
    write_to_file(buffer_);
    buffer_.clear();
  }

  void write_to_file(std::string_view bytes) {
    if (!file_) return;
    if (auto status = file_->write_all(bytes); status.failed()) {
      report_problem("cannot write to the log file " + platform::path_to_utf8_lossy(path_),
                     status.error());
      if (!failure_) failure_ = status.error();
    }
  }

  std::mutex mutex_;
  platform::PathString path_;
  std::size_t buffer_size_;
  std::string buffer_;
  std::optional<platform::OutputFile> file_;
  // The first error that kept lines from the file: the file lacks them.
  std::optional<IoError> failure_;
};

class Facility {
 public:
  Facility(platform::PathString file_path, const Settings& settings)
      : file_(std::move(file_path), settings.buffer_size),
        flush_interval_(settings.flush_interval),
        copy_to_stdout_(settings.copy_to_stdout) {}

  ~Facility() { shut_down(); }

  void start_flusher() {
    flusher_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(stop_mutex_);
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
    if (copy_to_stdout_) {
      // One write per line: lines of concurrent writers never mix.
      const std::lock_guard<std::mutex> lock(stdout_mutex_);
      if (auto status = platform::write_stdout(line); status.failed()) {
        report_problem("cannot write to standard output", status.error());
      }
    }
    file_.write(line);
  }

  void flush() { file_.flush(); }

  std::optional<IoError> file_failure() { return file_.failure(); }

  void shut_down() {
    {
      const std::lock_guard<std::mutex> lock(stop_mutex_);
      stop_ = true;
    }
    stop_signal_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    file_.close();
  }

 private:
  FileWriter file_;
  std::chrono::milliseconds flush_interval_;
  bool copy_to_stdout_;
  std::mutex stdout_mutex_;
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;
  std::thread flusher_;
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
  const platform::PathString file_path = platform::path_join(
      settings.folder, platform::path_from_utf8(settings.base_name + "." + settings.suffix));
  auto facility = std::make_unique<Facility>(file_path, settings);

  Facility* expected_none = nullptr;
  if (!g_installed.compare_exchange_strong(expected_none, facility.get(),
                                           std::memory_order_acq_rel)) {
    return unexpected(StartError{"a logger is already installed", std::nullopt});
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

Expected<LoggerHandle, StartError> initialize_logger() { return start(Settings{}); }

}  // namespace converter::log
