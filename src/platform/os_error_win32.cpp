// GetLastError codes and their texts, from FormatMessageW.
#include <string>

#include "platform/os_error.hpp"
#include "platform/win32.hpp"
#include "utf8.hpp"

namespace converter::platform {

// A code above the range of int turns negative here, and the casts back to DWORD below restore it:
// 0x80070005 becomes -2147024891 and then 0x80070005 again.
int last_os_error_code() { return static_cast<int>(::GetLastError()); }

std::string os_error_text(int code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, which is
  // why a pointer to the pointer is passed as LPWSTR. IGNORE_INSERTS leaves placeholders such as
  // %1 as they are, since no arguments are supplied for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // Not every code has a system message; the number keeps such an error recognizable.
  if (length == 0 || text == nullptr) {
    return "Unknown error " + std::to_string(code);
  }
  // The length leaves out the terminating zero. The text is converted into a string of its own
  // before LocalFree releases the buffer.
  std::string message = utf8_of(std::wstring_view(text, length));
  ::LocalFree(text);
  // System messages usually end in "\r\n": the first pass removes '\n', the second '\r'. The check
  // for empty protects back() when nothing else is left.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

namespace {
// Codes that MinGW-w64's headers lack.
constexpr DWORD kErrorDirectoryNotSupported = 336;
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
}  // namespace

IoErrorKind os_error_kind(int code) {
  using K = IoErrorKind;
  // The constants are unsigned, so the code is compared as the DWORD it came from.
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return K::NotFound;
    case ERROR_ACCESS_DENIED: return K::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return K::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    // Writing to a pipe whose other end is closing reports ERROR_NO_DATA, so it counts as a broken
    // pipe too.
    case ERROR_NO_DATA: return K::BrokenPipe;
    case ERROR_INVALID_PARAMETER: return K::InvalidInput;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return K::OutOfMemory;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return K::TimedOut;
    case ERROR_DIRECTORY: return K::NotADirectory;
    case kErrorDirectoryNotSupported: return K::IsADirectory;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return K::StorageFull;
    case ERROR_NOT_SAME_DEVICE: return K::CrossesDevices;
    case ERROR_DIR_NOT_EMPTY: return K::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT: return K::ReadOnlyFilesystem;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return K::InvalidFilename;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return K::Unsupported;
    case ERROR_BUSY:
    // Sharing and lock violations mean that another open handle stands in the way, a state that
    // can pass.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return K::ResourceBusy;
    case ERROR_CANT_RESOLVE_FILENAME: return K::FilesystemLoop;
    case kErrorDiskQuotaExceeded: return K::FilesystemQuotaExceeded;
    case ERROR_FILE_TOO_LARGE: return K::FileTooLarge;
    case ERROR_SEEK_ON_DEVICE: return K::NotSeekable;
    case ERROR_TOO_MANY_LINKS: return K::TooManyLinks;
    case ERROR_POSSIBLE_DEADLOCK: return K::Deadlock;
    case ERROR_HOST_UNREACHABLE: return K::HostUnreachable;
    case ERROR_NETWORK_UNREACHABLE: return K::NetworkUnreachable;
    case ERROR_CONNECTION_REFUSED: return K::ConnectionRefused;
    case ERROR_OPERATION_ABORTED: return K::Interrupted;
    default: return K::Uncategorized;
  }
}

}  // namespace converter::platform
