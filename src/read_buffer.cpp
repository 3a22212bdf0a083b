#include "read_buffer.hpp"

#include <cstdint>
#include <mutex>  // IWYU pragma: keep (std::lock_guard)
#include <new>

#include "platform/memory.hpp"

namespace converter {

namespace {

// Buffers of this size and more come straight from the system, in huge
// pages where it has them: a large file read costs a few page faults.
constexpr std::size_t kMappedFrom = std::size_t{2} << 20;

std::size_t rounded_up(std::size_t size, std::size_t step) {
  return size > SIZE_MAX - step ? size : (size + step - 1) / step * step;
}

}  // namespace

ReadBuffer::~ReadBuffer() { free(); }

void ReadBuffer::free() noexcept {
  if (data_ == nullptr) return;
  if (mapped_) {
    platform::unmap_pages(data_, capacity_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  capacity_ = 0;
}

char* ReadBuffer::reserve(std::size_t size) noexcept {
  if (size <= capacity_ && data_ != nullptr) return data_;
  free();
  if (size >= kMappedFrom) {
    const std::size_t capacity = rounded_up(size, kMappedFrom);
    data_ = static_cast<char*>(platform::map_pages(capacity));
    mapped_ = data_ != nullptr;
    if (mapped_) {
      capacity_ = capacity;
      return data_;
    }
  }
  // Never empty, whose pointer could be null.
  const std::size_t capacity = rounded_up(size == 0 ? 1 : size, std::size_t{64} << 10);
  data_ = new (std::nothrow) char[capacity];
  mapped_ = false;
  capacity_ = data_ == nullptr ? 0 : capacity;
  return data_;
}

std::unique_ptr<ReadBuffer> BufferPool::take() {
  {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<ReadBuffer> buffer = std::move(free_.back());
      free_.pop_back();
      return buffer;
    }
  }
  return std::make_unique<ReadBuffer>();
}

void BufferPool::give_back(std::unique_ptr<ReadBuffer> buffer) noexcept {
  if (buffer == nullptr) return;
  const std::lock_guard<platform::Mutex> lock(mutex_);
  if (free_.size() < kKept && free_.capacity() > free_.size()) {
    free_.push_back(std::move(buffer));
  } else if (free_.size() < kKept) {
    try {
      free_.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
      // The buffer goes back to the system with `buffer`.
    }
  }
}

}  // namespace converter
