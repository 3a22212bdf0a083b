// Where a file the run judged lies, to read it again: its merged file is
// copied from the second read, and a comparison that a hash cannot settle
// reads the files it compares again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "expected.hpp"
#include "formats/datev_lodas_rules.hpp"
#include "io_error.hpp"
#include "platform/paths.hpp"
#include "read_buffer.hpp"

namespace converter::formats::datev_lodas {

// A file beneath the folder the run reads (`root` and the file's path as
// the walk found it), or bytes held in memory (given to parse_bytes).
struct FileSource {
  std::shared_ptr<const platform::PathString> root;
  platform::PathString path;
  std::shared_ptr<const std::string> held;

  static FileSource beneath(std::shared_ptr<const platform::PathString> root,
                            platform::PathString path) {
    return {std::move(root), std::move(path), nullptr};
  }
  static FileSource in_memory(std::string bytes) {
    return {nullptr, {}, std::make_shared<const std::string>(std::move(bytes))};
  }
  bool readable() const { return held != nullptr || root != nullptr; }
};

// The error of a file whose bytes, read again, are not those the run judged
// (their digest differs): kind InvalidData, "changed while the run read it;
// start again".
IoError changed_since_read();

// The bytes of `source` read again, as they were when the run judged them:
// `digest` (xxh64) is theirs. In `buffer` for a file on disk (valid until
// the buffer is used again), or the bytes held. Fails with the error of the
// open or the read, through the folders as the walk opened them (never
// through a link), and with changed_since_read when the digest differs.
Expected<Bytes, IoError> read_again(const FileSource& source, std::uint64_t digest,
                                    ReadBuffer& buffer);

// The files that exact compares read again, each read at most once in a
// run while they fit: a file that many are compared with (the first of a
// group that later files repeat, a file whose bookings several others
// hold) is read once more, and its bytes are kept, up to `bound` bytes in
// all; beyond it the earliest kept go first, and are read again when asked
// for again. Bytes held in memory are never copied.
class ComparedFiles {
 public:
  explicit ComparedFiles(std::size_t bound) : bound_(bound) {}

  // What read_again gives for `source` and `digest`, from the bytes kept
  // where they are; valid until the next call. Throws std::bad_alloc when
  // memory runs out.
  Expected<Bytes, IoError> bytes_of(const FileSource& source, std::uint64_t digest);

 private:
  struct Kept {
    platform::PathString path;
    std::uint64_t digest;
    std::string bytes;
  };
  std::deque<Kept> kept_;  // the earliest first
  std::size_t bytes_ = 0;
  std::size_t bound_;
  ReadBuffer buffer_;
};

}  // namespace converter::formats::datev_lodas
