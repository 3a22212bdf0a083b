// Memory a file is read into, used again for the next file once the last is
// judged or copied: a run reads a folder of any size in a few buffers, and
// a buffer that is used again costs no page faults.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/files.hpp"
#include "platform/threads.hpp"
#include "thread_annotations.hpp"

namespace converter {

class ReadBuffer {
 public:
  ReadBuffer() = default;
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // Memory for at least `size` bytes, what it held not kept; nullptr when it
  // cannot be had (then it holds none).
  char* reserve(std::size_t size) noexcept;

  char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void free() noexcept;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // from the system's page allocator, else from new[]
};

// A ReadTarget into a buffer: read_file_into reads a file there.
class BufferTarget final : public platform::ReadTarget {
 public:
  explicit BufferTarget(ReadBuffer& buffer) : buffer_(buffer) {}
  char* reserve(std::size_t capacity) override { return buffer_.reserve(capacity); }

 private:
  ReadBuffer& buffer_;
};

// The buffers of a run that are not in use, for any thread to take and give
// back.
class BufferPool {
 public:
  // A buffer the pool holds, the largest first, or a new one. Throws
  // std::bad_alloc when memory runs out.
  std::unique_ptr<ReadBuffer> take();

  // Gives `buffer` back for the next file. A pool keeps a few; one beyond
  // them goes back to the system.
  void give_back(std::unique_ptr<ReadBuffer> buffer) noexcept;

 private:
  static constexpr std::size_t kKept = 16;
  platform::Mutex mutex_;
  std::vector<std::unique_ptr<ReadBuffer>> free_ CONVERTER_GUARDED_BY(mutex_);
};

}  // namespace converter
