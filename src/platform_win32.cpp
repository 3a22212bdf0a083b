// The Windows side of the platform interface: wide (UTF-16) paths throughout,
// system texts from FormatMessageW.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "utf8.hpp"

namespace converter::platform {

namespace {

std::string to_utf8(std::wstring_view wide) {
  return utf8::from_utf16_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t from_handle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t kNoHandle = from_handle(INVALID_HANDLE_VALUE);

// WriteFile and ReadFile take 32-bit lengths.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// A handle closed on destruction.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_absolute(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && is_separator(path[2]) &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// A path in verbatim form: `root` characters of "\\?\C:" or
// "\\?\UNC\server\share", then "\" and the names.
struct VerbatimPath {
  PathString path;
  std::size_t root_length;
};

// Splits the root off an absolute path ("C:\..." or "\\server\share\...")
// and returns it in verbatim form; `path` keeps the rest. None for other forms.
std::optional<VerbatimPath> take_verbatim_root(std::wstring_view& path) {
  PathString root;
  if (is_drive_absolute(path)) {
    root.append(L"\\\\?\\").append(path.substr(0, 2));
    path.remove_prefix(3);
  } else if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && path[2] != L'?' &&
             path[2] != L'.') {
    std::size_t server_end = 2;
    while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
    std::size_t share_end = std::min(server_end + 1, path.size());
    while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;
    root.append(L"\\\\?\\UNC\\").append(path.substr(2, server_end - 2));
    if (server_end < path.size())
      root.append(1, L'\\').append(path.substr(server_end + 1, share_end - server_end - 1));
    path.remove_prefix(std::min(share_end + 1, path.size()));
  } else {
    return std::nullopt;
  }
  const std::size_t root_length = root.size();
  return VerbatimPath{std::move(root), root_length};
}

// Appends the names of `relative` to `base` exactly as they stand: only empty
// and "." components are dropped, and ".." goes up one level, which no name
// on disk can mean. Trailing dots and blanks and names like devices stay what
// they are, which the file system sees only in the verbatim form.
void append_names(VerbatimPath& base, std::wstring_view relative) {
  while (!relative.empty()) {
    std::size_t end = 0;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::wstring_view name = relative.substr(0, end);
    relative.remove_prefix(std::min(end + 1, relative.size()));
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      const std::size_t slash = base.path.find_last_of(L'\\');
      if (slash != PathString::npos && slash >= base.root_length) base.path.resize(slash);
      continue;
    }
    base.path.append(1, L'\\').append(name);
  }
}

// The verbatim form of an absolute path; none for other forms.
std::optional<VerbatimPath> verbatim_absolute(std::wstring_view path) {
  std::optional<VerbatimPath> verbatim = take_verbatim_root(path);
  if (verbatim) append_names(*verbatim, path);
  return verbatim;
}

// The working folder in verbatim form, asked for once: the program never
// changes it, and every relative path of a run is relative to it.
const std::optional<VerbatimPath>& verbatim_working_folder() {
  static const std::optional<VerbatimPath> folder = []() -> std::optional<VerbatimPath> {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::nullopt;
    PathString current(needed, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(needed, current.data());
    if (length == 0 || length >= needed) return std::nullopt;
    current.resize(length);
    return verbatim_absolute(current);
  }();
  return folder;
}

// The form of a path handed to the file API: always verbatim ("\\?\"), the
// absolute form of the working folder joined with the names exactly as they
// were listed. Without it the Win32 layer rewrites names before the file
// system sees them: "com1.txt" or "aux.csv" would open a serial device,
// "nul.txt" would read as empty, the files in a folder "Mandant." or
// "Mandant " would be left out, and paths beyond MAX_PATH would fail.
class ApiPath {
 public:
  explicit ApiPath(const PathString& path) : path_(make(path)) {}
  const wchar_t* c_str() const { return path_.c_str(); }

 private:
  static PathString make(const PathString& path) {
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
    std::optional<VerbatimPath> verbatim = verbatim_absolute(path);
    const bool relative =
        !path.empty() && !is_separator(path[0]) && !(path.size() >= 2 && path[1] == L':');
    if (!verbatim && relative && verbatim_working_folder()) {
      verbatim = *verbatim_working_folder();
      append_names(*verbatim, path);
    }
    if (!verbatim) {
      // A drive-relative ("C:name") or rooted ("\name") path: the system
      // resolves such rare forms with its own rules.
      const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
      if (needed == 0) return path;
      PathString full(needed, L'\0');
      const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
      if (length == 0 || length >= needed) return path;
      full.resize(length);
      verbatim = verbatim_absolute(full);
      if (!verbatim) return path;
    }
    // A root alone needs its backslash: "\\?\C:\".
    if (verbatim->path.size() == verbatim->root_length) verbatim->path.append(1, L'\\');
    return std::move(verbatim->path);
  }

  PathString path_;
};

}  // namespace

// ---- Errors ---------------------------------------------------------------

int last_os_error_code() { return static_cast<int>(::GetLastError()); }

std::string os_error_text(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    return "Unknown error " + std::to_string(code);
  }
  std::string message = to_utf8(std::wstring_view(text, length));
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

namespace {
// Codes that MinGW-w64's headers lack.
constexpr DWORD kErrorDirectoryNotSupported = 336;
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
}  // namespace

IoErrorKind os_error_kind(int code) {
  using K = IoErrorKind;
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return K::NotFound;
    case ERROR_ACCESS_DENIED: return K::PermissionDenied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return K::AlreadyExists;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return K::BrokenPipe;
    case ERROR_INVALID_PARAMETER: return K::InvalidInput;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return K::OutOfMemory;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT: return K::TimedOut;
    case ERROR_DIRECTORY: return K::NotADirectory;
    case kErrorDirectoryNotSupported: return K::IsADirectory;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return K::StorageFull;
    case ERROR_NOT_SAME_DEVICE: return K::CrossesDevices;
    case ERROR_DIR_NOT_EMPTY: return K::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT: return K::ReadOnlyFilesystem;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return K::InvalidFilename;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED: return K::Unsupported;
    case ERROR_BUSY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return K::ResourceBusy;
    case ERROR_CANT_RESOLVE_FILENAME: return K::FilesystemLoop;
    case kErrorDiskQuotaExceeded: return K::FilesystemQuotaExceeded;
    case ERROR_FILE_TOO_LARGE: return K::FileTooLarge;
    case ERROR_SEEK_ON_DEVICE: return K::NotSeekable;
    case ERROR_TOO_MANY_LINKS: return K::TooManyLinks;
    case ERROR_POSSIBLE_DEADLOCK: return K::Deadlock;
    case ERROR_HOST_UNREACHABLE: return K::HostUnreachable;
    case ERROR_NETWORK_UNREACHABLE: return K::NetworkUnreachable;
    case ERROR_CONNECTION_REFUSED: return K::ConnectionRefused;
    case ERROR_OPERATION_ABORTED: return K::Interrupted;
    default: return K::Uncategorized;
  }
}

