// The POSIX side of Handle: descriptors.
#include <unistd.h>

#include <cerrno>

#include "platform/handle.hpp"
#include "platform/os_error.hpp"

namespace converter::platform {

Status<IoError> Handle::close() {
  if (value_ == kClosed) return kSuccess;
  // EINTR leaves the descriptor closed on Linux: nothing to try again.
  if (::close(release()) != 0 && errno != EINTR) return last_os_error();
  return kSuccess;
}

Status<IoError> write_all(NativeHandle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) return IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return kSuccess;
}

}  // namespace converter::platform
