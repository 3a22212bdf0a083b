// The parts of the platform interface that are the same everywhere.
#include "platform.hpp"

#include <cstring>
#include <utility>

namespace converter::platform {

IoError os_error(int code) { return IoError::os(code, os_error_kind(code), os_error_text(code)); }

IoError last_os_error() { return os_error(last_os_error_code()); }

char* ReadBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) {
    std::unique_ptr<char[]> grown(new char[capacity]);
    advise_huge_pages(grown.get(), capacity);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get();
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
