#include "folder_links.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"
// After windows.h, which it needs.
#include <winioctl.h>

#include <cstring>
#include <utility>

#include "platform/handle.hpp"
#include "platform/os_error.hpp"
#endif

namespace converter::testutil {

namespace fs = std::filesystem;

#ifndef _WIN32

FolderLinks::~FolderLinks() {
  std::error_code ignored;
  for (const fs::path& link : links_) fs::remove(link, ignored);
}

std::optional<std::string> FolderLinks::make(const fs::path& link, const fs::path& target) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  if (error) return error.message();
  links_.push_back(link);
  return std::nullopt;
}

#else

namespace {

std::string last_error_text() { return platform::last_os_error().message(); }

// Makes `link` a junction to the folder `target`; returns why not when the
// system cannot.
std::optional<std::string> make_junction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return "CreateDirectoryW: " + last_error_text();
  platform::Handle folder(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
  if (!folder.is_open()) {
    const std::string problem = "CreateFileW: " + last_error_text();
    ::RemoveDirectoryW(link.c_str());
    return problem;
  }

  // The mount point layout: tag, data length, reserved, then four offsets
  // and lengths (bytes) into the two NUL-terminated names that follow.
  const std::wstring print = fs::absolute(target).native();
  const std::wstring substitute = L"\\??\\" + print;
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> buffer(16 + names, '\0');
  auto put = [&](std::size_t at, auto value) {
    std::memcpy(buffer.data() + at, &value, sizeof value);
  };
  put(0, DWORD{IO_REPARSE_TAG_MOUNT_POINT});
  put(4, static_cast<WORD>(8 + names));
  put(8, WORD{0});
  put(10, static_cast<WORD>(substitute.size() * sizeof(wchar_t)));
  put(12, static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)));
  put(14, static_cast<WORD>(print.size() * sizeof(wchar_t)));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  if (!::DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                         static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    const std::string problem = "FSCTL_SET_REPARSE_POINT: " + last_error_text();
    folder.reset();
    ::RemoveDirectoryW(link.c_str());
    return problem;
  }
  return std::nullopt;
}

// The Unix path Wine keeps `path` at; empty when there is none.
std::wstring unix_path_of(const fs::path& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* unix_path = convert(fs::absolute(path).c_str());
  if (unix_path == nullptr) return {};
  const fs::path out(unix_path);
  ::HeapFree(::GetProcessHeap(), 0, unix_path);
  return out.native();
}

// Starts the Unix program /bin/`program` with `arguments` (each quoted), as
// a program under Wine can, and waits until `done` says it did its work:
// Wine gives no handle of such a program to wait for. Returns why not.
template <typename Done>
std::optional<std::string> run_unix(const std::wstring& program,
                                    const std::vector<std::wstring>& arguments, Done done) {
  std::wstring command = program;
  for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring path = L"Z:\\bin\\" + program;
  if (!::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return "cannot start " + fs::path(program).string() + ": " + last_error_text();
  }
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  for (int waited = 0; waited < 200; ++waited) {
    if (done()) return std::nullopt;
    ::Sleep(50);
  }
  return fs::path(program).string() + " did not do its work within ten seconds";
}

}  // namespace

bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

FolderLinks::~FolderLinks() {
  try {
    for (const fs::path& link : links_) {
      if (!running_under_wine()) {
        ::RemoveDirectoryW(link.c_str());
        continue;
      }
      // Wine's own removal would remove the folder the link names.
      const std::wstring unix_link = unix_path_of(link);
      if (unix_link.empty()) continue;
      (void)run_unix(L"rm", {L"-f", unix_link},
                     [&] { return ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
    }
  } catch (...) {
    // What is left goes with the test's folder, or stays in the temporary folder.
  }
}

std::optional<std::string> FolderLinks::make(const fs::path& link, const fs::path& target) {
  std::optional<std::string> junction = make_junction(link, target);
  if (!junction) {
    links_.push_back(link);
    return std::nullopt;
  }
  if (!running_under_wine()) return junction;
  const std::wstring unix_link = unix_path_of(link);
  const std::wstring unix_target = unix_path_of(target);
  if (unix_link.empty() || unix_target.empty()) return "no Unix path for the link or its target";
  links_.push_back(link);
  if (auto problem = run_unix(L"ln", {L"-s", unix_target, unix_link},
                              [&] { return is_reparse_point(link); })) {
    return *junction + "; " + *problem;
  }
  return std::nullopt;
}

#endif

}  // namespace converter::testutil
