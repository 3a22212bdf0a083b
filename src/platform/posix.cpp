#include "platform/posix.hpp"

#include <cerrno>

#include "platform/os_error.hpp"

namespace converter::platform {

Expected<Handle, IoError> open_at(int at, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(at, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return unexpected(last_os_error());
  return Handle(fd);
}

}  // namespace converter::platform
