// Windows processes: a process object that can be waited for.
#include "platform/handle.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"

#include <string>

namespace converter::platform {

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

bool process_running(std::uint32_t id) {
  const HANDLE opened = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (opened == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  const Handle process(opened);
  // An ended process lives on as an object while handles to it are open.
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::optional<std::string> computer_name() {
  DWORD length = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &length);
  if (length == 0) return std::nullopt;
  std::wstring name(length, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &length)) return std::nullopt;
  name.resize(length);
  return utf8_of(name);
}

void prepare_process() {}

}  // namespace converter::platform
