// Stands in for the Windows shell in the end-to-end suite: a program named
// explorer.exe that starts the command line it is given the way Explorer
// starts a console program on a double-click. The program's parent is then a
// process named explorer.exe, and it is the only process attached to its
// console: this one lets go of the console while the program is still
// suspended, before it can look. Copied under another name, it stands in
// for another file manager or for the task scheduler. Waits for the program
// and ends with its exit status.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

int main() {
  // The command line after this program's own name (quoted or not).
  const wchar_t* rest = ::GetCommandLineW();
  if (*rest == L'"') {
    ++rest;
    while (*rest != L'\0' && *rest != L'"') ++rest;
    if (*rest == L'"') ++rest;
  } else {
    while (*rest != L'\0' && *rest != L' ' && *rest != L'\t') ++rest;
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;
  std::wstring command(rest);
  if (command.empty()) return 2;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
    return 3;
  }
  ::FreeConsole();
  ::ResumeThread(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
