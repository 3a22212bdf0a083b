// Reading a whole file, the same on every system over its InputFile.
#include "platform/files.hpp"

#include <string>
#include <utility>

namespace converter::platform {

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

}  // namespace converter::platform
