// Everything that differs between operating systems: error codes and texts,
// paths, files, the folder walk, memory pages, the standard streams, local
// time and the console. The rest of the system sees only this interface; the
// implementations are platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"

namespace converter::platform {

// ---- Errors ---------------------------------------------------------------

// The calling thread's last OS error code (errno, or GetLastError on Windows).
int last_os_error_code();

// The system's own text for `code`, without a trailing line break.
std::string os_error_text(int code);

// The category of `code`.
IoErrorKind os_error_kind(int code);

// The I/O error the system reports with `code`: its kind and text as above.
IoError os_error(int code);

// The error of the calling thread's last failed system call.
IoError last_os_error();

// ---- Paths ------------------------------------------------------------------

// Paths in the platform's native form: bytes on POSIX, UTF-16 on Windows, so
// that every name the system lists can be opened again unchanged.
#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using PathString = std::basic_string<PathChar>;

// The native form of a UTF-8 text.
PathString path_from_utf8(std::string_view text);

// The path as UTF-8 text for logs, every invalid sequence replaced by U+FFFD.
std::string path_to_utf8_lossy(const PathString& path);

// `folder` and `name` joined with the platform's separator.
PathString path_join(const PathString& folder, const PathString& name);

// ---- Standard streams ---------------------------------------------------------

// Writes all of `bytes` to standard output or standard error, unbuffered, in as
// few system calls as the system allows (one, for a line). Returns the error
// of the first failed call.
Status<IoError> write_stdout(std::string_view bytes);
Status<IoError> write_stderr(std::string_view bytes);

// Switches an interactive console to UTF-8 output for the guard's lifetime, so
// that the UTF-8 log lines show correctly; restores the earlier setting on
// destruction. Does nothing where output is not a console or the platform
// needs no switch.
class ConsoleUtf8Guard {
 public:
  ConsoleUtf8Guard();
  ~ConsoleUtf8Guard();
  ConsoleUtf8Guard(const ConsoleUtf8Guard&) = delete;
  ConsoleUtf8Guard& operator=(const ConsoleUtf8Guard&) = delete;

 private:
  struct State;  // what the platform has to put back; none where nothing was switched
  std::unique_ptr<State> state_;
};

// How the process was started, as far as it decides whether the console
// window may close the moment the run ends.
struct ConsoleFacts {
  bool parent_is_explorer = false;    // started by the Windows shell (a double-click)
  std::size_t console_processes = 0;  // processes attached to this console; 0: no console
  bool input_is_console = false;      // standard input reads from the console
  bool output_is_console = false;     // standard output and standard error go to it
};

// Whether the run ends by asking for Enter: only when the Windows shell
// started the program in a console window made for it alone, with nothing
// redirected, as after a double-click. Then the window would vanish with the
// program, and with it the statistics and any error report. Started from a
// command prompt, a script or the task scheduler, or with redirected
// streams, a run never waits (a scheduled run must never hang).
bool should_wait_for_enter(const ConsoleFacts& facts);

// The facts of this process; all false and 0 where there are no such things.
ConsoleFacts console_facts();

// Writes `line` (UTF-8) and a line break to the console itself, not to
// standard output, so that the log and redirected output stay as they are,
// and returns when Enter has been pressed there (or the console's input
// ends). Keys pressed before are dropped: an Enter typed during the run does
// not close the window unread. Does nothing without a console.
void wait_for_enter_on_console(std::string_view line);

// ---- Time ------------------------------------------------------------------------

// `time` broken down in the local time zone.
std::tm local_time(std::time_t time);

// ---- Reading files ----------------------------------------------------------------

// A growable byte buffer whose growth does not zero-fill: a file is read into
// it once, so the extra pass over fresh memory would be wasted.
class ReadBuffer {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  char* data() { return data_.get(); }
  std::size_t size() const { return size_; }

  // Makes room for at least `capacity` bytes, keeping the content. Returns the
  // data, or nullptr when the memory cannot be had; the content is then kept
  // too, and an empty buffer may have given its memory back.
  char* reserve(std::size_t capacity);
  void set_size(std::size_t size) { size_ = size; }
  std::size_t capacity() const { return capacity_; }

