// The standard streams and the console window: where the log's copy and the
// error report go, and what tells whether the window was made for this run.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"

namespace converter::platform {

// Writes all of `bytes` to standard output or standard error, unbuffered, in as
// few system calls as the system allows (one, for a line). Returns the error
// of the first failed call. A process started without the stream writes
// nowhere, successfully (see prepare_process).
Status<IoError> write_stdout(std::string_view bytes);
Status<IoError> write_stderr(std::string_view bytes);

// Switches an interactive console to UTF-8 output for the guard's lifetime, so
// that the UTF-8 log lines show correctly; restores the earlier setting on
// destruction. Does nothing where output is not a console or the platform
// needs no switch.
class ConsoleUtf8Guard {
 public:
  ConsoleUtf8Guard();
  ~ConsoleUtf8Guard();
  ConsoleUtf8Guard(const ConsoleUtf8Guard&) = delete;
  ConsoleUtf8Guard& operator=(const ConsoleUtf8Guard&) = delete;

 private:
  struct State;  // what the platform has to put back; none where nothing was switched
  std::unique_ptr<State> state_;
};

// How the process was started, as far as it decides whether the console
// window may close the moment the run ends (see console_window.hpp).
struct ConsoleFacts {
  std::size_t console_processes = 0;      // processes attached to this console; 0: no console
  bool input_is_console = false;          // standard input reads from the console
  bool output_is_console = false;         // standard output and standard error go to it
  bool parent_is_task_scheduler = false;  // started by the task scheduler (see console_win32.cpp)
};

// The facts of this process; all false and 0 where there are no such things.
ConsoleFacts console_facts();

// Writes `text` (UTF-8 lines, each ended by LF) to the console itself, not
// to standard output, so that the log and redirected output stay as they
// are, each line with the console's line break, and returns when Enter has
// been pressed there (or the console's input ends). Keys pressed before are
// dropped: an Enter typed during the run does not close the window unread.
// Does nothing without a console.
void wait_for_enter_on_console(std::string_view text);

}  // namespace converter::platform
