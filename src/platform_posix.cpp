// The POSIX side of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "utf8.hpp"

namespace converter::platform {

// ---- Errors ---------------------------------------------------------------

int last_os_error_code() { return errno; }

namespace {

// strerror_r comes in two shapes (XSI returns int, GNU returns the text);
// overloads pick whichever the C library declares.
[[maybe_unused]] std::string strerror_result(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string("Unknown error");
}
[[maybe_unused]] std::string strerror_result(const char* text, const char*) {
  return std::string(text);
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  return strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
}

IoErrorKind os_error_kind(int code) {
  using K = IoErrorKind;
  switch (code) {
    case EPERM:
    case EACCES: return K::PermissionDenied;
    case ENOENT: return K::NotFound;
    case EINTR: return K::Interrupted;
    case E2BIG: return K::ArgumentListTooLong;
    case EAGAIN: return K::WouldBlock;
    case ENOMEM: return K::OutOfMemory;
    case EBUSY: return K::ResourceBusy;
    case EEXIST: return K::AlreadyExists;
    case EXDEV: return K::CrossesDevices;
    case ENOTDIR: return K::NotADirectory;
    case EISDIR: return K::IsADirectory;
    case EINVAL: return K::InvalidInput;
    case ETXTBSY: return K::ExecutableFileBusy;
    case EFBIG: return K::FileTooLarge;
    case ENOSPC: return K::StorageFull;
    case ESPIPE: return K::NotSeekable;
    case EROFS: return K::ReadOnlyFilesystem;
    case EMLINK: return K::TooManyLinks;
    case EPIPE: return K::BrokenPipe;
    case EDEADLK: return K::Deadlock;
    case ENAMETOOLONG: return K::InvalidFilename;
    case ENOSYS: return K::Unsupported;
    case ENOTEMPTY: return K::DirectoryNotEmpty;
    case ELOOP: return K::FilesystemLoop;
    case EADDRINUSE: return K::AddrInUse;
    case EADDRNOTAVAIL: return K::AddrNotAvailable;
    case ENETDOWN: return K::NetworkDown;
    case ENETUNREACH: return K::NetworkUnreachable;
    case ECONNABORTED: return K::ConnectionAborted;
    case ECONNRESET: return K::ConnectionReset;
    case ENOTCONN: return K::NotConnected;
    case ETIMEDOUT: return K::TimedOut;
    case ECONNREFUSED: return K::ConnectionRefused;
    case EHOSTUNREACH: return K::HostUnreachable;
    case ESTALE: return K::StaleNetworkFileHandle;
    case EDQUOT: return K::FilesystemQuotaExceeded;
    default: return K::Uncategorized;
  }
}

// ---- Paths ------------------------------------------------------------------

PathString path_from_utf8(std::string_view text) { return PathString(text); }

std::string path_to_utf8_lossy(const PathString& path) { return utf8::to_valid_lossy(path); }

PathString path_join(const PathString& folder, const PathString& name) {
  PathString joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).append(1, '/').append(name);
  return joined;
}

// ---- Standard streams ---------------------------------------------------------

namespace {

Status<IoError> write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) return IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return kSuccess;
}

}  // namespace

Status<IoError> write_stdout(std::string_view bytes) { return write_fd(STDOUT_FILENO, bytes); }
Status<IoError> write_stderr(std::string_view bytes) { return write_fd(STDERR_FILENO, bytes); }

// POSIX terminals take the bytes as they are.
// Terminals here take UTF-8 as it is, and no program starts with a console
// window of its own that closes with it.
struct ConsoleUtf8Guard::State {};
ConsoleUtf8Guard::ConsoleUtf8Guard() = default;
ConsoleUtf8Guard::~ConsoleUtf8Guard() = default;

ConsoleFacts console_facts() { return {}; }

void wait_for_enter_on_console(std::string_view) {}

// ---- Time ------------------------------------------------------------------------

std::tm local_time(std::time_t time) {
  std::tm broken_down{};
  localtime_r(&time, &broken_down);
  return broken_down;
}

// ---- Reading files ----------------------------------------------------------------

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void advise_huge_pages([[maybe_unused]] char* start, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t begin = (first + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (first + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Expected<InputFile, IoError> InputFile::open(const PathString& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return unexpected(last_os_error());
  return InputFile(fd);
}

void InputFile::close() {
  if (handle_ != kClosed) ::close(static_cast<int>(std::exchange(handle_, kClosed)));
}

Expected<std::uint64_t, IoError> InputFile::size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return unexpected(last_os_error());
  return static_cast<std::uint64_t>(info.st_size);
}

Expected<std::size_t, IoError> InputFile::read(char* into, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), into, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return unexpected(last_os_error());
  }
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

// ---- Writing files ---------------------------------------------------------------------

Expected<OutputFile, IoError> OutputFile::create_truncate(const PathString& path) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return unexpected(last_os_error());
  return OutputFile(fd);
}

Status<IoError> OutputFile::write_all(std::string_view bytes) {
  return write_fd(static_cast<int>(handle_), bytes);
}

void OutputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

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

Status<IoError> close_replacing_descriptor(std::intptr_t& handle) {
  const int fd = static_cast<int>(std::exchange(handle, std::intptr_t{-1}));
  --g_replacing_descriptors;
  // EINTR leaves the descriptor closed on Linux; the data was flushed
  // before, or is dropped anyway.
  if (::close(fd) != 0 && errno != EINTR) return last_os_error();
  return kSuccess;
}