  // Empties the buffer and gives its memory back when it holds more than
  // `keep` bytes: one huge file must not keep its peak for the rest of the run.
  void release_above(std::size_t keep);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Asks the system to back the whole huge pages inside [start, start + size)
// with huge pages: a large file is read into a buffer in one go, and the
// first touch of each fresh page is a fault, one per 2 MiB instead of one per
// 4 KiB. A hint; does nothing where the system has no such thing.
void advise_huge_pages(char* start, std::size_t size);

// The capacity a file of `file_size` bytes is read into: one byte more, so
// that reaching its end needs no second growth. None when that does not fit
// the address space (more than PTRDIFF_MAX bytes): a 64-bit size is never cut
// to the width of size_t.
std::optional<std::size_t> read_capacity_for(std::uint64_t file_size);

// The error of a file of `file_size` bytes that cannot be held in memory:
// kind OutOfMemory, "not enough memory to read a file of N bytes".
IoError file_too_large_for_memory(std::uint64_t file_size);

// Reads the whole file at `path` into `buffer`, replacing its content.
// Fails with the OS error of the open, size query or read, or with
// file_too_large_for_memory when the file does not fit into memory (its size
// exceeds the address space, or the allocation fails); `buffer` is then
// unspecified, and after a failed allocation it holds no memory.
Status<IoError> read_file(const PathString& path, ReadBuffer& buffer);

// Whether the file system has metadata for `path` (links followed). A failed
// query for any reason answers false.
bool path_exists(const PathString& path);

// Makes sure `path` is a folder, creating it and any missing parents. Fails
// when it exists but is not a folder, or cannot be created.
Status<IoError> ensure_folder(const PathString& path);

// ---- Writing files ---------------------------------------------------------------------

// A file opened for writing, closed on destruction.
class OutputFile {
 public:
  // Creates `path`, or empties it when it exists.
  static Expected<OutputFile, IoError> create_truncate(const PathString& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  // Writes all of `bytes`. A write that the system accepts without taking any
  // byte fails with the kind WriteZero.
  Status<IoError> write_all(std::string_view bytes);

  // Closes the file; later calls do nothing.
  void close();

 private:
  friend class ReplacingFile;
  // The handle value of a closed file: -1 is both a failed POSIX descriptor
  // and Windows' INVALID_HANDLE_VALUE.
  static constexpr std::intptr_t kClosed = -1;
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// A file that replaces the one at `final_path` only when complete: the bytes
// go to a new temporary file beside it, and commit() flushes that file to
// stable storage and renames it over the final name in one atomic step. A
// link at the final name is replaced, never written through. Until commit
// succeeds, the file at the final name is untouched; destroying an uncommitted
// ReplacingFile removes the temporary file.
class ReplacingFile {
 public:
  // Creates the temporary file: `final_path` followed by ".", a number unique
  // to this process and attempt, and ".tmp".
  static Expected<ReplacingFile, IoError> create(const PathString& final_path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ~ReplacingFile();

  Status<IoError> write_all(std::string_view bytes) { return file_.write_all(bytes); }

  // Ends the writing: asks the system to start writing the data to disk and
  // closes the file, which then waits under its temporary name for commit().
  // Many finished files can wait at once without holding a handle each, and
  // committing them together costs one flush of the file system's journal
  // instead of one each. On failure the temporary file is removed.
  Status<IoError> finish();

  // Flushes the file (open or finished) to stable storage, closes it and
  // renames it over the final name. On failure the temporary file is removed
  // and the final name left as it was.
  Status<IoError> commit();

  const PathString& temporary_path() const { return temporary_path_; }

 private:
  ReplacingFile(OutputFile file, PathString temporary_path, PathString final_path)
      : file_(std::move(file)),
        temporary_path_(std::move(temporary_path)),
        final_path_(std::move(final_path)) {}
  void discard();

  OutputFile file_;
  PathString temporary_path_;
  PathString final_path_;
  bool done_ = false;
};

// ---- Memory -------------------------------------------------------------------

// Reserves `size` bytes of zeroed memory straight from the system, aligned to
// a huge page where the platform has them and asked to back it with huge
// pages: fewer page faults when large amounts of file contents are stored.
// Returns nullptr when the system refuses.
void* map_pages(std::size_t size);
void unmap_pages(void* pages, std::size_t size);

// ---- Folder walk -------------------------------------------------------------------

enum class EntryType { File, Folder, Link, Other };

struct DirEntry {
  PathString path;  // the root joined with the folders below it and the name
  PathString name;  // the last component
  EntryType type;   // as the listing reports it, links not followed
};

// A lazy depth-first walk of the tree under a root folder: the root first,
// then each folder's entries in the order the system lists them, a folder's
// own entry directly before everything beneath it. Links (symbolic links,
// junctions and other reparse points) are reported as links and never
// entered. Folders that cannot be opened or read, and entries that vanish
// during the walk, are skipped silently, with everything beneath them.
class DirWalker {
 public:
  explicit DirWalker(PathString root);
  ~DirWalker();
  DirWalker(const DirWalker&) = delete;
  DirWalker& operator=(const DirWalker&) = delete;

  // Fills `entry` with the next entry and returns true, or returns false at
  // the end of the walk.
  bool next(DirEntry& entry);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace converter::platform
