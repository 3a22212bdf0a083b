// Reading a whole file, the same on every system over its InputFile.
#include "platform/files.hpp"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/memory.hpp"

namespace converter::platform {

char* ReadBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) {
    if (size_ == 0) {
      // Nothing to keep: the old block goes first, so that the two never
      // need address space at the same time.
      data_.reset();
      capacity_ = 0;
    }
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) return nullptr;
    advise_huge_pages(grown.get(), capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get();
}

void ReadBuffer::release_above(std::size_t keep) {
  if (capacity_ <= keep) return;
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

IoError not_a_regular_file() {
  return IoError::custom(IoErrorKind::InvalidInput, "not a regular file");
}

std::optional<std::size_t> read_capacity_for(std::uint64_t file_size) {
  constexpr auto kLimit = static_cast<std::uint64_t>(PTRDIFF_MAX);
  if (file_size >= kLimit) return std::nullopt;
  return static_cast<std::size_t>(file_size + 1);
}

IoError file_too_large_for_memory(std::uint64_t file_size) {
  return IoError::custom(IoErrorKind::OutOfMemory, "not enough memory to read a file of " +
                                                       std::to_string(file_size) + " bytes");
}

Expected<std::size_t, IoError> read_file_into(const PathString& path, ReadTarget& target) {
  auto file = InputFile::open(path);
  if (!file) return unexpected(std::move(file.error()));
  const auto file_size = file->size();
  if (!file_size) return unexpected(file_size.error());
  // One byte more than the size, so that reaching the end needs no second
  // room; a file that grows while read is still read whole.
  std::optional<std::size_t> capacity = read_capacity_for(*file_size);
  char* room = capacity ? target.room(*capacity, 0) : nullptr;
  if (room == nullptr) return unexpected(file_too_large_for_memory(*file_size));
  std::size_t size = 0;
  for (;;) {
    if (size == *capacity) {
      capacity = read_capacity_for(std::uint64_t{size} * 2);
      room = capacity ? target.room(*capacity, size) : nullptr;
      if (room == nullptr) return unexpected(file_too_large_for_memory(size));
    }
    const auto got = file->read(room + size, *capacity - size);
    if (!got) return unexpected(got.error());
    if (*got == 0) break;
    size += *got;
  }
  return size;
}

Status<IoError> read_file(const PathString& path, ReadBuffer& buffer) {
  auto size = read_file_into(path, buffer);
  if (!size) {
    if (size.error().kind() == IoErrorKind::OutOfMemory) buffer.release_above(0);
    return std::move(size.error());
  }
  buffer.set_size(*size);
  return kSuccess;
}

}  // namespace converter::platform
