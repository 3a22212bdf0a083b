#include "console_window.hpp"

namespace converter {

bool should_wait_for_enter(const platform::ConsoleFacts& facts) {
  return facts.parent_is_explorer && facts.console_processes == 1 && facts.input_is_console &&
         facts.output_is_console;
}

}  // namespace converter
