// Storage for the byte strings copied out of input files.
#pragma once

#include <cstddef>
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

  // Copies `bytes` into the arena and returns the copy, valid until the arena
  // is destroyed. Exhausted memory ends the process (std::bad_alloc).
  std::string_view store(std::string_view bytes);

  // Bytes held in blocks, used or not.
  std::size_t reserved() const;

 private:
  struct Block {
    char* data;
    std::size_t size;
    bool mapped;  // from the system's page allocator, else from new[]
  };
  void release();

  std::vector<Block> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace converter