// ---- Paths ------------------------------------------------------------------

PathString path_from_utf8(std::string_view text) {
  const std::u16string units = utf8::to_utf16(text);
  return PathString(reinterpret_cast<const wchar_t*>(units.data()), units.size());
}

std::string path_to_utf8_lossy(const PathString& path) { return to_utf8(path); }

PathString path_join(const PathString& folder, const PathString& name) {
  PathString joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined.append(folder).append(1, L'\\').append(name);
  return joined;
}

// ---- Standard streams ---------------------------------------------------------

namespace {

Status<IoError> write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxChunk));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return last_os_error();
    }
    if (written == 0)
      return IoError::custom(IoErrorKind::WriteZero, "failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return kSuccess;
}

Status<IoError> write_std(DWORD which, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return os_error(ERROR_INVALID_HANDLE);
  }
  return write_handle(handle, bytes);
}

}  // namespace

Status<IoError> write_stdout(std::string_view bytes) { return write_std(STD_OUTPUT_HANDLE, bytes); }
Status<IoError> write_stderr(std::string_view bytes) { return write_std(STD_ERROR_HANDLE, bytes); }

namespace {

// The code page to put back when Ctrl+C or a closed window ends the process
// without running destructors; 0 when there is none.
std::atomic<UINT> g_code_page_to_restore{0};

BOOL WINAPI restore_code_page_on_break(DWORD) {
  const UINT code_page = g_code_page_to_restore.exchange(0);
  if (code_page != 0) ::SetConsoleOutputCP(code_page);
  return FALSE;  // the next handler, in the end the default one, ends the process
}

bool is_console(DWORD which) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

}  // namespace

