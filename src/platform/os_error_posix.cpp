// errno values and their texts.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os_error.hpp"

namespace converter::platform {

// errno belongs to the calling thread, and almost any later library call may overwrite it, so this
// has to run directly after the call that failed.
int last_os_error_code() { return errno; }

namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns the text);
// overloads pick whichever the C library declares.
[[maybe_unused]] std::string strerror_result(int result, const char* buffer) {
  // A nonzero result means that strerror_r failed, and then the buffer may hold no usable text.
  return result == 0 ? std::string(buffer) : std::string("Unknown error");
}
// The GNU form may return a constant string and leave the buffer untouched, so only the returned
// pointer counts here.
[[maybe_unused]] std::string strerror_result(const char* text, const char*) {
  return std::string(text);
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  // The return type of strerror_r picks the overload at compile time. Both overloads copy the text
  // into a string before the local buffer ends.
  return strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
}

IoErrorKind os_error_kind(int code) {
  using K = IoErrorKind;
  switch (code) {
    // Two codes share this kind; os_error passes the code on as well, so its text still tells them
    // apart.
    case EPERM:
    case EACCES: return K::PermissionDenied;
    case ENOENT: return K::NotFound;
    case EINTR: return K::Interrupted;
    case E2BIG: return K::ArgumentListTooLong;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, where a label of its own would be a
    // duplicate case.
    case EAGAIN: return K::WouldBlock;
    case ENOMEM: return K::OutOfMemory;
    case EBUSY: return K::ResourceBusy;
    case EEXIST: return K::AlreadyExists;
    case EXDEV: return K::CrossesDevices;
    case ENOTDIR: return K::NotADirectory;
    case EISDIR: return K::IsADirectory;
    case EINVAL: return K::InvalidInput;
    case ETXTBSY: return K::ExecutableFileBusy;
    case EFBIG: return K::FileTooLarge;
    case ENOSPC: return K::StorageFull;
    case ESPIPE: return K::NotSeekable;
    case EROFS: return K::ReadOnlyFilesystem;
    case EMLINK: return K::TooManyLinks;
    case EPIPE: return K::BrokenPipe;
    case EDEADLK: return K::Deadlock;
    case ENAMETOOLONG: return K::InvalidFilename;
    case ENOSYS: return K::Unsupported;
    case ENOTEMPTY: return K::DirectoryNotEmpty;
    case ELOOP: return K::FilesystemLoop;
    case EADDRINUSE: return K::AddrInUse;
    case EADDRNOTAVAIL: return K::AddrNotAvailable;
    case ENETDOWN: return K::NetworkDown;
    case ENETUNREACH: return K::NetworkUnreachable;
    case ECONNABORTED: return K::ConnectionAborted;
    case ECONNRESET: return K::ConnectionReset;
    case ENOTCONN: return K::NotConnected;
    case ETIMEDOUT: return K::TimedOut;
    case ECONNREFUSED: return K::ConnectionRefused;
    case EHOSTUNREACH: return K::HostUnreachable;
    case ESTALE: return K::StaleNetworkFileHandle;
    case EDQUOT: return K::FilesystemQuotaExceeded;
    // EIO, for one, ends here; its description then comes from os_error_text alone.
    default: return K::Uncategorized;
  }
}

}  // namespace converter::platform
