// Files: reading one whole, writing one from its start, and what the system
// knows of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/handle.hpp"
#include "platform/paths.hpp"

namespace converter::platform {

// ---- Reading ------------------------------------------------------------------

// Where read_file_into puts a file: memory it asks for once it knows the
// file's size.
class ReadTarget {
 public:
  // Memory for at least `capacity` bytes; nullptr when it cannot be had.
  virtual char* reserve(std::size_t capacity) = 0;

 protected:
  ~ReadTarget() = default;
};

// A ReadTarget that reads into a string of its own, for a file read and let
// go (not one kept for the rest of the run).
class StringTarget final : public ReadTarget {
 public:
  char* reserve(std::size_t capacity) override {
    bytes_.resize(capacity);
    return bytes_.data();
  }
  // The first `size` bytes read (read_file_into's result), taken out.
  std::string take(std::size_t size) {
    bytes_.resize(size);
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

// What tells that a file's content has changed: its size and the time of its
// last change, in the system's own units.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileStamp&) const = default;
};

// What read_file_into reads from: a file open for reading.
class ReadSource {
 public:
  virtual ~ReadSource() = default;

  // The file's size and time of last change, as the system says now. Fails
  // with the OS error.
  virtual Expected<FileStamp, IoError> stamp() = 0;

  // Reads at most `capacity` bytes to `into`; returns how many, 0 at the end
  // of the file. Fails with the OS error.
  virtual Expected<std::size_t, IoError> read(char* into, std::size_t capacity) = 0;
};

// The capacity a file of `file_size` bytes is read into: one byte more, so
// that a file that grew is seen to have grown without a second reservation. None
// when that does not fit the address space (more than PTRDIFF_MAX bytes): a
// 64-bit size is never cut to the width of size_t.
std::optional<std::size_t> read_capacity_for(std::uint64_t file_size);

// The error of a file of `file_size` bytes that cannot be held in memory:
// kind OutOfMemory, "not enough memory to read a file of N bytes".
IoError file_too_large_for_memory(std::uint64_t file_size);

// The error of a file whose size or time of last change differs at the end
// of reading from what it was when it was opened, or that ended before its
// size said: kind InvalidData, "the file changed while it was read". Its
// bytes would be a mix of two versions, cut anywhere.
IoError changed_while_read();

// Reads the whole of `file`, which has just been opened, into one reservation of
// `target` of its size and a byte more. Returns the number of bytes read,
// which are the first ones of that reservation. Fails with the OS error of a stamp
// or read, with file_too_large_for_memory when the file does not fit into
// memory (its size exceeds the address space, or no memory can be had), and
// with changed_while_read when the file's stamp at the end differs from its
// stamp before the first read, or the bytes read are more or fewer than its
// size said.
Expected<std::size_t, IoError> read_file_into(ReadSource& file, ReadTarget& target);

// The error of a file refused for what it is, not for what the system said:
// kind InvalidInput, "not a regular file".
IoError not_a_regular_file();

// A regular file opened for reading, closed on destruction. The tool's
// inputs are opened through the folder they were listed in
// (Folder::open_file).
class InputFile final : public ReadSource {
 public:
  // Opens the regular file at `path` for reading, never through a link at
  // its last component and never waiting: a link (symbolic link, junction,
  // other name surrogate), a FIFO, a socket, a device or a folder there at
  // the moment of the open fails with not_a_regular_file(), and nothing is
  // read from it (a pipe or a device has no end, and a read of it could
  // wait for ever). On Windows the file is opened sharing reading alone: a
  // file another program holds open for writing or deleting fails with the
  // sharing violation (ERROR_SHARING_VIOLATION), and none can open it for
  // writing while it is open here. POSIX has no such refusal; a writer
  // shows only in the file's stamp (read_file_into). Fails with the OS
  // error of the open otherwise.
  static Expected<InputFile, IoError> open(const PathString& path);

  Expected<FileStamp, IoError> stamp() override;
  Expected<std::size_t, IoError> read(char* into, std::size_t capacity) override;

