#include "io_error.hpp"

#include <array>

#include "escape.hpp"
#include "platform.hpp"

namespace converter {

namespace {

constexpr std::array<std::string_view, 41> kKindNames = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "FilesystemQuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "Other",
    "Uncategorized",
};
static_assert(kKindNames.size() == static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1);

}  // namespace

std::string_view kind_name(IoErrorKind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

IoError IoError::from_os(int code) {
  return IoError(platform::os_error_kind(code), code, platform::os_error_text(code));
}

IoError IoError::last_os_error() { return from_os(platform::last_os_error_code()); }

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message));
}

std::string IoError::message() const {
  if (!os_code_) return text_;
  return text_ + " (os error " + std::to_string(*os_code_) + ")";
}

std::string IoError::debug() const {
  if (!os_code_) {
    return "Custom { kind: " + std::string(kind_name(kind_)) + ", error: " + quote_debug(text_) +
           " }";
  }
  return "Os { code: " + std::to_string(*os_code_) + ", kind: " + std::string(kind_name(kind_)) +
         ", message: " + quote_debug(text_) + " }";
}

}  // namespace converter
