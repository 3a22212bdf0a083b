// Windows files: CreateFileW on verbatim paths.
#include <algorithm>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/win32.hpp"

namespace converter::platform {

namespace {

// An entry named by its path.
class PathEntry final : public EntryOpener {
 public:
  explicit PathEntry(const PathString& path) : path_(path) {}

  Expected<Handle, IoError> open(DWORD access, DWORD share, bool create,
                                 bool itself) const override {
    Handle file(::CreateFileW(path_.c_str(), access, share, nullptr,
                              create ? OPEN_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                                  (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                              nullptr));
    if (!file.is_open()) return unexpected(last_os_error());
    return file;
  }

 private:
  ApiPath path_;
};

}  // namespace

Expected<InputFile, IoError> InputFile::open(const PathString& path) {
  auto file = open_regular_file(PathEntry(path), GENERIC_READ, kShareReading, false);
  if (!file) return unexpected(std::move(file.error()));
  return InputFile(std::move(*file));
}

Expected<FileStamp, IoError> InputFile::stamp() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_.get(), &info)) return unexpected(last_os_error());
  return FileStamp{
      (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime)};
}

Expected<std::size_t, IoError> InputFile::read(char* into, std::size_t capacity) {
  DWORD got = 0;
  if (!::ReadFile(handle_.get(), into, static_cast<DWORD>(std::min(capacity, kMaxTransfer)), &got,
                  nullptr)) {
    return unexpected(last_os_error());
  }
  return std::size_t{got};
}

namespace {

// A new, empty file in place of the file at `path`, which keeps its content
// under its other names: created under a name of `temporary_names` beside it
// and renamed over it, open for writing and sharing reading alone, as
// OutputFile::lock_and_empty opens a file. Fails with the OS error of the
// creation or the rename, and then leaves nothing behind.
Expected<Handle, IoError> new_file_in_place(const PathString& path,
                                            PathString (*temporary_names)()) {
  for (;;) {
    const PathString temporary = path_join(folder_of(path), temporary_names());
    const ApiPath api(temporary);
    // Shared for deleting, so that it can be renamed while this handle is open.
    Handle file(::CreateFileW(api.c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return unexpected(os_error(static_cast<int>(error)));
    }
    if (!::MoveFileExW(api.c_str(), ApiPath(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      IoError error = last_os_error();
      file.reset();
      ::DeleteFileW(api.c_str());
      return unexpected(std::move(error));
    }
    return file;
  }
}

// How another open's hold on a file shows.
bool held_by_another_open(const IoError& error) {
  return error.os_code() == static_cast<int>(ERROR_SHARING_VIOLATION) ||
         error.os_code() == static_cast<int>(ERROR_LOCK_VIOLATION);
}

IoError or_held_elsewhere(IoError error) {
  return held_by_another_open(error) ? held_elsewhere() : std::move(error);
}

}  // namespace

bool lock_held_may_be_any_open() { return true; }

Expected<OutputFile, IoError> OutputFile::lock_and_empty(const PathString& path,
                                                         PathString (*temporary_names)()) {
  // The open is the lock: for writing, and sharing reading alone, it fails
  // with the sharing violation while another open writes the file or does
  // not let it be written, and keeps every later one from writing it.
  // Emptied only once it is known to be a regular file.
  auto file = open_regular_file(PathEntry(path), GENERIC_WRITE, FILE_SHARE_READ, true);
  if (!file) return unexpected(or_held_elsewhere(std::move(file.error())));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file->get(), &info)) return unexpected(last_os_error());
  if (info.nNumberOfLinks > 1) {
    // Emptied, it would be emptied under every other name as well. The old
    // file is let go first: a name that an open file holds is not replaced.
    file->reset();
    auto fresh = new_file_in_place(path, temporary_names);
    if (!fresh) return unexpected(or_held_elsewhere(std::move(fresh.error())));
    return OutputFile(std::move(*fresh), true);
  }
  if (!::SetEndOfFile(file->get())) return unexpected(last_os_error());
  return OutputFile(std::move(*file), true);
}

namespace {

// The byte a ReadLock locks: far beyond the end of any log, where no reader
// of the file reads, and below the largest offset a lock may have.
constexpr std::uint64_t kReadLockOffset = 0x7FFFFFFFFFFFFF00ULL;

OVERLAPPED read_lock_place() {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(kReadLockOffset & 0xFFFFFFFFU);
  place.OffsetHigh = static_cast<DWORD>(kReadLockOffset >> 32);
  return place;
}

}  // namespace

Expected<ReadLock, IoError> ReadLock::take(const PathString& path) {
  // The same lock as lock_and_empty's open, from the reading side: sharing
  // reading alone, it fails while another open writes the file, and keeps
  // every later one from writing it.
  auto file = open_regular_file(PathEntry(path), GENERIC_READ, kShareReading, false);
  if (!file) return unexpected(or_held_elsewhere(std::move(file.error())));
  // Another ReadLock's open shares reading, so this one gets in beside it:
  // the byte lock keeps the two apart. A file system that keeps no byte
  // locks leaves the open alone, which keeps every writer out all the same.
  OVERLAPPED place = read_lock_place();
  if (!::LockFileEx(file->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &place)) {
    IoError error = last_os_error();
    if (held_by_another_open(error)) return unexpected(held_elsewhere());
  }
  return ReadLock(std::move(*file));
}

void ReadLock::release() {
  if (!handle_.is_open()) return;
  // Windows lets go of a closed handle's byte locks only in its own time.
  OVERLAPPED place = read_lock_place();
  ::UnlockFileEx(handle_.get(), 0, 1, 0, &place);
  handle_.reset();
}

bool path_exists(const PathString& path) {
  const ApiPath api(path);
  const DWORD attributes = ::GetFileAttributesW(api.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link exists as far as its target does: opening it follows it.
  const Handle target(::CreateFileW(api.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.is_open();
}

std::optional<FileIdentity> identity_of(const PathString& path) {
  const Handle entry(
      ::CreateFileW(ApiPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.is_open()) return std::nullopt;
  return identity_of_handle(entry.get());
}

Status<IoError> ensure_folder(const PathString& path) {
  const DWORD attributes = ::GetFileAttributesW(ApiPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kSuccess;
    return os_error(ERROR_DIRECTORY);
  }
  const DWORD query_error = ::GetLastError();
  if (query_error != ERROR_FILE_NOT_FOUND && query_error != ERROR_PATH_NOT_FOUND) {
    return os_error(static_cast<int>(query_error));
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != PathString::npos && slash > 0 && path[slash - 1] != L':') {
    if (auto status = ensure_folder(path.substr(0, slash)); status.failed()) return status;
  }
  if (!::CreateDirectoryW(ApiPath(path).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_os_error();
  }
  return kSuccess;
}

Status<IoError> remove_file(const PathString& path) {
  if (!::DeleteFileW(ApiPath(path).c_str())) return last_os_error();
  return kSuccess;
}

}  // namespace converter::platform
