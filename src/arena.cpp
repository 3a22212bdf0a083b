#include "arena.hpp"

#include <cstring>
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
      left_(std::exchange(other.left_, 0)) {
  other.blocks_.clear();
}

ByteArena& ByteArena::operator=(ByteArena&& other) noexcept {
  if (this != &other) {
    release();
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    cursor_ = std::exchange(other.cursor_, nullptr);
    left_ = std::exchange(other.left_, 0);
  }
  return *this;
}

void ByteArena::release() {
  for (const Block& block : blocks_) {
    if (block.mapped) {
      platform::unmap_pages(block.data, block.size);
    } else {
      delete[] block.data;
    }
  }
  blocks_.clear();
  cursor_ = nullptr;
  left_ = 0;
}

std::string_view ByteArena::store(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > left_) {
    // A large piece gets a block of its own, so the rest of the current block
    // stays in use for the small pieces that follow.
    const bool own_block = bytes.size() > kBlockSize / 4;
    const std::size_t size = own_block ? bytes.size() : kBlockSize;
    // Room for the block's entry first: once the block is had, nothing may
    // fail before it is recorded, or it would never be given back.
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 4);
    Block block{static_cast<char*>(platform::map_pages(size)), size, true};
    if (block.data == nullptr) block = {new char[size], size, false};
    blocks_.push_back(block);
    if (own_block) {
      std::memcpy(block.data, bytes.data(), bytes.size());
      return {block.data, bytes.size()};
    }
    cursor_ = block.data;
    left_ = size;
  }
  char* copy = cursor_;
  std::memcpy(copy, bytes.data(), bytes.size());
  cursor_ += bytes.size();
  left_ -= bytes.size();
  return {copy, bytes.size()};
}

std::size_t ByteArena::reserved() const {
  std::size_t total = 0;
  for (const Block& block : blocks_) total += block.size;
  return total;
}

}  // namespace converter
