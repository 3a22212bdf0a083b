// Windows replacement: a file marked for deletion until it is put in place
// with ReplaceFileW, which keeps what was set on the old file, and flushed
// there; or moved there, writing through.
#include <algorithm>
#include <optional>

#include "platform/os_error.hpp"
#include "platform/replacing_file.hpp"
#include "platform/win32.hpp"

namespace converter::platform {

namespace {

// Marks the file open as `file` for deletion when its last handle closes,
// or lifts the mark. Unlike FILE_FLAG_DELETE_ON_CLOSE, the mark can be
// lifted.
bool mark_for_deletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// What stands at `path`, the entry itself: its attributes and reparse tag;
// none when nothing is there or it cannot be asked.
std::optional<FILE_ATTRIBUTE_TAG_INFO> entry_at(const ApiPath& path) {
  const Handle entry(
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.is_open()) return std::nullopt;
  const auto info = attribute_tag_of(entry.get());
  if (!info) return std::nullopt;
  return *info;
}

bool is_link(const FILE_ATTRIBUTE_TAG_INFO& entry) {
  return platform::is_link(entry.FileAttributes, entry.ReparseTag);
}

// A folder, also one that is a cloud folder, but never a junction.
bool is_folder(const std::optional<FILE_ATTRIBUTE_TAG_INFO>& entry) {
  return entry && (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(*entry);
}

// A file that a replacement takes the place of, keeping what was set on it:
// a plain file, and a cloud or deduplicated file as the file it is; never a
// folder or a link.
bool is_old_file(const std::optional<FILE_ATTRIBUTE_TAG_INFO>& entry) {
  return entry && (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !is_link(*entry);
}

// Opens `path` with `access` while letting every other program go on with
// it, to learn whether the system would grant that access now; the error
// code, or ERROR_SUCCESS.
DWORD probe(const ApiPath& path, DWORD access) {
  const Handle file(::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return file.is_open() ? ERROR_SUCCESS : ::GetLastError();
}

// Whether ReplaceFileW does what it promises. Wine's (8.0) keeps neither
// attributes nor access rights, follows a Unix symbolic link at the old
// name and removes the link's target, and leaves a file of its own behind
// when the old file is held; Wine shows such a link as a plain file, so it
// cannot be avoided. There the file is moved, which is all Wine's
// ReplaceFileW would achieve when it works.
bool replace_file_keeps_the_old_files_settings() {
  static const bool keeps =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
  return keeps;
}

// Makes what ReplaceFileW put at `path` last: ReplaceFileW itself does not
// write through, unlike MoveFileExW with MOVEFILE_WRITE_THROUGH. Fails with
// the OS error.
Status<IoError> flush_in_place(const ApiPath& path) {
  const Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.is_open() || !::FlushFileBuffers(file.get())) return last_os_error();
  return kSuccess;
}

// One attempt to put the file at `temporary` over `final_path`; the error
// code, or ERROR_SUCCESS. `flush` tells whether the file in place still
// needs a flush to last.
DWORD try_to_replace(const PathString& temporary, const PathString& final_path, bool& flush) {
  const ApiPath target(final_path);
  flush = false;
  if (is_old_file(entry_at(target))) {
    // Whether another program holds the old file, asked first: ReplaceFileW
    // would fail just the same, after copying attributes for nothing.
    const DWORD refused = probe(target, DELETE);
    if (refused != ERROR_SUCCESS && refused != ERROR_FILE_NOT_FOUND) return refused;
    // ReplaceFileW gives the new file the old one's attributes, access
    // rights, creation time and streams: what the user set stays.
    if (refused == ERROR_SUCCESS && replace_file_keeps_the_old_files_settings()) {
      if (::ReplaceFileW(ApiPath(final_path).c_str(), ApiPath(temporary).c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        flush = true;
        return ERROR_SUCCESS;
      }
      const DWORD error = ::GetLastError();
      // Either the old file vanished meanwhile, or ReplaceFileW removed it
      // and could not move the new one: all that is left is the move below.
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        return error;
      }
    }
  }
  // No old file, or a link: one rename, and a link is replaced itself, never
  // written through.
  if (::MoveFileExW(ApiPath(temporary).c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ERROR_SUCCESS;
  }
  return ::GetLastError();
}

// How another program's hold on the old file shows: gone again a moment
// later when it is a virus scanner or the search indexer.
bool passing_refusal(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

constexpr DWORD kReplacePatienceMs = 2000;
constexpr DWORD kFirstReplacePauseMs = 20;

Status<IoError> replace_patiently(const PathString& temporary, const PathString& final_path) {
  DWORD pause = kFirstReplacePauseMs;
  DWORD waited = 0;
  for (;;) {
    bool flush = false;
    const DWORD error = try_to_replace(temporary, final_path, flush);
    if (error == ERROR_SUCCESS) return flush ? flush_in_place(ApiPath(final_path)) : kSuccess;
    // A folder does not go away by waiting.
    if (!passing_refusal(error) || waited >= kReplacePatienceMs ||
        is_folder(entry_at(ApiPath(final_path)))) {
      return os_error(static_cast<int>(error));
    }
    const DWORD step = std::min(pause, kReplacePatienceMs - waited);
    ::Sleep(step);
    waited += step;
    pause *= 2;
  }
}

}  // namespace

Expected<ReplacingFile, IoError> ReplacingFile::create(const PathString& final_path,
                                                       NameSource temporary_names) {
  // What would make opening the final name for writing fail, said now, so
  // that the failure belongs to this file and not to the end of a run that
  // wrote others since: a folder, a read-only file, access rights that
  // forbid writing, another program holding the file without letting it be
  // written or replaced (a merged file open in a spreadsheet). A hold taken
  // after this check is waited for, for a while, by replace().
  const ApiPath target(final_path);
  if (const std::optional<FILE_ATTRIBUTE_TAG_INFO> entry = entry_at(target)) {
    // A cloud or deduplicated file is the file it looks like, not a link.
    const bool link = is_link(*entry);
    // The attribute is asked as well as the open below: Wine run as root
    // opens read-only files for writing.
    if (is_folder(entry) || (!link && (entry->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
      return unexpected(os_error(ERROR_ACCESS_DENIED));
    }
    const DWORD refused = probe(target, link ? DELETE : FILE_WRITE_DATA | DELETE);
    if (refused != ERROR_SUCCESS && refused != ERROR_FILE_NOT_FOUND &&
        refused != ERROR_PATH_NOT_FOUND) {
      return unexpected(os_error(static_cast<int>(refused)));
    }
  }
  for (;;) {
    PathString temporary = temporary_path_for(final_path, temporary_names);
    // CREATE_NEW: a leftover of a killed run, or anything planted there, is
    // never opened; the next name is tried instead.
    Handle file(::CreateFileW(ApiPath(temporary).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.is_open()) {
      // Until replace() the file goes with its handle, also when Task Manager
      // or a closed console window ends the process. A file system that
      // refuses the mark leaves it behind for the caller to clear later.
      const bool marked = mark_for_deletion(file.get(), true);
      const std::optional<FileIdentity> identity = identity_of_handle(file.get());
      ReplacingFile replacing(std::move(file), std::move(temporary), final_path, temporary_names,
                              !marked);
      replacing.identity_ = identity;
      return replacing;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return unexpected(os_error(static_cast<int>(error)));
    }
  }
}

Status<IoError> ReplacingFile::make_lasting() {
  if (!mark_for_deletion(handle_.get(), false)) return last_os_error();
  survives_exit_ = true;
  return kSuccess;
}

// Windows starts writing back on its own, and handles are plenty: the file
// stays open, and marked for deletion, until replace().
Status<IoError> ReplacingFile::finish_writing() { return kSuccess; }

Status<IoError> ReplacingFile::sync_data() {
  if (!::FlushFileBuffers(handle_.get())) return last_os_error();
  return kSuccess;
}

Status<IoError> ReplacingFile::put_in_place() {
  // ReplaceFileW and MoveFileExW take names: the file is unmarked and closed
  // first, a moment in which a killed process leaves it behind.
  if (!survives_exit_) {
    if (auto status = make_lasting(); status.failed()) return status;
  }
  handle_.reset();
  return replace_patiently(temporary_path_, final_path_);
}

Status<IoError> sync_folder(const PathString& /*folder*/) {
  // Every replacement wrote through to the disk already.
  return kSuccess;
}

void ReplacingFile::discard() {
  // A file still marked for deletion goes with its handle.
  handle_.reset();
  if (!done_ && survives_exit_) ::DeleteFileW(ApiPath(temporary_path_).c_str());
  done_ = true;
}

}  // namespace converter::platform
