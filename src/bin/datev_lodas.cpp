// olvex_converter_datev_lodas: started without arguments in a folder of LODAS
// import files, merges them into one file per advisor and client.
#include <cstddef>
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

// What the run's window needs of the report: the counts, and the first
// merged file that could not be written.
void tell_window(const converter::formats::RunReport& report, converter::RunEnd& end) {
  end.written = converter::formats::written_count(report);
  end.not_written = converter::formats::failed_count(report);
  end.not_merged = report.not_merged.size();
  end.unreadable =
      converter::formats::listed_count(report, converter::formats::Listing::Unreadable);
  end.also_replaced = converter::formats::also_replaced_count(report);
  for (const converter::formats::RunReport::Merged& merged : report.merged) {
    if (!merged.failure) continue;
    end.first_not_written = merged.name;
    end.first_not_written_error = merged.failure->text();
    break;
  }
}

converter::Status<RunError> run(converter::RunEnd& end) {
  // The logger locks the folder for this run before anything is read.
  auto logger = logging::initialize_logger();
  if (!logger) {
    if (logger.error().another_run) end.not_started = logger.error().message;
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
    tell_window(lodas.report(), end);
  }  // the converter is released before the logger, on every path
  // Every line is logged by now, the summary last.
  if (std::optional<converter::IoError> failure = logger->file_failure()) {
    end.log_error = failure->text();
  }
  {
    // Releasing the handle writes out every buffered line and closes the log file.
    const logging::LoggerHandle released = std::move(*logger);
  }
  if (outcome.failed()) return to_run_error(outcome.error());
  return converter::kSuccess;
}

// Written without allocating: memory may still be short.
constexpr std::string_view kOutOfMemoryReport = "Error: Not enough memory to finish the run\n";
constexpr std::string_view kOutOfMemoryLine =
    "Failed: not enough memory to finish the run. The error report is above, details in "
    "log.txt. Press Enter to close this window.";

// Writes the report of an exception that was not expected anywhere; returns
// the line for the console window.
std::string report_unexpected(std::string_view what) {
  const RunError unexpected("Unexpected failure" +
                            (what.empty() ? std::string() : ": " + std::string(what)));
  (void)converter::platform::write_stderr(unexpected.report());
  converter::RunEnd end;
  end.failure = unexpected.message();
  return converter::closing_line(end);
}

}  // namespace

int main() {
  // Arguments are ignored: everything follows from the working folder.
  //
  // No exception leaves main. When memory runs out outside the handling of
  // one file (which only skips that file), the run ends here, after the
  // unwinding has run every destructor on its way: the log is written out
  // and closed, temporary merged files are removed, and the merged files of
  // earlier runs stay as they were.
  converter::platform::prepare_process();
  int exit_status = 1;
  std::string end_line;
  bool out_of_memory = false;
  try {
    const converter::platform::ConsoleUtf8Guard console;
    converter::RunEnd end;
    const converter::Status<RunError> status = run(end);
    if (status.ok() && end.unreadable > 0) {
      // Every merged file is written, but these inputs are in none: the run
      // has not done what it was started for.
      (void)converter::platform::write_stderr(std::to_string(end.unreadable) +
                                              (end.unreadable == 1 ? " file" : " files") +
                                              " could not be read; see the summary in log.txt.\n");
    } else if (status.ok()) {
      exit_status = 0;
    } else {
      // A report that cannot be written is dropped; the exit status still tells.
      (void)converter::platform::write_stderr(status.error().report());
      end.failure = status.error().message();
    }
    end_line = converter::closing_line(end);
  } catch (const std::bad_alloc&) {
    (void)converter::platform::write_stderr(kOutOfMemoryReport);
    out_of_memory = true;
  } catch (const std::exception& error) {
    try {
      end_line = report_unexpected(error.what());
    } catch (...) {
      (void)converter::platform::write_stderr("Error: Unexpected failure\n");
    }
  } catch (...) {
    try {
      end_line = report_unexpected({});
    } catch (...) {
      (void)converter::platform::write_stderr("Error: Unexpected failure\n");
    }
  }
  try {
    // A console window made for this run would close with the program, and
    // the statistics and any error report with it.
    if (converter::should_wait_for_enter(converter::platform::console_facts())) {
      converter::platform::wait_for_enter_on_console(out_of_memory ? kOutOfMemoryLine
                                                                   : std::string_view(end_line));
    }
  } catch (...) {
    // Without the memory to ask, the window closes as it always did.
  }
  return exit_status;
}