struct ConsoleUtf8Guard::State {
  UINT previous_code_page;
};

// The console's code page outlives the process, so the earlier one is put
// back on every way out. Standard error counts as well: the error report
// holds the system's texts, umlauts included.
ConsoleUtf8Guard::ConsoleUtf8Guard() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  const UINT current = ::GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8) return;
  state_ = std::make_unique<State>(State{current});
  if (!::SetConsoleOutputCP(CP_UTF8)) {
    state_.reset();
    return;
  }
  g_code_page_to_restore.store(current);
  ::SetConsoleCtrlHandler(restore_code_page_on_break, TRUE);
}

ConsoleUtf8Guard::~ConsoleUtf8Guard() {
  if (!state_) return;
  ::SetConsoleCtrlHandler(restore_code_page_on_break, FALSE);
  g_code_page_to_restore.store(0);
  ::SetConsoleOutputCP(state_->previous_code_page);
}

namespace {

// The executable's name of the process that started this one, as the
// process list shows it; empty when that process is gone or cannot be found.
std::wstring parent_process_name() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool found = false;
  std::vector<std::pair<DWORD, std::wstring>> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      found = true;
    }
    processes.emplace_back(entry.th32ProcessID, entry.szExeFile);
  }
  ::CloseHandle(snapshot);
  if (!found) return {};
  for (const auto& [id, name] : processes) {
    if (id == parent && id != self) return name;
  }
  return {};
}

bool is_console_input() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

ConsoleFacts console_facts() {
  ConsoleFacts facts;
  facts.parent_is_explorer = ::lstrcmpiW(parent_process_name().c_str(), L"explorer.exe") == 0;
  DWORD first = 0;
  // With room for one, the call still answers how many there are.
  facts.console_processes = ::GetConsoleProcessList(&first, 1);
  facts.input_is_console = is_console_input();
  facts.output_is_console = is_console(STD_OUTPUT_HANDLE) && is_console(STD_ERROR_HANDLE);
  return facts;
}

