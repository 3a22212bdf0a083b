// Storage for the byte strings copied out of input files.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace converter {

// An append-only store of byte strings that lives as long as its owner. The
// bytes go into a few large blocks instead of one allocation each: holding
// hundreds of megabytes of file contents then costs a few hundred page faults
// instead of one per 4 KiB, which dominates a run's time otherwise.
class ByteArena {
 public:
  ByteArena() = default;
  ~ByteArena();
  ByteArena(ByteArena&& other) noexcept;
  ByteArena& operator=(ByteArena&& other) noexcept;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;

  // A reservation of `size` bytes at the end of the arena, for bytes that are not yet
  // known to be kept, such as a file being read: they are read in place, and
  // kept without a copy. The first `keep` bytes of the previous reservation (at most
  // its size) are carried over into the new one. A reservation stays valid until the
  // next reserve, commit or abandon. Returns nullptr, with no reservation,
  // when the memory cannot be had.
  char* reserve(std::size_t size, std::size_t keep = 0);

  // Keeps the first `size` bytes (at most the reservation's size) of the reservation as
  // stored bytes, valid until the arena is destroyed, and returns them. The
  // reservation is gone.
  std::string_view commit(std::size_t size) noexcept;

  // Gives the reservation up: one in a block of its own goes back to the system
  // at once (one huge file must not keep its memory for the rest of a run),
  // the rest is used by the next reservation or piece.
  void abandon() noexcept;

  // Gives back the bytes of `kept`, a commit of this arena that is no longer
  // needed: a commit in a block of its own goes back to the system at once;
  // one among others' stays held until the arena ends. Leaves the
  // reservation, if there is one, as it is.
  void release(std::string_view kept) noexcept;

  // Bytes held in blocks, used or not.
  std::size_t reserved() const;

 private:
  struct Block {
    char* data;
    std::size_t size;
    bool mapped;       // from the system's page allocator, else from new[]
    bool own = false;  // holds one reservation alone
  };
  // A block of `size` bytes, from the page allocator where it can be had;
  // data is nullptr when memory cannot be had.
  static Block allocate(std::size_t size) noexcept;
  static void free(const Block& block) noexcept;
  // Makes the block the reservation is in, or the fresh block for `size` bytes,
  // ready to be recorded by commit without an allocation.
  bool block_for_record();
  void release();

  std::vector<Block> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  // The reservation: in the current block at cursor_, or a block of its own.
  std::size_t reserved_size_ = 0;
  std::optional<Block> own_block_;
};

}  // namespace converter
