// Stands in for another program that holds a file open for writing in the
// end-to-end suite: an export not yet finished, a program that keeps its file
// open, a .NET program with its default share mode. Started as
// `file_holder FILE READY`, it opens FILE for writing, sharing reading alone
// (creating it when it is missing, and keeping what it holds), makes the file
// READY to say that it holds it, and lets go when its standard input ends.
// Ends with 0, or with 2 when FILE or READY cannot be opened.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr || count != 3) return 2;
  const HANDLE held = ::CreateFileW(arguments[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  const HANDLE ready = ::CreateFileW(arguments[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 2;
  ::CloseHandle(ready);
  char buffer[256];
  DWORD got = 0;
  for (;;) {
    const BOOL read =
        ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
    if (!read || got == 0) break;
  }
  ::CloseHandle(held);
  ::LocalFree(arguments);
  return 0;
}
