// Windows files: CreateFileW on verbatim paths.
#include <algorithm>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/win32.hpp"

namespace converter::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the two open handles are one file.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Opens the regular file at `path` as CreateFileW would with these
// arguments, but never through a link: the entry itself is opened
// (FILE_FLAG_OPEN_REPARSE_POINT) and refused unless it is a file on disk.
Expected<Handle, IoError> open_regular(const PathString& path, DWORD access, DWORD share,
                                       DWORD disposition, DWORD flags) {
  const ApiPath api(path);
  Handle file(::CreateFileW(api.c_str(), access, share, nullptr, disposition,
                            flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.is_open()) return unexpected(last_os_error());
  // A device or a pipe has no end, and a read of it could wait for ever.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return unexpected(not_a_regular_file());
  const auto info = attribute_tag_of(file.get());
  if (!info) return unexpected(info.error());
  if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      is_link(info->FileAttributes, info->ReparseTag)) {
    return unexpected(not_a_regular_file());
  }
  if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return file;
  // A cloud placeholder or a deduplicated file: opened as itself, its data
  // would bypass the driver that supplies it. Opened again the ordinary way,
  // and taken only when that is still the same file.
  Handle again(::CreateFileW(api.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!again.is_open()) return unexpected(last_os_error());
  if (!same_file(file.get(), again.get())) return unexpected(not_a_regular_file());
  return again;
}

}  // namespace

Expected<InputFile, IoError> InputFile::open(const PathString& path) {
  auto file = open_regular(path, GENERIC_READ, kShareAll, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file) return unexpected(std::move(file.error()));
  return InputFile(std::move(*file));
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

Expected<OutputFile, IoError> OutputFile::create_or_empty(const PathString& path) {
  // Emptied only once it is known to be a regular file.
  auto file =
      open_regular(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!file) return unexpected(std::move(file.error()));
  if (!::SetEndOfFile(file->get())) return unexpected(last_os_error());
  return OutputFile(std::move(*file));
}

bool path_exists(const PathString& path) {
  const ApiPath api(path);
  const DWORD attributes = ::GetFileAttributesW(api.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link exists as far as its target does: opening it follows it.
  const Handle target(::CreateFileW(api.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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
