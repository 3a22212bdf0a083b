// POSIX files: descriptors, stat and mkdir.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/posix.hpp"

namespace converter::platform {

namespace {

// Opens the regular file at `path` with `flags`: never through a link
// (O_NOFOLLOW), never waiting for a FIFO's other end or a device
// (O_NONBLOCK), never taking a terminal as the controlling one (O_NOCTTY);
// then refuses what the open found if it is not a regular file.
Expected<Handle, IoError> open_regular(const PathString& path, int flags, mode_t mode = 0) {
  auto handle = open_at(AT_FDCWD, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (!handle) {
    // ELOOP: a link there (O_NOFOLLOW); ENXIO: a FIFO without a reader, or a
    // device without its driver.
    const int code = handle.error().os_code().value_or(0);
    if (code == ELOOP || code == ENXIO) return unexpected(not_a_regular_file());
    return unexpected(std::move(handle.error()));
  }
  struct stat info {};
  if (::fstat(handle->get(), &info) != 0) return unexpected(last_os_error());
  if (!S_ISREG(info.st_mode)) return unexpected(not_a_regular_file());
  return std::move(*handle);
}

}  // namespace

Expected<InputFile, IoError> InputFile::open(const PathString& path) {
  auto handle = open_regular(path, O_RDONLY);
  if (!handle) return unexpected(std::move(handle.error()));
  return InputFile(std::move(*handle));
}

Expected<std::uint64_t, IoError> InputFile::size() const {
  struct stat info {};
  if (::fstat(handle_.get(), &info) != 0) return unexpected(last_os_error());
  return static_cast<std::uint64_t>(info.st_size);
}

Expected<std::size_t, IoError> InputFile::read(char* into, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(handle_.get(), into, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(last_os_error());
  }
}

Expected<OutputFile, IoError> OutputFile::create_or_empty(const PathString& path) {
  // Emptied only once it is known to be a regular file: O_TRUNC would reach
  // a device before the check.
  auto handle = open_regular(path, O_WRONLY | O_CREAT, 0666);
  if (!handle) return unexpected(std::move(handle.error()));
  if (::ftruncate(handle->get(), 0) != 0) return unexpected(last_os_error());
  return OutputFile(std::move(*handle));
}

bool path_exists(const PathString& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Status<IoError> ensure_folder(const PathString& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return kSuccess;
    return os_error(ENOTDIR);
  }
  if (errno != ENOENT) return last_os_error();
  const std::size_t slash = path.find_last_of('/');
  if (slash != PathString::npos && slash > 0) {
    if (auto status = ensure_folder(path.substr(0, slash)); status.failed()) return status;
  }
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return last_os_error();
  return kSuccess;
}

Status<IoError> remove_file(const PathString& path) {
  if (::unlink(path.c_str()) != 0) return last_os_error();
  return kSuccess;
}

}  // namespace converter::platform
