/*
 * Opens descriptors and identifies open files, handing failures back as values: an OS error from
 * the open, an empty optional from fstat.
 */
#include "platform/posix.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "platform/files.hpp"

#include "platform/os_error.hpp"

namespace converter::platform {

Expected<Handle, IoError> open_at(int at, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(at, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  // errno is read before anything else can change it; a Handle is made only from a valid
  // descriptor.
  if (fd < 0) return unexpected(last_os_error());
  return Handle(fd);
}

std::optional<FileIdentity> identity_of_descriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace converter::platform
