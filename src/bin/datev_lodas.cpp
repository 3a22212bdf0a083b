// olvex_converter_datev_lodas: started without arguments in a folder of LODAS
// import files, merges them into one file per advisor and client.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "built_info.hpp"
#include "console_window.hpp"
#include "expected.hpp"
#include "formats/datev_lodas.hpp"
#include "formats/run_report.hpp"
#include "log.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "run_error.hpp"

namespace {

using converter::RunError;
using converter::formats::FormatError;
namespace logging = converter::log;

RunError to_run_error(const FormatError& error) {
  std::vector<std::string> causes;
  if (const converter::IoError* cause = error.cause()) causes.push_back(cause->message());
  return RunError(error.display(), std::move(causes));
}

RunError to_run_error(const logging::StartError& error) {
  std::vector<std::string> causes;
  if (error.cause) causes.push_back(error.cause->message());
  return RunError(error.message, std::move(causes));
}

// The conversion run: read and group every input file, then write the merged
// files, then the summary of what became of every input, also when a merged
// file could not be written.
converter::formats::Outcome convert(converter::formats::FormatConverter& converter) {
  if (auto status = converter.read_files(); status.failed()) return status;
  converter::formats::Outcome written = converter.write_files();
  converter::formats::log_summary(converter.report());
  return written;
}

converter::Status<RunError> run(converter::RunEnd& end, bool window) {
  // The logger locks the folder for this run before anything is read. A
  // window that waits tells of a log.txt not written in its closing block.
  auto logger = logging::initialize_logger(!window);
  if (!logger) {
    if (logger.error().another_run) end.stop = converter::RunEnd::Stop::AnotherRun;
    return to_run_error(logger.error());
  }

  if (logging::enabled(logging::Level::Info)) {
    logging::log(logging::Level::Info, "olvex_converter_datev_lodas",
                 std::string("Starting Olvex DATEV Lodas converter (version ") +
                     built_info::PKG_VERSION + ")");
  }
  converter::formats::Outcome outcome = converter::kSuccess;
  {
    converter::formats::datev_lodas::DatevLodas lodas;
    outcome = convert(lodas);
    converter::tell_window(lodas.report(), end);
  }  // the converter is released before the logger, on every path
  // Every line is logged by now, the summary last.
  if (std::optional<converter::IoError> failure = logger->file_failure()) {
    end.log_error = failure->text();
  }
  end.unlocked = !logger->holds_lock();
  {
    // Releasing the handle writes out every buffered line and closes the log file.
    const logging::LoggerHandle released = std::move(*logger);
  }
  if (outcome.failed()) return to_run_error(outcome.error());
  return converter::kSuccess;
}

// Written without allocating: memory may still be short.
constexpr std::string_view kOutOfMemoryReport = "Error: Not enough memory to finish the run\n";

// Writes the report of an exception that was not expected anywhere, unless
// the window tells it; returns the window's closing text.
std::string report_unexpected(std::string_view what, bool window) {
  const RunError unexpected("Unexpected failure" +
                            (what.empty() ? std::string() : ": " + std::string(what)));
  if (!window) (void)converter::platform::write_stderr(unexpected.report());
  converter::RunEnd end;
  end.stop = converter::RunEnd::Stop::Unexpected;
  end.detail = std::string(what);
  return converter::closing_text(end);
}

// Whether the run's console window waits at the end, with a closing block
// that tells the clerk what the run did: a console window made for this run
// would close with the program, and the statistics and any error report
// with it. Standard error then says nothing the block says.
bool window_waits() {
  try {
    return converter::should_wait_for_enter(converter::platform::console_facts());
  } catch (...) {
    return false;  // without the memory to ask, the window closes as it always did
  }
}

// How a run ended: its exit status, and what the waiting window shows.
struct Ending {
  int exit_status = 1;
  std::string text;
  bool out_of_memory = false;
};

// Tells on standard error, unless the window tells it, how the run that
// gave `status` ended: its error report, or the inputs that could not be
// read. Notes a failure the run did not name in `end`.
void tell_end(const converter::Status<RunError>& status, converter::RunEnd& end, bool window) {
  if (status.failed()) {
    if (end.stop == converter::RunEnd::Stop::None && end.not_written == 0) {
      end.stop = converter::RunEnd::Stop::Other;
      end.detail = status.error().message();
      for (const std::string& cause : status.error().causes()) end.detail += ": " + cause;
    }
    // A report that cannot be written is dropped; the exit status still tells.
    if (!window) (void)converter::platform::write_stderr(status.error().report());
  } else if (end.unreadable > 0 && !window) {
    // Every merged file is written, but these inputs are in none: the run
    // has not done what it was started for.
    (void)converter::platform::write_stderr(std::to_string(end.unreadable) +
                                            (end.unreadable == 1 ? " file" : " files") +
                                            " could not be read; see the summary in log.txt.\n");
  }
}

// Reports an exception that was not expected anywhere (`what`, empty when
// it says nothing) into `ending`; when even that fails, as memory that ran
// out.
void end_unexpectedly(std::string_view what, bool window, Ending& ending) {
  try {
    ending.text = report_unexpected(what, window);
  } catch (...) {
    if (!window) (void)converter::platform::write_stderr("Error: Unexpected failure\n");
    ending.out_of_memory = true;
  }
}

// Runs the conversion and tells how it ended. No exception leaves it: when
// memory runs out outside the handling of one file (which only skips that
// file), the run ends here, after the unwinding has run every destructor on
// its way: the log is written out and closed, temporary merged files are
// removed, and the merged files of earlier runs stay as they were.
Ending run_to_end(bool window) {
  Ending ending;
  try {
    const converter::platform::ConsoleUtf8Guard console;
    converter::RunEnd end;
    const converter::Status<RunError> status = run(end, window);
    tell_end(status, end, window);
    ending.exit_status = converter::succeeded(end) ? 0 : 1;
    if (window) ending.text = converter::closing_text(end);
  } catch (const std::bad_alloc&) {
    if (!window) (void)converter::platform::write_stderr(kOutOfMemoryReport);
    ending.out_of_memory = true;
  } catch (const std::exception& error) {
    end_unexpectedly(error.what(), window, ending);
  } catch (...) {
    end_unexpectedly({}, window, ending);
  }
  return ending;
}

}  // namespace

int main() {
  // Arguments are ignored: everything follows from the working folder.
  converter::platform::prepare_process();
  const bool window = window_waits();
  const Ending ending = run_to_end(window);
  try {
    if (window) {
      converter::platform::wait_for_enter_on_console(
          ending.out_of_memory ? converter::kOutOfMemoryText : std::string_view(ending.text));
    }
  } catch (...) {
    // Without the memory to ask, the window closes as it always did.
  }
  return ending.exit_status;
}