void wait_for_enter_on_console(std::string_view line) {
  const Handle output(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  const Handle input(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  if (output.get() == INVALID_HANDLE_VALUE || input.get() == INVALID_HANDLE_VALUE) return;
  ::FlushConsoleInputBuffer(input.get());
  // UTF-16 to the console: shown right whatever its code page.
  const std::u16string units = utf8::to_utf16(std::string(line) + "\r\n");
  DWORD written = 0;
  ::WriteConsoleW(output.get(), units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
  wchar_t typed[64];
  for (;;) {
    DWORD got = 0;
    if (!::ReadConsoleW(input.get(), typed, static_cast<DWORD>(std::size(typed)), &got, nullptr) ||
        got == 0) {
      return;
    }
    if (std::find_if(typed, typed + got, [](wchar_t c) { return c == L'\r' || c == L'\n'; }) !=
        typed + got) {
      return;
    }
  }
}

// ---- Time ------------------------------------------------------------------------

std::tm local_time(std::time_t time) {
  std::tm broken_down{};
  localtime_s(&broken_down, &time);
  return broken_down;
}

// ---- Reading files ----------------------------------------------------------------

// Windows gives large allocations their own pages; there is nothing to ask for.
void advise_huge_pages(char*, std::size_t) {}

Expected<InputFile, IoError> InputFile::open(const PathString& path) {
  const HANDLE file = ::CreateFileW(
      ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  InputFile opened(from_handle(file));
  if (::GetFileType(file) != FILE_TYPE_DISK) return unexpected(os_error(ERROR_NOT_SUPPORTED));
  return opened;
}

void InputFile::close() {
  if (handle_ != kClosed) ::CloseHandle(as_handle(std::exchange(handle_, kClosed)));
}

Expected<std::uint64_t, IoError> InputFile::size() const {
  LARGE_INTEGER size_info{};
  if (!::GetFileSizeEx(as_handle(handle_), &size_info)) return unexpected(last_os_error());
  return static_cast<std::uint64_t>(size_info.QuadPart);
}

Expected<std::size_t, IoError> InputFile::read(char* into, std::size_t capacity) {
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), into, static_cast<DWORD>(std::min(capacity, kMaxChunk)), &got,
                  nullptr)) {
    return unexpected(last_os_error());
  }
  return std::size_t{got};
}

bool path_exists(const PathString& path) {
  const ApiPath api(path);
  const DWORD attributes = ::GetFileAttributesW(api.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link exists as far as its target does: opening it follows it.
  const Handle target(::CreateFileW(api.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.get() != INVALID_HANDLE_VALUE;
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

// ---- Writing files ---------------------------------------------------------------------

Expected<OutputFile, IoError> OutputFile::create_truncate(const PathString& path) {
  const HANDLE file = ::CreateFileW(ApiPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  return OutputFile(from_handle(file));
}

Status<IoError> OutputFile::write_all(std::string_view bytes) {
  return write_handle(as_handle(handle_), bytes);
}

void OutputFile::close() {
  if (handle_ != kNoHandle) ::CloseHandle(as_handle(std::exchange(handle_, kNoHandle)));
}

namespace {

PathString folder_of(const PathString& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == PathString::npos) return L".";
  return path.substr(0, slash);
}

// Marks the file open as `file` for deletion when its last handle closes,
// or lifts the mark. Unlike FILE_FLAG_DELETE_ON_CLOSE, the mark can be
// lifted.
bool mark_for_deletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

bool is_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Opens `path` with `access` while letting every other program go on with
// it, to learn whether the system would grant that access now; the error
// code, or ERROR_SUCCESS.
DWORD probe(const ApiPath& path, DWORD access) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(file);
  return ERROR_SUCCESS;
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

// One attempt to put the file at `temporary` over `final_path`; the error
// code, or ERROR_SUCCESS.
DWORD try_to_replace(const PathString& temporary, const PathString& final_path) {
  const ApiPath target(final_path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool old_file =
      attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (old_file) {
    // Whether another program holds the old file, asked first: ReplaceFileW
    // would fail just the same, after copying attributes for nothing.
    const DWORD refused = probe(target, DELETE);
    if (refused != ERROR_SUCCESS && refused != ERROR_FILE_NOT_FOUND) return refused;
    // ReplaceFileW gives the new file the old one's attributes, access
    // rights, creation time and streams: what the user set stays.
    if (refused == ERROR_SUCCESS && replace_file_keeps_the_old_files_settings()) {
      if (::ReplaceFileW(ApiPath(final_path).c_str(), ApiPath(temporary).c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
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
    const DWORD error = try_to_replace(temporary, final_path);
    if (error == ERROR_SUCCESS) return kSuccess;
    // A folder does not go away by waiting.
    if (!passing_refusal(error) || waited >= kReplacePatienceMs ||
        is_folder(::GetFileAttributesW(ApiPath(final_path).c_str()))) {
      return os_error(static_cast<int>(error));
    }
    const DWORD step = std::min(pause, kReplacePatienceMs - waited);
    ::Sleep(step);
    waited += step;
    pause *= 2;
  }
}

}  // namespace

Expected<ReplacingFile, IoError> ReplacingFile::create(const PathString& final_path) {
  // What would make opening the final name for writing fail, said now, so
  // that the failure belongs to this file and not to the end of a run that
  // wrote others since: a folder, a read-only file, access rights that
  // forbid writing, another program holding the file without letting it be
  // written or replaced (a merged file open in a spreadsheet). A hold taken
  // after this check is waited for, for a while, by replace().
  const ApiPath target(final_path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The attribute is asked as well as the open below: Wine run as root
    // opens read-only files for writing.
    if (is_folder(attributes) || (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0)) {
      return unexpected(os_error(ERROR_ACCESS_DENIED));
    }
    const DWORD refused = probe(target, link ? DELETE : FILE_WRITE_DATA | DELETE);
    if (refused != ERROR_SUCCESS && refused != ERROR_FILE_NOT_FOUND &&
        refused != ERROR_PATH_NOT_FOUND) {
      return unexpected(os_error(static_cast<int>(refused)));
    }
  }
  const PathString folder = folder_of(final_path);
  for (;;) {
    PathString temporary = next_temporary_path(folder);
    // CREATE_NEW: a leftover of a killed run, or anything planted there, is
    // never opened; the next name is tried instead.
    const HANDLE file = ::CreateFileW(ApiPath(temporary).c_str(), GENERIC_WRITE | DELETE, 0,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // Until replace() the file goes with its handle, also when Task Manager
      // or a closed console window ends the process. A file system that
      // refuses the mark leaves the file to remove_stale_temporary_files().
      const bool marked = mark_for_deletion(file, true);
      return ReplacingFile(from_handle(file), std::move(temporary), final_path, !marked);
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return unexpected(os_error(static_cast<int>(error)));
    }
  }
}

Status<IoError> ReplacingFile::write_all(std::string_view bytes) {
  return write_handle(as_handle(handle_), bytes);
}

Status<IoError> ReplacingFile::make_lasting() {
  if (!mark_for_deletion(as_handle(handle_), false)) return last_os_error();
  survives_exit_ = true;
  return kSuccess;
}

// Windows starts writing back on its own, and handles are plenty: the file
// stays open, and marked for deletion, until replace().
Status<IoError> ReplacingFile::finish_writing() { return kSuccess; }

Status<IoError> ReplacingFile::sync_data() {
  if (!::FlushFileBuffers(as_handle(handle_))) return last_os_error();
  return kSuccess;
}

Status<IoError> ReplacingFile::put_in_place() {
  // ReplaceFileW and MoveFileExW take names: the file is unmarked and closed
  // first, a moment in which a killed process leaves it behind.
  if (!survives_exit_) {
    if (auto status = make_lasting(); status.failed()) return status;
  }
  ::CloseHandle(as_handle(std::exchange(handle_, kClosed)));
  return replace_patiently(temporary_path_, final_path_);
}

void ReplacingFile::discard() {
  // A file still marked for deletion goes with its handle.
  if (handle_ != kClosed) ::CloseHandle(as_handle(std::exchange(handle_, kClosed)));
  if (!done_ && survives_exit_) ::DeleteFileW(ApiPath(temporary_path_).c_str());
  done_ = true;
}

Status<IoError> remove_file(const PathString& path) {
  if (!::DeleteFileW(ApiPath(path).c_str())) return last_os_error();
  return kSuccess;
}

// ---- Processes ------------------------------------------------------------------

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

bool process_running(std::uint32_t id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  // An ended process lives on as an object while handles to it are open.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

void prepare_process() {}

// ---- Memory -------------------------------------------------------------------

void* map_pages(std::size_t size) {
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_pages(void* pages, std::size_t) {
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

// ---- Folder walk -------------------------------------------------------------------

namespace walk {

namespace {

EntryType type_of(const WIN32_FIND_DATAW& data) {
  // Symbolic links and junctions are name surrogates: they stand for another
  // entry. Other reparse points (cloud placeholders, deduplicated files) are
  // the files and folders they look like. A reparse point without its tag
  // (Wine lists a Unix symbolic link to a folder so) may lead anywhere, even
  // back up the tree, so it is taken for a link as well.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0))) {
    return EntryType::Link;
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Folder;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Other;
  return EntryType::File;
}

}  // namespace

// A folder is listed by its path; nothing stays open between the calls.
struct Folder::State {
  PathString path;
};

Folder::Folder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open(const PathString& path) {
  return Folder(std::make_unique<State>(State{path}));
}

// The listing reported the entry as a folder and not as a reparse point, so
// its path leads to the folder itself.
std::optional<Folder> Folder::open_child(const PathString&, const PathString& path) const {
  return Folder(std::make_unique<State>(State{path}));
}

bool Folder::list(std::vector<Listed>& entries) {
  WIN32_FIND_DATAW data{};
  const HANDLE find =
      ::FindFirstFileExW(ApiPath(path_join(state_->path, L"*")).c_str(), FindExInfoBasic, &data,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back({PathString(name), type_of(data)});
  } while (::FindNextFileW(find, &data));
  // The end of the folder, or a folder that cannot be read further: both end
  // the listing, silently.
  ::FindClose(find);
  return true;
}

}  // namespace walk

}  // namespace converter::platform
