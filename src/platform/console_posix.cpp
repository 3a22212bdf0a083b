// POSIX terminals take UTF-8 as it is, and no program starts with a console
// window of its own that closes with it.
#include <unistd.h>

#include "platform/console.hpp"
#include "platform/handle.hpp"

namespace converter::platform {

Status<IoError> write_stdout(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }
Status<IoError> write_stderr(std::string_view bytes) { return write_all(STDERR_FILENO, bytes); }

struct ConsoleUtf8Guard::State {};
ConsoleUtf8Guard::ConsoleUtf8Guard() = default;
ConsoleUtf8Guard::~ConsoleUtf8Guard() = default;

ConsoleFacts console_facts() { return {}; }

void wait_for_enter_on_console(std::string_view) {}

}  // namespace converter::platform
