// Reading a whole file, the same on every system over its ReadSource.
#include "platform/files.hpp"

#include <string>

namespace converter::platform {

IoError not_a_regular_file() {
  return IoError::custom(IoErrorKind::InvalidInput, "not a regular file");
}

IoError held_elsewhere() {
  return IoError::custom(IoErrorKind::ResourceBusy, "the file is locked by another open of it");
}

bool is_held_elsewhere(const IoError& error) {
  return error.kind() == IoErrorKind::ResourceBusy && !error.os_code().has_value();
}

IoError held_nowhere() {
  return IoError::custom(IoErrorKind::Unsupported, "the file system keeps no lock of the file");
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

IoError changed_while_read() {
  return IoError::custom(IoErrorKind::InvalidData, "the file changed while it was read");
}

Expected<std::size_t, IoError> read_file_into(ReadSource& file, ReadTarget& target) {
  const auto before = file.stamp();
  if (!before) return unexpected(before.error());
  // One byte more than the size: a file that grew fills the reservation, and is
  // known to have changed without reading on.
  const std::optional<std::size_t> capacity = read_capacity_for(before->size);
  char* reserved = capacity ? target.reserve(*capacity) : nullptr;
  if (reserved == nullptr) return unexpected(file_too_large_for_memory(before->size));
  std::size_t size = 0;
  while (size < *capacity) {
    const auto got = file.read(reserved + size, *capacity - size);
    if (!got) return unexpected(got.error());
    if (*got == 0) break;
    size += *got;
  }
  // A writer that replaces the bytes in place without changing the size
  // shows in the time of the last change.
  const auto after = file.stamp();
  if (!after) return unexpected(after.error());
  if (std::uint64_t{size} != before->size || *after != *before) {
    return unexpected(changed_while_read());
  }
  return size;
}

}  // namespace converter::platform
