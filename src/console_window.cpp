#include "console_window.hpp"

#include <string_view>

namespace converter {

bool should_wait_for_enter(const platform::ConsoleFacts& facts) {
  return facts.console_processes == 1 && facts.input_is_console && facts.output_is_console &&
         !facts.parent_is_task_scheduler;
}

namespace {

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::string closing_line(const RunEnd& end) {
  // log.txt is another run's: neither it nor an error report has more to say.
  if (end.not_started) return "Failed: " + *end.not_started + " Press Enter to close this window.";
  const bool log_written = !end.log_error.has_value();
  const bool failed = end.not_written > 0 || end.failure.has_value();
  std::string line;
  if (end.not_written > 0) {
    // The first one is the one to act on; the summary names the others.
    line = "Failed: " + end.first_not_written + " could not be written (" +
           end.first_not_written_error + ")";
    if (end.not_written > 1) line += ", and " + std::to_string(end.not_written - 1) + " more";
    line += ".";
  } else if (end.failure) {
    line = "Failed: " + *end.failure + ".";
  } else if (end.unreadable > 0) {
    line = counted(end.unreadable, "file", "files") + " could not be read (see the summary " +
           (log_written ? "in log.txt" : "above") +
           "): close the programs that hold them and start again.";
  } else {
    line = "Done: " +
           (end.written == 0 ? std::string("no merged files")
                             : counted(end.written, "merged file", "merged files")) +
           " written";
    if (end.not_merged > 0) {
      line += ", " + counted(end.not_merged, "file", "files") + " not merged";
      if (log_written) line += " (see the summary in log.txt)";
    }
    line += ".";
    if (log_written && end.not_merged == 0) line += " Details in log.txt.";
  }
  if (failed) {
    line += log_written ? " The error report is above, details in log.txt."
                        : " The error report is above.";
  }
  if (end.also_replaced > 0) {
    line += " " + counted(end.also_replaced, "file was", "files were") +
            " in the last run's merged files too: if those were imported, move these files away "
            "and start again.";
  }
  // log.txt may still hold an earlier run's summary: the clerk is sent to
  // the lines above instead, which standard output put into the window.
  if (!log_written) {
    line += " log.txt could not be written (" + *end.log_error + "); the summary is above.";
  }
  return line + " Press Enter to close this window.";
}

}  // namespace converter
