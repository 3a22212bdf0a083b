// The POSIX side of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Status<IoError> read_file(const PathString& path, ReadBuffer& buffer) {
  const Fd fd(open_retrying(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return last_os_error();

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_os_error();
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  // One byte more than the size, so that reaching the end needs no second
  // buffer growth; a file that grows while read is still read whole.
  const std::optional<std::size_t> capacity = read_capacity_for(file_size);
  buffer.set_size(0);
  if (!capacity || buffer.reserve(*capacity) == nullptr) {
    buffer.release_above(0);
    return file_too_large_for_memory(file_size);
  }

  std::size_t size = 0;
  for (;;) {
    if (size == buffer.capacity()) {
      buffer.set_size(size);
      const std::optional<std::size_t> grown = read_capacity_for(std::uint64_t{size} * 2);
      if (!grown || buffer.reserve(*grown) == nullptr) {
        buffer.release_above(0);
        return file_too_large_for_memory(size);
      }
    }
    const ssize_t n = ::read(fd.get(), buffer.data() + size, buffer.capacity() - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  buffer.set_size(size);
  return kSuccess;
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

Expected<ReplacingFile, IoError> ReplacingFile::create(const PathString& final_path) {
  // The rename in commit() cannot replace a folder. Said now, the failure
  // belongs to this file and not to the end of a run that wrote others since.
  struct stat info {};
  if (::lstat(final_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return unexpected(os_error(EISDIR));
  }
  static unsigned attempt = 0;
  for (;;) {
    PathString temporary =
        final_path + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt++) + ".tmp";
    // O_EXCL: a name left over by a crashed run, or anything planted there,
    // is never opened; the next number is tried instead.
    const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return ReplacingFile(OutputFile(fd), std::move(temporary), final_path);
    if (errno != EEXIST) return unexpected(last_os_error());
  }
}

Status<IoError> ReplacingFile::finish() {
  const int fd = static_cast<int>(std::exchange(file_.handle_, -1));
#ifdef __linux__
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  if (::close(fd) != 0 && errno != EINTR) {
    IoError error = last_os_error();
    discard();
    return error;
  }
  return kSuccess;
}

Status<IoError> ReplacingFile::commit() {
  auto fail = [this] {
    IoError error = last_os_error();
    discard();
    return error;
  };
  if (file_.handle_ < 0) {
    // A flush concerns the file, not the handle: a new one will do.
    const int fd = open_retrying(temporary_path_.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return fail();
    file_.handle_ = fd;
  }
  if (::fdatasync(static_cast<int>(file_.handle_)) != 0) return fail();
  if (::close(static_cast<int>(std::exchange(file_.handle_, -1))) != 0 && errno != EINTR) {
    return fail();
  }
  if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) return fail();
  done_ = true;
  return kSuccess;
}

void ReplacingFile::discard() {
  file_.close();
  if (!done_) ::unlink(temporary_path_.c_str());
  done_ = true;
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

struct DirWalker::State {
  struct Open {
    DIR* dir;
    PathString path;
  };
  PathString root;
  std::vector<Open> stack;
  bool started = false;

  ~State() {
    for (Open& open : stack) ::closedir(open.dir);
  }
};

DirWalker::DirWalker(PathString root) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}

DirWalker::~DirWalker() = default;

bool DirWalker::next(DirEntry& entry) {
  State& s = *state_;
  if (!s.started) {
    s.started = true;
    DIR* dir = ::opendir(s.root.c_str());
    if (dir == nullptr) return false;
    s.stack.push_back({dir, s.root});
    entry = {s.root, s.root, EntryType::Folder};
    return true;
  }
  while (!s.stack.empty()) {
    State::Open& top = s.stack.back();
    errno = 0;
    const dirent* item = ::readdir(top.dir);
    if (item == nullptr) {
      // The end of the folder, or a folder that cannot be read further: both
      // end it, silently.
      ::closedir(top.dir);
      s.stack.pop_back();
      continue;
    }
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;

    PathString path = path_join(top.path, PathString(name));
    EntryType type = EntryType::Other;
    unsigned char kind = item->d_type;
    if (kind == DT_UNKNOWN) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;  // vanished
      if (S_ISREG(info.st_mode)) kind = DT_REG;
      else if (S_ISDIR(info.st_mode)) kind = DT_DIR;
      else if (S_ISLNK(info.st_mode)) kind = DT_LNK;
    }
    if (kind == DT_REG) type = EntryType::File;
    else if (kind == DT_DIR) type = EntryType::Folder;
    else if (kind == DT_LNK) type = EntryType::Link;

    entry = {path, PathString(name), type};
    if (type == EntryType::Folder) {
      // Opened relative to its parent and without following a link, so a
      // folder swapped for a link after the listing is skipped, not entered.
      const int fd =
          ::openat(::dirfd(top.dir), item->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
      if (dir != nullptr) {
        s.stack.push_back({dir, std::move(path)});
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
    return true;
  }
  return false;
}

}  // namespace converter::platform
