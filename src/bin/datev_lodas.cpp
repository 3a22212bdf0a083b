// olvex_converter_datev_lodas: started without arguments in a folder of LODAS
// import files, merges them into one file per advisor and client.
#include <cstddef>
#include <exception>
#include <new>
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

// What the window of a double-click run says at the end.
struct Counts {
  std::size_t written = 0;      // merged files written
  std::size_t not_written = 0;  // merged files that could not be, and are not up to date
  std::size_t not_merged = 0;   // inputs in no merged file
};

converter::Status<RunError> run(Counts& counts) {
  auto logger = logging::initialize_logger();
  if (!logger) return to_run_error(logger.error());

  if (logging::enabled(logging::Level::Info)) {
    logging::log(logging::Level::Info, "olvex_converter_datev_lodas",
                 std::string("Starting Olvex DATEV Lodas converter (version ") +
                     built_info::PKG_VERSION + ")");
  }
  converter::formats::Outcome outcome = converter::kSuccess;
  {
    converter::formats::datev_lodas::DatevLodas lodas;
    outcome = convert(lodas);
    if (outcome.ok()) logger->flush();
    counts = {converter::formats::written_count(lodas.report()),
              converter::formats::failed_count(lodas.report()), lodas.report().not_merged.size()};
  }  // the converter is released before the logger, on every path
  {
    // Releasing the handle writes out every buffered line and closes the log file.
    const logging::LoggerHandle released = std::move(*logger);
  }
  if (outcome.failed()) return to_run_error(outcome.error());
  return converter::kSuccess;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The line that keeps a console window made for this run open until it is read.
std::string done_line(const Counts& counts) {
  const std::string written = counts.written == 0
                                  ? "no merged files"
                                  : counted(counts.written, "merged file", "merged files");
  if (counts.not_merged == 0) {
    return "Done: " + written + " written. Details in log.txt. Press Enter to close this window.";
  }
  return "Done: " + written + " written, " + counted(counts.not_merged, "file", "files") +
         " not merged (see the summary in log.txt). Press Enter to close this window.";
}

std::string failed_line(std::string_view failure, std::size_t not_written = 0) {
  const std::string stale = not_written == 0
                                ? std::string()
                                : " " + counted(not_written, "merged file is", "merged files are") +
                                      " not up to date (see the summary in log.txt).";
  return "Failed: " + std::string(failure) + "." + stale +
         " The error report is above, details in log.txt. Press Enter to close this window.";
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
  return failed_line(unexpected.message());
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
    Counts counts;
    const converter::Status<RunError> status = run(counts);
    if (status.ok()) {
      exit_status = 0;
      end_line = done_line(counts);
    } else {
      // A report that cannot be written is dropped; the exit status still tells.
      (void)converter::platform::write_stderr(status.error().report());
      end_line = failed_line(status.error().message(), counts.not_written);
    }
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
    // Started by a double-click, the console window would close with the
    // program, and the statistics and any error report with it.
    if (converter::should_wait_for_enter(converter::platform::console_facts())) {
      converter::platform::wait_for_enter_on_console(out_of_memory ? kOutOfMemoryLine
                                                                   : std::string_view(end_line));
    }
  } catch (...) {
    // Without the memory to ask, the window closes as it always did.
  }
  return exit_status;
}
