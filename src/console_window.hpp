// Whether the console window of a run stays open at its end, and the line it
// then shows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/console.hpp"

namespace converter {

// Whether the run ends by asking for Enter: whenever the console was made
// for this program, whatever started it (Explorer, another file manager, a
// shortcut), and its input and output are that console. Then the window
// would vanish with the program, and with it the statistics and any error
// report. Started from a command prompt or a batch file (which share their
// console), by the task scheduler, or with redirected streams, a run never
// waits: nobody may be there to press Enter, and a scheduled run must never
// hang.
bool should_wait_for_enter(const platform::ConsoleFacts& facts);

// What became of a run, as far as its window tells it.
struct RunEnd {
  std::size_t written = 0;     // merged files written
  std::size_t not_merged = 0;  // inputs in no merged file
  // The merged files that could not be written: how many, the first one's
  // name, and the system's text for its error (without the error's number).
  std::size_t not_written = 0;
  std::string first_not_written;
  std::string first_not_written_error;
  // What else ended the run, as its error report says it; none when nothing did.
  std::optional<std::string> failure;
  // Why log.txt could not be written (the system's text); none when it was.
  std::optional<std::string> log_error;
  // Why the run did not start at all, in a sentence of its own: another run
  // is working in the folder. Nothing was written, log.txt neither.
  std::optional<std::string> not_started;
  // Inputs that could not be read (held by another program, say): the run
  // failed for them, though every merged file was written.
  std::size_t unreadable = 0;
  // Inputs that the merged files this run replaced listed too.
  std::size_t also_replaced = 0;
};

// The one line a waiting window shows, ending in "Press Enter to close this
// window.": what was written, or what failed (the first merged file that
// could not be written and how many more, or else the failure), and where to
// read on: log.txt, or, when log.txt could not be written, the summary above
// in the window; for a run that did not start, why, and nothing else. For
// example
//   Done: 3 merged files written, 2 files not merged (see the summary in log.txt). Press ...
//   Failed: Zusammenfassung_1234567_00042.txt could not be written (Access denied.). The error
//   report is above, details in log.txt. Press ...
//   2 files could not be read (see the summary in log.txt): close the programs that hold them
//   and start again. Press ...
// When inputs were in the merged files this run replaced too, it says so
// before "Press Enter": if those were imported, they must not be again.
//   Failed: Another run of the tool is working in this folder; start again when it has
//   finished. Press ...
std::string closing_line(const RunEnd& end);

}  // namespace converter
