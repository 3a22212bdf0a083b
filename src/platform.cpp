// The parts of the platform interface that are the same everywhere.
#include "platform.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace converter::platform {

IoError os_error(int code) { return IoError::os(code, os_error_kind(code), os_error_text(code)); }

IoError last_os_error() { return os_error(last_os_error_code()); }

bool should_wait_for_enter(const ConsoleFacts& facts) {
  return facts.parent_is_explorer && facts.console_processes == 1 && facts.input_is_console &&
         facts.output_is_console;
}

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

std::optional<std::size_t> read_capacity_for(std::uint64_t file_size) {
  constexpr auto kLimit = static_cast<std::uint64_t>(PTRDIFF_MAX);
  if (file_size >= kLimit) return std::nullopt;
  return static_cast<std::size_t>(file_size + 1);
}

IoError file_too_large_for_memory(std::uint64_t file_size) {
  return IoError::custom(IoErrorKind::OutOfMemory, "not enough memory to read a file of " +
                                                       std::to_string(file_size) + " bytes");
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_path_(std::move(other.temporary_path_)),
      final_path_(std::move(other.final_path_)),
      done_(std::exchange(other.done_, true)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    temporary_path_ = std::move(other.temporary_path_);
    final_path_ = std::move(other.final_path_);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

}  // namespace converter::platform
