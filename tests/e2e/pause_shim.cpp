// Preloaded into the tool (LD_PRELOAD) by the end-to-end suite on Linux, to
// hold open the moments in which another program changes the folder under a
// run: the tool stops itself (SIGSTOP) at the point the suite names, the
// suite changes the folder, and lets it go on (SIGCONT). Set in the
// environment:
//   OLVEX_STOP_BEFORE_OPEN=NAME   stop before the first open of a path whose
//                                 last component is NAME
//   OLVEX_STOP_AFTER_READ=NAME    stop after the first read that gave bytes
//                                 from the first file opened as NAME
//   OLVEX_STOP_BEFORE_REOPEN=NAME stop before the second open of a path whose
//                                 last component is NAME (a file the run
//                                 reads again to copy it)
//   OLVEX_STOP_AFTER_WRITE=NAME   stop after the first write that took bytes
//                                 to the first file opened as NAME
//   OLVEX_UNKNOWN_TYPE=NAME       list the entry NAME without its type, and
//                                 fail the question for it with EIO, as a
//                                 file system that says no type and then
//                                 fails would
// The wrappers take the 32-bit and 64-bit names of each call; they only look
// at names and numbers, never at the structures they pass on.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool named(const char* path, const char* name) {
  if (path == nullptr || name == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash == nullptr ? path : slash + 1, name) == 0;
}

template <typename Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

bool g_stopped_before_open = false;
int g_opens_to_reopen = 0;  // of the file to stop before opening again
bool g_stopped_after_read = false;
bool g_stopped_after_write = false;
int g_watched = -1;          // the descriptor of the file to stop after reading
int g_watched_written = -1;  // the descriptor of the file to stop after writing

// Opens through the C library's `symbol`, stopping first when asked to.
int open_with(const char* symbol, int folder, const char* path, int flags, unsigned mode) {
  if (!g_stopped_before_open && named(path, setting("OLVEX_STOP_BEFORE_OPEN"))) {
    g_stopped_before_open = true;
    ::raise(SIGSTOP);
  }
  if (named(path, setting("OLVEX_STOP_BEFORE_REOPEN")) && ++g_opens_to_reopen == 2) {
    ::raise(SIGSTOP);
  }
  using Open = int (*)(int, const char*, int, ...);
  const int fd = next<Open>(symbol)(folder, path, flags, mode);
  if (fd >= 0 && g_watched < 0 && named(path, setting("OLVEX_STOP_AFTER_READ"))) g_watched = fd;
  if (fd >= 0 && g_watched_written < 0 && named(path, setting("OLVEX_STOP_AFTER_WRITE"))) {
    g_watched_written = fd;
  }
  return fd;
}

// The entry the listing shows without its type.
template <typename Entry>
Entry* without_type(Entry* entry) {
  if (entry != nullptr && named(entry->d_name, setting("OLVEX_UNKNOWN_TYPE"))) {
    entry->d_type = DT_UNKNOWN;
  }
  return entry;
}

// The question for the type of `path`, failed with EIO when it is that entry.
int stat_with(const char* symbol, int folder, const char* path, void* info, int flags) {
  if (named(path, setting("OLVEX_UNKNOWN_TYPE"))) {
    errno = EIO;
    return -1;
  }
  using Stat = int (*)(int, const char*, void*, int);
  return next<Stat>(symbol)(folder, path, info, flags);
}

}  // namespace

// The parameters are named as the C library's declarations name them.
extern "C" {

int openat(int folder, const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const unsigned mode = va_arg(more, unsigned);
  va_end(more);
  return open_with("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const unsigned mode = va_arg(more, unsigned);
  va_end(more);
  return open_with("openat64", folder, path, flags, mode);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
ssize_t read(int __fd, void* __buf, size_t __nbytes) {
  using Read = ssize_t (*)(int, void*, size_t);
  const ssize_t got = next<Read>("read")(__fd, __buf, __nbytes);
  if (got > 0 && __fd == g_watched && !g_stopped_after_read) {
    g_stopped_after_read = true;
    ::raise(SIGSTOP);
  }
  return got;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
ssize_t write(int __fd, const void* __buf, size_t __n) {
  using Write = ssize_t (*)(int, const void*, size_t);
  const ssize_t put = next<Write>("write")(__fd, __buf, __n);
  if (put > 0 && __fd == g_watched_written && !g_stopped_after_write) {
    g_stopped_after_write = true;
    ::raise(SIGSTOP);
  }
  return put;
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
dirent* readdir(DIR* __dirp) {
  using ReadFolder = dirent* (*)(DIR*);
  return without_type(next<ReadFolder>("readdir")(__dirp));
}

// NOLINTNEXTLINE(bugprone-reserved-identifier)
dirent64* readdir64(DIR* __dirp) {
  using ReadFolder = dirent64* (*)(DIR*);
  return without_type(next<ReadFolder>("readdir64")(__dirp));
}

int fstatat(int folder, const char* path, void* info, int flags) {
  return stat_with("fstatat", folder, path, info, flags);
}

int fstatat64(int folder, const char* path, void* info, int flags) {
  return stat_with("fstatat64", folder, path, info, flags);
}

// The name 32-bit programs with a 64-bit time_t call fstatat by.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __fstatat64_time64(int folder, const char* path, void* info, int flags) {
  return stat_with("__fstatat64_time64", folder, path, info, flags);
}

}  // extern "C"
