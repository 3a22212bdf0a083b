// Windows processes: a process object that can be waited for.
#include "platform/handle.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"

namespace converter::platform {

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

bool process_running(std::uint32_t id) {
  const HANDLE opened = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (opened == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const Handle process(opened);
  // An ended process lives on as an object while handles to it are open.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void prepare_process() {}

}  // namespace converter::platform
