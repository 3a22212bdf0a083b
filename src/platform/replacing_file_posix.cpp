// POSIX replacement: an unnamed file (O_TMPFILE) where Linux has one, a
// file created exclusively elsewhere, and rename.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/os_error.hpp"
#include "platform/posix.hpp"
#include "platform/replacing_file.hpp"

namespace converter::platform {

namespace {

// The descriptors that ReplacingFiles hold open, counted so that finished
// files keep theirs only while the process may have that many open.
std::atomic<std::size_t> g_replacing_descriptors{0};

// Descriptors left for everything else the process holds: the standard
// streams, the log file, the file being probed or reopened.
constexpr rlim_t kDescriptorReserve = 64;

bool may_hold_replacing_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  return limit.rlim_cur > kDescriptorReserve &&
         g_replacing_descriptors.load() <= limit.rlim_cur - kDescriptorReserve;
}

Handle counted(Handle handle) {
  ++g_replacing_descriptors;
  return handle;
}

Status<IoError> close_counted(Handle& handle) {
  --g_replacing_descriptors;
  // The data was flushed before, or is dropped anyway.
  return handle.close();
}

#ifdef O_TMPFILE
// An unnamed file is named through its entry in /proc; linkat's own way
// (AT_EMPTY_PATH) needs a privilege.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Whether a failed O_TMPFILE open says that the kernel or the file system
// cannot make unnamed files (older kernels fail with EISDIR), rather than
// what creating any file in the folder would say.
bool unnamed_files_unsupported(const IoError& error) {
  const int code = error.os_code().value_or(0);
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}
#endif

// The new file takes over what the old one had: its permission bits, and its
// owner and group as far as this process may give them away (root may;
// others may give their own file to a group they belong to). What cannot be
// taken over stays as the process made it; the file is written all the same.
void take_over_ownership(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // neither owner nor group: both stay this process's
  }
  if (::fchmod(fd, old.st_mode & 0777) != 0) {
    // a file system without permission bits
  }
}

}  // namespace

Expected<ReplacingFile, IoError> ReplacingFile::create(const PathString& final_path,
                                                       NameSource temporary_names) {
  // What opening the final name for writing would refuse, refused now, so
  // that the failure belongs to this file and not to the end of a run that
  // wrote others since.
  struct stat old {};
  const bool exists = ::lstat(final_path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return unexpected(os_error(EISDIR));
  const bool replaces_file = exists && S_ISREG(old.st_mode);
  if (replaces_file) {
    // Asked of the kernel itself, which alone knows the answer: permission
    // bits, ACLs, root's privileges, immutable files, read-only mounts. The
    // file is neither changed nor waited for.
    auto probe =
        open_at(AT_FDCWD, final_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!probe) return unexpected(std::move(probe.error()));
  }

  const PathString folder = folder_of(final_path);
  PathString temporary = temporary_path_for(final_path, temporary_names);
  Handle file;
  bool named = true;
#ifdef O_TMPFILE
  if (can_name_unnamed_files()) {
    auto unnamed = open_at(AT_FDCWD, folder.c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (unnamed) {
      file = std::move(*unnamed);
      named = false;
    } else if (!unnamed_files_unsupported(unnamed.error())) {
      return unexpected(std::move(unnamed.error()));
    }
  }
#endif
  while (!file.is_open()) {
    // O_EXCL: a leftover of a killed run, or anything planted there, is
    // never opened; the next name is tried instead.
    auto created = open_at(AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (created) {
      file = std::move(*created);
    } else if (created.error().os_code() == EEXIST) {
      temporary = temporary_path_for(final_path, temporary_names);
    } else {
      return unexpected(std::move(created.error()));
    }
  }
  if (replaces_file) take_over_ownership(file.get(), old);
  const std::optional<FileIdentity> identity = identity_of_descriptor(file.get());
  ReplacingFile replacing(counted(std::move(file)), std::move(temporary), final_path,
                          temporary_names, named);
  replacing.identity_ = identity;
  return replacing;
}

Status<IoError> ReplacingFile::make_lasting() {
#ifdef O_TMPFILE
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(handle_.get());
  while (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, temporary_path_.c_str(),
                  AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return last_os_error();
    temporary_path_ = temporary_path_for(final_path_, temporary_names_);
  }
#endif
  survives_exit_ = true;
  return kSuccess;
}

Status<IoError> ReplacingFile::finish_writing() {
#ifdef __linux__
  ::sync_file_range(handle_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  if (may_hold_replacing_descriptors()) return kSuccess;
  // Beyond the limit the file waits for sync() without a descriptor, and so
  // with a name.
  if (!survives_exit_) {
    if (auto status = make_lasting(); status.failed()) return status;
  }
  return close_counted(handle_);
}

Status<IoError> ReplacingFile::sync_data() {
  if (!handle_.is_open()) {
    // A flush concerns the file, not the descriptor: a new one will do.
    auto reopened = open_at(AT_FDCWD, temporary_path_.c_str(), O_WRONLY | O_NOFOLLOW);
    if (!reopened) return std::move(reopened.error());
    handle_ = counted(std::move(*reopened));
  }
  if (::fdatasync(handle_.get()) != 0) return last_os_error();
  return kSuccess;
}

Status<IoError> ReplacingFile::put_in_place() {
  // linkat cannot replace a name, so an unnamed file is named first and then
  // renamed: a moment in which a killed process leaves it behind.
  if (!survives_exit_) {
    if (auto status = make_lasting(); status.failed()) return status;
  }
  if (handle_.is_open()) {
    if (auto status = close_counted(handle_); status.failed()) return status;
  }
  if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) return last_os_error();
  return kSuccess;
}

Status<IoError> sync_folder(const PathString& folder) {
  auto opened = open_at(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (!opened) return std::move(opened.error());
  if (::fsync(opened->get()) != 0 && errno != EINVAL) return last_os_error();
  return kSuccess;
}

void ReplacingFile::discard() {
  // An unnamed file goes with its descriptor.
  if (handle_.is_open()) (void)close_counted(handle_);
  if (!done_ && survives_exit_) ::unlink(temporary_path_.c_str());
  done_ = true;
}

}  // namespace converter::platform
