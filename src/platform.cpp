// The parts of the platform interface that are the same everywhere.
#include "platform.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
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

ReplacingFile::ReplacingFile(std::intptr_t handle, PathString temporary_path, PathString final_path,
                             bool survives_exit)
    : handle_(handle),
      temporary_path_(std::move(temporary_path)),
      final_path_(std::move(final_path)),
      survives_exit_(survives_exit) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      temporary_path_(std::move(other.temporary_path_)),
      final_path_(std::move(other.final_path_)),
      survives_exit_(std::exchange(other.survives_exit_, false)),
      done_(std::exchange(other.done_, true)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    handle_ = std::exchange(other.handle_, kClosed);
    temporary_path_ = std::move(other.temporary_path_);
    final_path_ = std::move(other.final_path_);
    survives_exit_ = std::exchange(other.survives_exit_, false);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

Status<IoError> ReplacingFile::or_discard(Status<IoError> status) {
  if (status.failed()) discard();
  return status;
}

Status<IoError> ReplacingFile::finish() { return or_discard(finish_writing()); }

Status<IoError> ReplacingFile::sync() { return or_discard(sync_data()); }

Status<IoError> ReplacingFile::replace() {
  if (auto status = or_discard(put_in_place()); status.failed()) return status;
  done_ = true;
  return kSuccess;
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".olvex-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

void append_base36(PathString& out, std::uint64_t value) {
  PathChar digits[16];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<PathChar>(kDigits[static_cast<std::size_t>(value % 36)]);
    value /= 36;
  } while (value != 0);
  while (count > 0) out.push_back(digits[--count]);
}

// Whether `name` begins with the ASCII text `text`, and if so drops it.
bool consume(std::basic_string_view<PathChar>& name, std::string_view text) {
  if (name.size() < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (name[i] != static_cast<PathChar>(text[i])) return false;
  }
  name.remove_prefix(text.size());
  return true;
}

// Reads a base-36 number of 1 to `max_digits` digits, without leading zeros,
// up to the next `end`.
std::optional<std::uint64_t> consume_base36(std::basic_string_view<PathChar>& name, char end,
                                            std::size_t max_digits) {
  std::uint64_t value = 0;
  std::size_t count = 0;
  while (count < name.size() && name[count] != static_cast<PathChar>(end)) {
    if (count == 1 && value == 0) return std::nullopt;
    const auto unit = static_cast<std::make_unsigned_t<PathChar>>(name[count]);
    const std::size_t digit =
        unit > 0x7F ? std::string_view::npos : kDigits.find(static_cast<char>(unit));
    if (digit == std::string_view::npos || ++count > max_digits) {
      return std::nullopt;
    }
    value = value * 36 + digit;
  }
  if (count == 0 || count == name.size()) return std::nullopt;
  name.remove_prefix(count);
  return value;
}

}  // namespace

PathString temporary_file_name(std::uint32_t process, std::uint64_t number) {
  PathString name;
  for (const char c : kTemporaryPrefix) name.push_back(static_cast<PathChar>(c));
  append_base36(name, process);
  name.push_back(static_cast<PathChar>('-'));
  append_base36(name, number);
  for (const char c : kTemporarySuffix) name.push_back(static_cast<PathChar>(c));
  return name;
}

std::optional<std::uint32_t> temporary_file_owner(const PathString& name) {
  std::basic_string_view<PathChar> rest(name);
  if (!consume(rest, kTemporaryPrefix)) return std::nullopt;
  // 2^32 - 1 is "1z141z3": seven digits.
  const std::optional<std::uint64_t> process = consume_base36(rest, '-', 7);
  if (!process || *process > UINT32_MAX || !consume(rest, "-")) return std::nullopt;
  // 2^64 - 1 has thirteen.
  if (!consume_base36(rest, '.', 13) || !consume(rest, kTemporarySuffix) || !rest.empty()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*process);
}

PathString ReplacingFile::next_temporary_path(const PathString& folder) {
  static std::atomic<std::uint64_t> next_number{0};
  return path_join(folder, temporary_file_name(current_process_id(), next_number++));
}

bool is_stale_temporary_file(const PathString& name) {
  const std::optional<std::uint32_t> owner = temporary_file_owner(name);
  return owner && *owner != current_process_id() && !process_running(*owner);
}

}  // namespace converter::platform
