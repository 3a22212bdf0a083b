#include "io_error.hpp"

#include <array>

#include "escape.hpp"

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

IoError IoError::os(int code, IoErrorKind kind, std::string text) {
  return IoError(kind, code, std::move(text));
}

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
