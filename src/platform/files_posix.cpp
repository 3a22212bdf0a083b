// POSIX files: descriptors, stat and mkdir.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/posix.hpp"

namespace converter::platform {

Expected<Handle, IoError> open_regular(int at, const PathString& path, int flags, mode_t mode) {
  auto handle = open_at(at, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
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

Expected<InputFile, IoError> InputFile::open(const PathString& path) {
  auto handle = open_regular(AT_FDCWD, path, O_RDONLY);
  if (!handle) return unexpected(std::move(handle.error()));
  return InputFile(std::move(*handle));
}

Expected<FileStamp, IoError> InputFile::stamp() {
  struct stat info {};
  if (::fstat(handle_.get(), &info) != 0) return unexpected(last_os_error());
  constexpr std::int64_t kNanoseconds = 1000000000;
  return FileStamp{static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanoseconds +
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

Expected<std::size_t, IoError> InputFile::read(char* into, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(handle_.get(), into, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(last_os_error());
  }
}

bool lock_held_may_be_any_open() { return false; }

namespace {

// Takes the lock of the open file `fd`, without waiting: true, or false
// where the file system keeps no locks (it refuses with ENOLCK, EINVAL or
// EOPNOTSUPP; EBADF for a file opened for reading on an NFS share, which
// locks only files opened for writing). Fails with held_elsewhere() when
// another open holds it.
Expected<bool, IoError> take_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return unexpected(held_elsewhere());
    return false;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new, empty file in place of the file at `path`, which keeps its content
// under its other names: created under a name of `temporary_names` beside it,
// with the permission bits `mode`, locked (`locked` says whether), and
// renamed over it. Fails with the OS error of the creation or the rename,
// and then leaves nothing behind.
Expected<Handle, IoError> new_file_in_place(const PathString& path, mode_t mode,
                                            PathString (*temporary_names)(), bool& locked) {
  for (;;) {
    const PathString temporary = path_join(folder_of(path), temporary_names());
    auto file = open_at(AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!file) {
      if (file.error().os_code() == EEXIST) continue;
      return unexpected(std::move(file.error()));
    }
    // Nobody else knows the new file yet: it is locked before it has the
    // name another run would open.
    const auto taken = take_lock(file->get());
    locked = taken && *taken;
    if (::fchmod(file->get(), mode & 0777) != 0) {
      // a file system without permission bits
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      IoError error = last_os_error();
      ::unlink(temporary.c_str());
      return unexpected(std::move(error));
    }
    return std::move(*file);
  }
}

// How often the file at the path may turn out to be another one than the
// file just locked before the lock is taken for held elsewhere: another run
// that puts a new file in place does so once.
constexpr int kLockTries = 8;

// Whether `path` still names the file just locked, whose status is `info`.
// The run that held the lock until now may have put a new file of its own
// at the path meanwhile (lock_and_empty): the lock counts only for the file
// that stands there.
bool still_there(const PathString& path, const struct stat& info) {
  struct stat there {};
  return ::lstat(path.c_str(), &there) == 0 && same_file(info, there);
}

}  // namespace

Expected<OutputFile, IoError> OutputFile::lock_and_empty(const PathString& path,
                                                         PathString (*temporary_names)()) {
  for (int tries = 0; tries < kLockTries; ++tries) {
    // Emptied only once it is known to be a regular file, and locked: O_TRUNC
    // would reach a device before the check, and another run's log.
    auto handle = open_regular(AT_FDCWD, path, O_WRONLY | O_CREAT, 0666);
    if (!handle) return unexpected(std::move(handle.error()));
    auto locked = take_lock(handle->get());
    if (!locked) return unexpected(std::move(locked.error()));
    struct stat info {};
    if (::fstat(handle->get(), &info) != 0) return unexpected(last_os_error());
    if (!still_there(path, info)) continue;
    if (info.st_nlink > 1) {
      // Emptied, it would be emptied under every other name as well. The
      // old file stays locked until the new one has its name.
      bool fresh_locked = false;
      auto fresh = new_file_in_place(path, info.st_mode, temporary_names, fresh_locked);
      if (!fresh) return unexpected(std::move(fresh.error()));
      return OutputFile(std::move(*fresh), fresh_locked);
    }
    if (::ftruncate(handle->get(), 0) != 0) return unexpected(last_os_error());
    return OutputFile(std::move(*handle), *locked);
  }
  return unexpected(held_elsewhere());
}

void ReadLock::release() { handle_.reset(); }

Expected<ReadLock, IoError> ReadLock::take(const PathString& path) {
  for (int tries = 0; tries < kLockTries; ++tries) {
    auto handle = open_regular(AT_FDCWD, path, O_RDONLY);
    if (!handle) return unexpected(std::move(handle.error()));
    auto locked = take_lock(handle->get());
    if (!locked) return unexpected(std::move(locked.error()));
    if (!*locked) return unexpected(held_nowhere());
    struct stat info {};
    if (::fstat(handle->get(), &info) != 0) return unexpected(last_os_error());
    if (!still_there(path, info)) continue;
    return ReadLock(std::move(*handle));
  }
  return unexpected(held_elsewhere());
}

bool path_exists(const PathString& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<FileIdentity> identity_of(const PathString& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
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
