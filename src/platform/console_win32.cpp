// The Windows console: its code page, who shares it and who started this
// process, and the wait for Enter.
#include "platform/win32.hpp"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.hpp"
#include "platform/handle.hpp"
#include "utf8.hpp"

namespace converter::platform {

namespace {

Status<IoError> write_std(DWORD which, std::string_view bytes) {
  // Started without the stream (a detached or scheduled program), or with a
  // handle that was closed before: nowhere to write, which is no failure.
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return kSuccess;
  Status<IoError> written = write_all(handle, bytes);
  if (written.failed() && written.error().os_code() == static_cast<int>(ERROR_INVALID_HANDLE)) {
    return kSuccess;
  }
  return written;
}

}  // namespace

Status<IoError> write_stdout(std::string_view bytes) { return write_std(STD_OUTPUT_HANDLE, bytes); }
Status<IoError> write_stderr(std::string_view bytes) { return write_std(STD_ERROR_HANDLE, bytes); }

namespace {

// The code page to put back when Ctrl+C or a closed window ends the process
// without running destructors; 0 when there is none.
std::atomic<UINT> g_code_page_to_restore{0};

BOOL WINAPI restore_code_page_on_break(DWORD) {
  const UINT code_page = g_code_page_to_restore.exchange(0);
  if (code_page != 0) ::SetConsoleOutputCP(code_page);
  return FALSE;  // the next handler, in the end the default one, ends the process
}

bool is_console(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

}  // namespace

struct ConsoleUtf8Guard::State {
  UINT previous_code_page;
};

// The console's code page outlives the process, so the earlier one is put
// back on every way out. Standard error counts as well: the error report
// holds the system's texts, umlauts included.
ConsoleUtf8Guard::ConsoleUtf8Guard() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  const UINT current = ::GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8) return;
  state_ = std::make_unique<State>(State{current});
  if (!::SetConsoleOutputCP(CP_UTF8)) {
    state_.reset();
    return;
  }
  g_code_page_to_restore.store(current);
  ::SetConsoleCtrlHandler(restore_code_page_on_break, TRUE);
}

ConsoleUtf8Guard::~ConsoleUtf8Guard() {
  if (!state_) return;
  ::SetConsoleCtrlHandler(restore_code_page_on_break, FALSE);
  g_code_page_to_restore.store(0);
  ::SetConsoleOutputCP(state_->previous_code_page);
}

namespace {

// The executable's name of the process that started this one, as the
// process list shows it; empty when that process is gone or cannot be found.
std::wstring parent_process_name() {
  const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.is_open()) return {};
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  std::vector<std::pair<DWORD, std::wstring>> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
    }
    processes.emplace_back(entry.th32ProcessID, entry.szExeFile);
  }
  if (!found) return {};
  for (const auto& [id, name] : processes) {
    if (id == parent && id != self) return name;
  }
  return {};
}

}  // namespace

ConsoleFacts console_facts() {
  ConsoleFacts facts;
  DWORD first = 0;
  // With room for one, the call still answers how many there are. A console
  // made for this process has this process alone; a command prompt, a batch
  // file or any other console program that started it shares its console.
  facts.console_processes = ::GetConsoleProcessList(&first, 1);
  facts.input_is_console = is_console(STD_INPUT_HANDLE);
  facts.output_is_console = is_console(STD_OUTPUT_HANDLE) && is_console(STD_ERROR_HANDLE);
  // A task the scheduler runs gets a console of its own, as a double-click
  // does: only its parent tells the two apart. Windows 10 starts tasks from
  // the Task Scheduler service's svchost.exe, which starts nothing a user
  // clicks; Windows 7 and 8 from taskeng.exe.
  const std::wstring parent = parent_process_name();
  facts.parent_is_task_scheduler = ::lstrcmpiW(parent.c_str(), L"svchost.exe") == 0 ||
                                   ::lstrcmpiW(parent.c_str(), L"taskeng.exe") == 0;
  return facts;
}

void wait_for_enter_on_console(std::string_view text) {
  const Handle output(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  const Handle input(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  if (!output.is_open() || !input.is_open()) return;
  ::FlushConsoleInputBuffer(input.get());
  // UTF-16 to the console: shown right whatever its code page.
  std::string lines;
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  const std::u16string units = utf8::to_utf16(lines);
  DWORD written = 0;
  ::WriteConsoleW(output.get(), units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
  wchar_t typed[64];
  for (;;) {
    DWORD got = 0;
    if (!::ReadConsoleW(input.get(), typed, static_cast<DWORD>(std::size(typed)), &got, nullptr) ||
        got == 0) {
      return;
    }
    if (std::find_if(typed, typed + got, [](wchar_t c) { return c == L'\r' || c == L'\n'; }) !=
        typed + got) {
      return;
    }
  }
}

}  // namespace converter::platform
