#include "arena.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "platform/memory.hpp"

namespace converter {

namespace {
// Large enough that a typical run needs only a few blocks, small enough that
// the last, partly used block wastes little address space on 32-bit Windows.
constexpr std::size_t kBlockSize = std::size_t{32} << 20;
}  // namespace

ByteArena::~ByteArena() { release(); }

ByteArena::ByteArena(ByteArena&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      cursor_(std::exchange(other.cursor_, nullptr)),
      left_(std::exchange(other.left_, 0)),
      reserved_size_(std::exchange(other.reserved_size_, 0)),
      own_block_(std::exchange(other.own_block_, std::nullopt)) {
  other.blocks_.clear();
}

ByteArena& ByteArena::operator=(ByteArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    cursor_ = std::exchange(other.cursor_, nullptr);
    left_ = std::exchange(other.left_, 0);
    reserved_size_ = std::exchange(other.reserved_size_, 0);
    own_block_ = std::exchange(other.own_block_, std::nullopt);
  }
  return *this;
}

ByteArena::Block ByteArena::allocate(std::size_t size) noexcept {
  Block block{static_cast<char*>(platform::map_pages(size)), size, true};
  if (block.data == nullptr) block = {new (std::nothrow) char[size], size, false};
  return block;
}

void ByteArena::free(const Block& block) noexcept {
  if (block.mapped) {
    platform::unmap_pages(block.data, block.size);
  } else {
    delete[] block.data;
  }
}

void ByteArena::release() {
  abandon();
  for (const Block& block : blocks_) free(block);
  blocks_.clear();
  cursor_ = nullptr;
  left_ = 0;
}

bool ByteArena::block_for_record() {
  if (blocks_.size() < blocks_.capacity()) return true;
  try {
    blocks_.reserve(2 * blocks_.size() + 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

char* ByteArena::reserve(std::size_t size, std::size_t keep) {
  keep = std::min(keep, reserved_size_);
  // The previous reservation's bytes: in a block of their own, or at cursor_.
  const std::optional<Block> previous_own = std::exchange(own_block_, std::nullopt);
  const char* previous = previous_own ? previous_own->data : cursor_;
  reserved_size_ = 0;
  char* reserved = nullptr;
  if (block_for_record()) {
    if (size <= left_) {
      reserved = cursor_;
    } else if (size > kBlockSize / 4) {
      // A large reservation gets a block of its own, so the rest of the current
      // block stays in use for the small pieces that follow.
      Block block = allocate(size);
      if (block.data != nullptr) {
        block.own = true;
        own_block_ = block;
        reserved = block.data;
      }
    } else {
      const Block block = allocate(kBlockSize);
      if (block.data != nullptr) {
        blocks_.push_back(block);  // its entry was made ready for: cannot fail
        cursor_ = block.data;
        left_ = kBlockSize;
        reserved = cursor_;
      }
    }
  }
  if (reserved != nullptr) {
    if (keep > 0 && reserved != previous) std::memcpy(reserved, previous, keep);
    reserved_size_ = size;
  }
  if (previous_own) free(*previous_own);
  return reserved;
}

std::string_view ByteArena::commit(std::size_t size) noexcept {
  size = std::min(size, reserved_size_);
  reserved_size_ = 0;
  if (own_block_) {
    blocks_.push_back(*own_block_);  // its entry was made by reserve
    const char* data = own_block_->data;
    own_block_.reset();
    return {data, size};
  }
  const char* data = cursor_;
  cursor_ += size;
  left_ -= size;
  return {data, size};
}

void ByteArena::abandon() noexcept {
  reserved_size_ = 0;
  if (own_block_) free(*std::exchange(own_block_, std::nullopt));
}

void ByteArena::release(std::string_view kept) noexcept {
  for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
    if (block->own && block->data == kept.data()) {
      free(*block);
      blocks_.erase(std::next(block).base());
      return;
    }
  }
}

std::size_t ByteArena::reserved() const {
  std::size_t total = 0;
  for (const Block& block : blocks_) total += block.size;
  return total;
}

}  // namespace converter
