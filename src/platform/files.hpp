// Files: reading one whole, writing one from its start, and what the system
// knows of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/handle.hpp"
#include "platform/paths.hpp"

namespace converter::platform {

// ---- Reading ------------------------------------------------------------------

// Where read_file_into puts a file: memory it asks for as it learns the
// file's size.
class ReadTarget {
 public:
  // Room for at least `capacity` bytes whose first `keep` bytes are those of
  // the previous room; nullptr when the memory cannot be had.
  virtual char* room(std::size_t capacity, std::size_t keep) = 0;

 protected:
  ~ReadTarget() = default;
};

// The capacity a file of `file_size` bytes is read into: one byte more, so
// that reaching its end needs no second growth. None when that does not fit
// the address space (more than PTRDIFF_MAX bytes): a 64-bit size is never cut
// to the width of size_t.
std::optional<std::size_t> read_capacity_for(std::uint64_t file_size);

// The error of a file of `file_size` bytes that cannot be held in memory:
// kind OutOfMemory, "not enough memory to read a file of N bytes".
IoError file_too_large_for_memory(std::uint64_t file_size);

// Reads the whole file at `path` into rooms of `target`: one of the file's
// size and a byte more, and a larger one only when the file grows while it
// is read. Returns the number of bytes read, which are the first ones of the
// last room. Fails with the OS error of the open, size query or read, or with
// file_too_large_for_memory when the file does not fit into memory (its size
// exceeds the address space, or no room can be had).
Expected<std::size_t, IoError> read_file_into(const PathString& path, ReadTarget& target);

// The error of a file refused for what it is, not for what the system said:
// kind InvalidInput, "not a regular file".
IoError not_a_regular_file();

// A file opened for reading, closed on destruction: what read_file_into
// needs of each system.
class InputFile {
 public:
  // Opens the regular file at `path` for reading, never through a link and
  // never waiting: a link (symbolic link, junction, other name surrogate), a
  // FIFO, a socket, a device or a folder there at the moment of the open
  // fails with not_a_regular_file(), and nothing is read from it (a pipe or
  // a device has no end, and a read of it could wait for ever). Fails with
  // the OS error of the open otherwise.
  static Expected<InputFile, IoError> open(const PathString& path);

  // The file's size in bytes, as the system says now.
  Expected<std::uint64_t, IoError> size() const;

  // Reads at most `capacity` bytes to `into`; returns how many, 0 at the end
  // of the file. Fails with the OS error.
  Expected<std::size_t, IoError> read(char* into, std::size_t capacity);

 private:
  explicit InputFile(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

// ---- Writing ------------------------------------------------------------------

// A file opened for writing, closed on destruction.
class OutputFile {
 public:
  // Opens the regular file at `path` for writing and empties it, or creates
  // it. Never through a link, never waiting, and nothing but a regular file
  // is emptied or written: a link (a dangling one as well: its target is not
  // created), a FIFO, a socket or a device there fails with
  // not_a_regular_file(). Fails with the OS error of the open otherwise (a
  // folder: EISDIR on POSIX, ERROR_ACCESS_DENIED on Windows).
  static Expected<OutputFile, IoError> create_or_empty(const PathString& path);

  // Writes all of `bytes`. A write that the system accepts without taking any
  // byte fails with the kind WriteZero.
  Status<IoError> write_all(std::string_view bytes) {
    return platform::write_all(handle_.get(), bytes);
  }

  // Closes the file; later calls do nothing.
  void close() { handle_.reset(); }

 private:
  explicit OutputFile(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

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