PathString folder_of(const PathString& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == PathString::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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
bool unnamed_files_unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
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

Expected<ReplacingFile, IoError> ReplacingFile::create(const PathString& final_path) {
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
    const int probe =
        open_retrying(final_path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (probe < 0) return unexpected(last_os_error());
    ::close(probe);
  }

  const PathString folder = folder_of(final_path);
  PathString temporary = next_temporary_path(folder);
  int fd = -1;
  bool named = true;
#ifdef O_TMPFILE
  if (can_name_unnamed_files()) {
    fd = open_retrying(folder.c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (fd >= 0) {
      named = false;
    } else if (!unnamed_files_unsupported(errno)) {
      return unexpected(last_os_error());
    }
  }
#endif
  while (fd < 0) {
    // O_EXCL: a leftover of a killed run, or anything planted there, is
    // never opened; the next name is tried instead.
    fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      if (errno != EEXIST) return unexpected(last_os_error());
      temporary = next_temporary_path(folder);
    }
  }
  ++g_replacing_descriptors;
  if (replaces_file) take_over_ownership(fd, old);
  return ReplacingFile(fd, std::move(temporary), final_path, named);
}

Status<IoError> ReplacingFile::write_all(std::string_view bytes) {
  return write_fd(static_cast<int>(handle_), bytes);
}

Status<IoError> ReplacingFile::make_lasting() {
#ifdef O_TMPFILE
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(handle_);
  while (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, temporary_path_.c_str(),
                  AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) return last_os_error();
    temporary_path_ = next_temporary_path(folder_of(temporary_path_));
  }
#endif
  survives_exit_ = true;
  return kSuccess;
}

Status<IoError> ReplacingFile::finish_writing() {
#ifdef __linux__
  ::sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  if (may_hold_replacing_descriptors()) return kSuccess;
  // Beyond the limit the file waits for sync() without a descriptor, and so
  // with a name.
  if (!survives_exit_) {
    if (auto status = make_lasting(); status.failed()) return status;
  }
  return close_replacing_descriptor(handle_);
}

Status<IoError> ReplacingFile::sync_data() {
  if (handle_ == kClosed) {
    // A flush concerns the file, not the descriptor: a new one will do.
    const int fd = open_retrying(temporary_path_.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return last_os_error();
    handle_ = fd;
    ++g_replacing_descriptors;
  }
  if (::fdatasync(static_cast<int>(handle_)) != 0) return last_os_error();
  return kSuccess;
}

Status<IoError> ReplacingFile::put_in_place() {
  // linkat cannot replace a name, so an unnamed file is named first and then
  // renamed: a moment in which a killed process leaves it behind.
  if (!survives_exit_) {
    if (auto status = make_lasting(); status.failed()) return status;
  }
  if (handle_ != kClosed) {
    if (auto status = close_replacing_descriptor(handle_); status.failed()) return status;
  }
  if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) return last_os_error();
  return kSuccess;
}

void ReplacingFile::discard() {
  // An unnamed file goes with its descriptor.
  if (handle_ != kClosed) (void)close_replacing_descriptor(handle_);
  if (!done_ && survives_exit_) ::unlink(temporary_path_.c_str());
  done_ = true;
}

Status<IoError> remove_file(const PathString& path) {
  if (::unlink(path.c_str()) != 0) return last_os_error();
  return kSuccess;
}

// ---- Processes ------------------------------------------------------------------

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_running(std::uint32_t id) {
  // Beyond pid_t there is no process; 0 would ask for this process's group.
  if (id == 0 || id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // Refused where the hard limit is no real number (macOS): left as it is.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// ---- Memory -------------------------------------------------------------------

void* map_pages(std::size_t size) {
  // Over-allocate by one huge page and trim, so the block starts on a huge
  // page boundary and the kernel can back it with huge pages from the start.
  const std::size_t padded = size + kHugePage;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = padded - head - size;
  if (head > 0) ::munmap(raw, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  auto* pages = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(pages, size, MADV_HUGEPAGE);
#endif
  return pages;
}

void unmap_pages(void* pages, std::size_t size) {
  if (pages != nullptr) ::munmap(pages, size);
}

// ---- Folder walk -------------------------------------------------------------------

namespace walk {

// The open folder, through whose descriptor its sub-folders are opened.
struct Folder::State {
  explicit State(DIR* opened) : dir(opened) {}
  ~State() { ::closedir(dir); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  DIR* dir;
};

Folder::Folder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const PathString& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  return Folder(std::make_unique<State>(dir));
}

std::optional<Folder> Folder::open_child(const PathString& name, const PathString&) const {
  // Relative to this folder and without following a link, so a folder
  // swapped for a link after the listing is skipped, not entered.
  const int fd =
      ::openat(::dirfd(state_->dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  return Folder(std::make_unique<State>(dir));
}

bool Folder::list(std::vector<Listed>& entries) {
  DIR* dir = state_->dir;
  const int fd = ::dirfd(dir);
  for (;;) {
    const dirent* item = ::readdir(dir);
    // The end of the folder, or a folder that cannot be read further: both
    // end the listing, silently.
    if (item == nullptr) return true;
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;

    unsigned char kind = item->d_type;
    if (kind == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      if (S_ISREG(info.st_mode)) kind = DT_REG;
      else if (S_ISDIR(info.st_mode)) kind = DT_DIR;
      else if (S_ISLNK(info.st_mode)) kind = DT_LNK;
    }
    EntryType type = EntryType::Other;
    if (kind == DT_REG) type = EntryType::File;
    else if (kind == DT_DIR) type = EntryType::Folder;
    else if (kind == DT_LNK) type = EntryType::Link;
    entries.push_back({PathString(name), type});
  }
}

}  // namespace walk

}  // namespace converter::platform
