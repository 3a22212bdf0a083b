// An input/output error: either reported by the operating system (with its
// numeric code) or raised by the system itself (a short write, say).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace converter {

// The categories of an I/O error, independent of the platform's codes: the
// one list the enum and the kinds' names are made from.
#define CONVERTER_IO_ERROR_KINDS(KIND) \
  KIND(NotFound)                       \
  KIND(PermissionDenied)               \
  KIND(ConnectionRefused)              \
  KIND(ConnectionReset)                \
  KIND(HostUnreachable)                \
  KIND(NetworkUnreachable)             \
  KIND(ConnectionAborted)              \
  KIND(NotConnected)                   \
  KIND(AddrInUse)                      \
  KIND(AddrNotAvailable)               \
  KIND(NetworkDown)                    \
  KIND(BrokenPipe)                     \
  KIND(AlreadyExists)                  \
  KIND(WouldBlock)                     \
  KIND(NotADirectory)                  \
  KIND(IsADirectory)                   \
  KIND(DirectoryNotEmpty)              \
  KIND(ReadOnlyFilesystem)             \
  KIND(FilesystemLoop)                 \
  KIND(StaleNetworkFileHandle)         \
  KIND(InvalidInput)                   \
  KIND(InvalidData)                    \
  KIND(TimedOut)                       \
  KIND(WriteZero)                      \
  KIND(StorageFull)                    \
  KIND(NotSeekable)                    \
  KIND(FilesystemQuotaExceeded)        \
  KIND(FileTooLarge)                   \
  KIND(ResourceBusy)                   \
  KIND(ExecutableFileBusy)             \
  KIND(Deadlock)                       \
  KIND(CrossesDevices)                 \
  KIND(TooManyLinks)                   \
  KIND(InvalidFilename)                \
  KIND(ArgumentListTooLong)            \
  KIND(Interrupted)                    \
  KIND(Unsupported)                    \
  KIND(UnexpectedEof)                  \
  KIND(OutOfMemory)                    \
  KIND(Other)                          \
  KIND(Uncategorized)

// The category of an I/O error.
enum class IoErrorKind {
#define CONVERTER_IO_ERROR_KIND(name) name,
  CONVERTER_IO_ERROR_KINDS(CONVERTER_IO_ERROR_KIND)
#undef CONVERTER_IO_ERROR_KIND
};

// The kind's name as diagnostics show it, e.g. "NotFound".
std::string_view kind_name(IoErrorKind kind);

class IoError {
 public:
  // An error the operating system reported with `code` (errno on POSIX, the
  // GetLastError value on Windows), of `kind`, with the system's `text` for
  // it. The platform layer makes these (platform::os_error), which knows the
  // codes; this type only holds and shows them.
  static IoError os(int code, IoErrorKind kind, std::string text);

  // An error raised by this system itself, with its own message.
  static IoError custom(IoErrorKind kind, std::string message);

  IoErrorKind kind() const { return kind_; }
  std::optional<int> os_code() const { return os_code_; }

  // The plain message: the system's text and " (os error N)" for an OS error,
  // the own message otherwise.
  std::string message() const;

  // The system's text alone for an OS error ("Access denied."), without its
  // number; the own message otherwise. For lines meant for people, not logs.
  const std::string& text() const { return text_; }

  // The structured form, e.g.
  //   Os { code: 2, kind: NotFound, message: "No such file or directory" }
  //   Custom { kind: WriteZero, error: "failed to write whole buffer" }
  std::string debug() const;

 private:
  IoError(IoErrorKind kind, std::optional<int> os_code, std::string text)
      : kind_(kind), os_code_(os_code), text_(std::move(text)) {}

  IoErrorKind kind_;
  std::optional<int> os_code_;
  std::string text_;  // the system's text for an OS error, the own message otherwise
};

}  // namespace converter