 private:
  friend class Folder;
  explicit InputFile(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

// ---- Writing ------------------------------------------------------------------

// The error of a file whose lock another open of it holds: kind
// ResourceBusy, "the file is locked by another open of it". No OS error is of
// that kind without a code, so is_held_elsewhere tells it apart.
IoError held_elsewhere();
bool is_held_elsewhere(const IoError& error);

// Whether held_elsewhere() may stand for any other program that holds the
// file open, not only for another taker of the lock: true on Windows, where
// the lock is the open itself (see OutputFile::lock_and_empty).
bool lock_held_may_be_any_open();

// A file opened for writing, closed on destruction.
class OutputFile {
 public:
  // Opens the regular file at `path` for writing, or creates it, and takes
  // its lock, without waiting; only then empties it. One open at a time
  // holds the lock, until it is closed or its process ends, so that a
  // second process cannot write the file while the first does. POSIX: an
  // flock() lock, which only those who ask for it take; a file system that
  // keeps no locks leaves the file unlocked (locked() says so). Windows:
  // the open itself, for writing and sharing reading alone, so that any
  // other open that writes the file or does not let it be written stands in
  // its way too.
  //
  // Fails with held_elsewhere() when another open holds the lock (Windows:
  // the sharing violation), and then nothing has changed. Never through a
  // link, never waiting, and nothing but a regular file is emptied or
  // written: a link (a dangling one as well: its target is not created), a
  // FIFO, a socket or a device there fails with not_a_regular_file(). Fails
  // with the OS error of the open otherwise (a folder: EISDIR on POSIX,
  // ERROR_ACCESS_DENIED on Windows).
  //
  // A file with more than one name (a hard link, as backups by `cp -al` or
  // `rsync --link-dest` leave them) is never emptied or written: a new file,
  // made under a name of `temporary_names` beside it and locked, takes its
  // name, and its other names keep their content. When that fails, with the
  // OS error of the creation or the rename, nothing has changed.
  static Expected<OutputFile, IoError> lock_and_empty(const PathString& path,
                                                      PathString (*temporary_names)());

  // Writes all of `bytes`. A write that the system accepts without taking any
  // byte fails with the kind WriteZero.
  Status<IoError> write_all(std::string_view bytes) {
    return platform::write_all(handle_.get(), bytes);
  }

  // Closes the file; later calls do nothing.
  void close() { handle_.reset(); }

  // Whether the open holds the file's lock: false where the file system
  // keeps no locks.
  bool locked() const { return locked_; }

 private:
  OutputFile(Handle handle, bool locked) : handle_(std::move(handle)), locked_(locked) {}
  Handle handle_;
  bool locked_ = true;
};

// The lock of a file that this process may not write (another user's, on a
// folder both may write): the regular file at `path`, opened for reading
// and locked against every OutputFile::lock_and_empty and every other
// ReadLock of it, without waiting, until it is let go or its process ends.
// POSIX: an flock() lock of the file opened for reading. Windows: the open
// itself, for reading and sharing reading alone: it cannot be had while
// another open writes the file, and no open can write it while it is held;
// and, against another ReadLock, which that open would let in, a lock of a
// byte far beyond the file's end, where no reader of the file reads.
class ReadLock {
 public:
  ReadLock(ReadLock&& other) noexcept = default;
  ReadLock& operator=(ReadLock&&) = delete;
  ~ReadLock() { release(); }

  // Fails with held_elsewhere() when another open holds the lock, and then
  // nothing has changed; with held_nowhere() where the file system keeps
  // no lock of a file opened for reading (an NFS share locks only files
  // opened for writing); with not_a_regular_file() for anything but a
  // regular file there, never through a link; with the OS error of the
  // open otherwise (no file there, no right to read it).
  static Expected<ReadLock, IoError> take(const PathString& path);

  // Lets go of the lock; later calls do nothing.
  void release();

 private:
  explicit ReadLock(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

// The error of a lock that the file system does not keep: kind
// Unsupported, "the file system keeps no lock of the file".
IoError held_nowhere();

// ---- Identity -----------------------------------------------------------------

// What tells a file from every other of the computer: the volume it is on
// and its number there. A rename keeps it.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at `path` itself, a link there not followed;
// none when the system cannot say (it cannot be asked, or the file system
// keeps no numbers, as some network shares).
std::optional<FileIdentity> identity_of(const PathString& path);

// ---- Paths --------------------------------------------------------------------

// Whether the file system has metadata for `path` (links followed). A failed
// query for any reason answers false.
bool path_exists(const PathString& path);

// Makes sure `path` is a folder, creating it and any missing parents. Fails
// when it exists but is not a folder, or cannot be created.
Status<IoError> ensure_folder(const PathString& path);

// Removes the file at `path`; a link there is removed itself, never its
// target. Fails with the OS error (a folder is not removed).
Status<IoError> remove_file(const PathString& path);

}  // namespace converter::platform
