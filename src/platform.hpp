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
#include <vector>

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

// A file opened for reading, closed on destruction: what read_file needs of
// each system.
class InputFile {
 public:
  // Opens `path` for reading. Fails with the OS error; on Windows also with
  // ERROR_NOT_SUPPORTED for anything but a file on disk: a device or a pipe
  // has no end, and a read of it could wait for ever.
  static Expected<InputFile, IoError> open(const PathString& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The file's size in bytes, as the system says now.
  Expected<std::uint64_t, IoError> size() const;

  // Reads at most `capacity` bytes to `into`; returns how many, 0 at the end
  // of the file. Fails with the OS error.
  Expected<std::size_t, IoError> read(char* into, std::size_t capacity);

 private:
  static constexpr std::intptr_t kClosed = -1;  // as OutputFile's
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}
  void close();
  std::intptr_t handle_;
};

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
  // The handle value of a closed file: -1 is both a failed POSIX descriptor
  // and Windows' INVALID_HANDLE_VALUE.
  static constexpr std::intptr_t kClosed = -1;
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// A file that takes the place of the one at `final_path` only when complete,
// the way a careful editor saves: the bytes go to a new temporary file in the
// same folder, which is flushed to stable storage and then put over the final
// name in one step. Until replace() succeeds the file at the final name is
// untouched; a ReplacingFile destroyed before that removes its temporary file.
//
// The temporary file outlives a killed process as little as the system
// allows: on Linux it has no name until replace() gives it one just before
// the rename; on Windows it is marked for deletion until replace(). Where the
// system offers neither, and in the moment between naming and replacing, a
// killed process leaves it behind; remove_stale_temporary_files() clears such
// leftovers once their process has ended.
//
// The steps, in this order: create, write_all (any number of times), finish,
// sync, replace. A failed step removes the temporary file, and later steps
// are not to be called.
class ReplacingFile {
 public:
  // Begins the replacement of `final_path`. Fails as opening an existing file
  // at `final_path` for writing would: with PermissionDenied when this process
  // may not write it (POSIX: the kernel refuses an open for writing, so root
  // may still replace a read-only file; Windows: the file is read-only, or
  // its access rights say so), with the sharing violation when another
  // program holds it without letting it be replaced (Windows), with EISDIR
  // or ERROR_ACCESS_DENIED when it is a folder. Fails as well when no file
  // can be created in its folder. A link at `final_path` is replaced itself,
  // never written through.
  //
  // On POSIX the new file takes over the permission bits of an existing file
  // at `final_path`, and its owner and group as far as this process may give
  // them away; on Windows, replace() keeps the existing file's attributes and
  // access rights.
  static Expected<ReplacingFile, IoError> create(const PathString& final_path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ~ReplacingFile();

  // Writes all of `bytes`; WriteZero as OutputFile::write_all.
  Status<IoError> write_all(std::string_view bytes);

  // Ends the writing and asks the system to start writing the data to disk,
  // so that sync() later finds little left to wait for. Many finished files
  // can wait at once: each keeps its open handle while the process may hold
  // that many, and beyond that it is named and closed.
  Status<IoError> finish();

  // Waits until the file's data is on stable storage. Flushing many finished
  // files one after the other at the end costs about one flush of the file
  // system's journal instead of one each.
  Status<IoError> sync();

  // Puts the file over the final name in one step: a reader sees the old file
  // or the new one, never a mix. On Windows a replace refused with a sharing,
  // lock or access violation (a virus scanner or indexer holding the old file
  // for a moment) is tried again with growing pauses for about two seconds.
  Status<IoError> replace();

  // Where the temporary file is, or will be once it needs a name: in the
  // folder of the final path, named by temporary_file_name().
  const PathString& temporary_path() const { return temporary_path_; }

 private:
  ReplacingFile(std::intptr_t handle, PathString temporary_path, PathString final_path,
                bool survives_exit);

  // A new path for the temporary file in `folder`, unique in this process.
  static PathString next_temporary_path(const PathString& folder);

  // The steps' own work, per system; the public steps add the clean-up.
  // make_lasting() gives the temporary file its name for good (POSIX: links
  // the unnamed file; Windows: lifts the mark for deletion).
  Status<IoError> make_lasting();
  Status<IoError> finish_writing();
  Status<IoError> sync_data();
  Status<IoError> put_in_place();
  // Closes the handle and removes the temporary file unless it was put in
  // place; later calls do nothing.
  void discard();
  Status<IoError> or_discard(Status<IoError> status);

  static constexpr std::intptr_t kClosed = -1;  // as OutputFile's
  std::intptr_t handle_ = kClosed;
  PathString temporary_path_;
  PathString final_path_;
  // Whether the temporary file stays at temporary_path_ if the process ends
  // now, so that discarding it means removing it by name.
  bool survives_exit_ = false;
  bool done_ = false;
};

// The name of the temporary file number `number` of the process `process`:
// ".olvex-", both numbers in base 36 joined by "-", and ".tmp". It is at most
// 23 characters long for the first 36^4 files of a process, so never longer
// than the name of a merged file ("Zusammenfassung_1_1.txt" and up), and
// its ending keeps it out of the inputs.
PathString temporary_file_name(std::uint32_t process, std::uint64_t number);

// The process that `name` is a temporary file of, when it has exactly the
// form of temporary_file_name(); nothing for every other name.
std::optional<std::uint32_t> temporary_file_owner(const PathString& name);

// Removes the temporary files that processes which have ended left in
// `folder` itself (not below it): the regular files named as
// temporary_file_name() makes them whose process is not running. Every
// other file stays, and so does a file whose process cannot be told ended.
// Problems are ignored: what cannot be removed now is tried by a later run.
void remove_stale_temporary_files(const PathString& folder);

// Removes the file at `path`; a link there is removed itself, never its
// target. Fails with the OS error (a folder is not removed).
Status<IoError> remove_file(const PathString& path);

// ---- Processes ------------------------------------------------------------------

// The id of this process.
std::uint32_t current_process_id();

// Whether a process with `id` is running. False only when there surely is
// none: the system says so, or no process can have that id. A process this
// one may not look at counts as running.
bool process_running(std::uint32_t id);

// Sets the process up for a run, once, at the start of main. POSIX: SIGPIPE
// is ignored, so that writing to a closed standard output is an ordinary
// write error (EPIPE) instead of the end of the process; the soft limit of
// open descriptors is raised to the hard limit, so that finished files can
// keep their descriptors until replaced (see ReplacingFile::finish). Does
// nothing on Windows, which has neither signal nor such a limit.
void prepare_process();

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
// then each folder's entries, files and folders together, in name order (see
// name_order.hpp), a folder's own entry directly before everything beneath
// it. The same tree gives the same order on every system and file system.
// Links (symbolic links, junctions and other reparse points) are reported as
// links and never entered. Folders that cannot be opened or read, and entries
// that vanish during the walk, are skipped silently, with everything beneath
// them; a root that cannot be read gives an empty walk.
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

// What DirWalker needs of each system; implemented per platform.
namespace walk {

// One entry of a folder listing.
struct Listed {
  PathString name;
  EntryType type;  // as the listing reports it, links not followed
};

// A folder opened for the walk, closed on destruction.
class Folder {
 public:
  // Opens the folder at `path`. Fails (nullopt) when it cannot be opened.
  static std::optional<Folder> open(const PathString& path);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the sub-folder `name` of this folder, whose path is `path`, never
  // through a link: a folder replaced by a link after it was listed fails.
  std::optional<Folder> open_child(const PathString& name, const PathString& path) const;

  // Appends the folder's entries, without "." and "..", in the order the
  // system lists them. Entries that vanish while listed are left out; a read
  // error ends the listing with what was read so far. Returns false, adding
  // nothing, when the folder cannot be listed at all.
  bool list(std::vector<Listed>& entries);

 private:
  struct State;  // what the system keeps of an open folder
  explicit Folder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace walk

}  // namespace converter::platform
