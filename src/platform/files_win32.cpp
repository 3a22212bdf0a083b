// Windows files: CreateFileW on verbatim paths.
#include <algorithm>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/win32.hpp"

namespace converter::platform {

Expected<InputFile, IoError> InputFile::open(const PathString& path) {
  Handle file(::CreateFileW(
      ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.is_open()) return unexpected(last_os_error());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return unexpected(os_error(ERROR_NOT_SUPPORTED));
  return InputFile(std::move(file));
}

Expected<std::uint64_t, IoError> InputFile::size() const {
  LARGE_INTEGER size_info{};
  if (!::GetFileSizeEx(handle_.get(), &size_info)) return unexpected(last_os_error());
  return static_cast<std::uint64_t>(size_info.QuadPart);
}

Expected<std::size_t, IoError> InputFile::read(char* into, std::size_t capacity) {
  DWORD got = 0;
  if (!::ReadFile(handle_.get(), into, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &got,
                  nullptr)) {
    return unexpected(last_os_error());
  }
  return std::size_t{got};
}

Expected<OutputFile, IoError> OutputFile::create_truncate(const PathString& path) {
  Handle file(::CreateFileW(ApiPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_open()) return unexpected(last_os_error());
  return OutputFile(std::move(file));
}

bool path_exists(const PathString& path) {
  const ApiPath api(path);
  const DWORD attributes = ::GetFileAttributesW(api.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link exists as far as its target does: opening it follows it.
  const Handle target(::CreateFileW(api.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.is_open();
}

Status<IoError> ensure_folder(const PathString& path) {
  const DWORD attributes = ::GetFileAttributesW(ApiPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kSuccess;
    return os_error(ERROR_DIRECTORY);
  }
  const DWORD query_error = ::GetLastError();
  if (query_error != ERROR_FILE_NOT_FOUND && query_error != ERROR_PATH_NOT_FOUND) {
    return os_error(static_cast<int>(query_error));
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != PathString::npos && slash > 0 && path[slash - 1] != L':') {
    if (auto status = ensure_folder(path.substr(0, slash)); status.failed()) return status;
  }
  if (!::CreateDirectoryW(ApiPath(path).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_os_error();
  }
  return kSuccess;
}

Status<IoError> remove_file(const PathString& path) {
  if (!::DeleteFileW(ApiPath(path).c_str())) return last_os_error();
  return kSuccess;
}

}  // namespace converter::platform
