// The parts of the platform interface that are the same everywhere.
#include "platform.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "name_order.hpp"

namespace converter::platform {

IoError os_error(int code) { return IoError::os(code, os_error_kind(code), os_error_text(code)); }

IoError last_os_error() { return os_error(last_os_error_code()); }

// All four facts must hold: with other processes on the console, or with input or output
// redirected, the answer is no.
bool should_wait_for_enter(const ConsoleFacts& facts) {
  return facts.parent_is_explorer && facts.console_processes == 1 && facts.input_is_console &&
         facts.output_is_console;
}

// Returns a block of at least `capacity` bytes with the first size_ bytes kept, or null when
// memory runs out. A failed growth leaves a buffer with content as it was, but an empty one ends
// without a block. Growth moves the data, so pointers taken earlier become invalid.
char* ReadBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) {
    if (size_ == 0) {
      // Nothing to keep: the old block goes first, so that the two never
      // need address space at the same time.
      data_.reset();
      // The allocation below can fail, and the old capacity would then promise room that is gone.
      capacity_ = 0;
    }
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) return nullptr;
    advise_huge_pages(grown.get(), capacity);
    // With size_ at 0 the old block is already freed, and memcpy must not be given a null source
    // even for zero bytes.
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get();
}

// Frees the whole block, content included, rather than shrinking it; a capacity equal to `keep`
// stays, and a `keep` of 0 frees any block.
void ReadBuffer::release_above(std::size_t keep) {
  if (capacity_ <= keep) return;
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

// A size of 0 gives 1 and 100 gives 101. Refusing sizes from PTRDIFF_MAX up keeps the sum within
// that limit, so neither the addition nor the cast to size_t can overflow.
std::optional<std::size_t> read_capacity_for(std::uint64_t file_size) {
  constexpr auto kLimit = static_cast<std::uint64_t>(PTRDIFF_MAX);
  if (file_size >= kLimit) return std::nullopt;
  return static_cast<std::size_t>(file_size + 1);
}

IoError file_too_large_for_memory(std::uint64_t file_size) {
  return IoError::custom(IoErrorKind::OutOfMemory, "not enough memory to read a file of " +
                                                       std::to_string(file_size) + " bytes");
}

// The source is left with kClosed, so that only one object closes the handle.
InputFile::InputFile(InputFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

InputFile::~InputFile() { close(); }

// Only on success does the buffer hold the whole file with its size set. A 100-byte file gets room
// for at least 101 bytes: once 100 have arrived, the next read still has room to ask for more,
// gets 0 and ends the loop.
Status<IoError> read_file(const PathString& path, ReadBuffer& buffer) {
  auto file = InputFile::open(path);
  if (!file) return std::move(file.error());
  const auto file_size = file->size();
  if (!file_size) return file_size.error();
  // One byte more than the size, so that reaching the end needs no second
  // buffer growth; a file that grows while read is still read whole.
  const std::optional<std::size_t> capacity = read_capacity_for(*file_size);
  // Marking the buffer empty first lets reserve() free the old block before allocating, and spares
  // copying stale bytes.
  buffer.set_size(0);
  if (!capacity || buffer.reserve(*capacity) == nullptr) {
    buffer.release_above(0);
    return file_too_large_for_memory(*file_size);
  }

  std::size_t size = 0;
  for (;;) {
    // A full buffer must grow before the next read: a request for zero bytes would return 0 and
    // pass for the end of the file.
    if (size == buffer.capacity()) {
      // The file grew while it was read.
      buffer.set_size(size);
      // The size set just above tells reserve() how many bytes to carry over. A full buffer of 101
      // bytes grows to 203; doubling in 64 bits cannot overflow where size_t is narrower.
      const std::optional<std::size_t> grown = read_capacity_for(std::uint64_t{size} * 2);
      if (!grown || buffer.reserve(*grown) == nullptr) {
        buffer.release_above(0);
        return file_too_large_for_memory(size);
      }
    }
    const auto got = file->read(buffer.data() + size, buffer.capacity() - size);
    if (!got) return got.error();
    if (*got == 0) break;
    // A read may deliver less than asked for, so a short count is no sign of the end; only 0 is.
    size += *got;
  }
  buffer.set_size(size);
  return kSuccess;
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

// The source ends up closed and marked done, the mark replace() sets on success, so that
// responsibility for the temporary file passes to the new object alone.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      temporary_path_(std::move(other.temporary_path_)),
      final_path_(std::move(other.final_path_)),
      survives_exit_(std::exchange(other.survives_exit_, false)),
      done_(std::exchange(other.done_, true)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is discarded while its own handle and paths are still in place.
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

// Shared by finish(), sync() and replace(): the step has already run when this is called, and its
// error is returned unchanged after the discard.
Status<IoError> ReplacingFile::or_discard(Status<IoError> status) {
  if (status.failed()) discard();
  return status;
}

Status<IoError> ReplacingFile::finish() { return or_discard(finish_writing()); }

Status<IoError> ReplacingFile::sync() { return or_discard(sync_data()); }

Status<IoError> ReplacingFile::replace() {
  if (auto status = or_discard(put_in_place()); status.failed()) return status;
  // Set only once the file is in place; on failure or_discard() has already cleaned up.
  done_ = true;
  return kSuccess;
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".olvex-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

// Digits come out lowest first and are then appended in reverse: 46 is stored as "a", "1" and
// written "1a". The do loop makes 0 come out as "0", and 16 places suffice because 64 bits need at
// most thirteen.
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
  // `end` must occur and is left in `name` for the caller to consume; on failure `name` is
  // unchanged. "1a-" with end '-' gives 1 * 36 + 10 = 46 and leaves "-".
  std::uint64_t value = 0;
  std::size_t count = 0;
  while (count < name.size() && name[count] != static_cast<PathChar>(end)) {
    // "0" alone is accepted but "01" is not, so each number has just the one spelling
    // append_base36() writes.
    if (count == 1 && value == 0) return std::nullopt;
    // The unit is made unsigned and checked against ASCII before narrowing; otherwise a 16-bit
    // unit such as 0x0161 would be cut to 0x61 and pass as "a".
    const auto unit = static_cast<std::make_unsigned_t<PathChar>>(name[count]);
    const std::size_t digit =
        unit > 0x7F ? std::string_view::npos : kDigits.find(static_cast<char>(unit));
    if (digit == std::string_view::npos || ++count > max_digits) {
      return std::nullopt;
    }
    value = value * 36 + digit;
  }
  // Either there was no digit at all, or the name ran out before `end`.
  if (count == 0 || count == name.size()) return std::nullopt;
  name.remove_prefix(count);
  return value;
}

}  // namespace

// Process 46 with number 0 gives ".olvex-1a-0.tmp". temporary_file_owner() parses this exact form,
// so the two must change together.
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
  // Seven digits reach 36^7 - 1, about 78 billion, so the range is checked before the value is
  // narrowed to 32 bits.
  if (!process || *process > UINT32_MAX || !consume(rest, "-")) return std::nullopt;
  // 2^64 - 1 has thirteen.
  if (!consume_base36(rest, '.', 13) || !consume(rest, kTemporarySuffix) || !rest.empty()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*process);
}

PathString ReplacingFile::next_temporary_path(const PathString& folder) {
  // One counter serves the whole process, and its atomic increment gives concurrent callers
  // different numbers; the process id keeps names of different running processes apart.
  static std::atomic<std::uint64_t> next_number{0};
  return path_join(folder, temporary_file_name(current_process_id(), next_number++));
}

void remove_stale_temporary_files(const PathString& folder) {
  std::optional<walk::Folder> opened = walk::Folder::open(folder);
  std::vector<walk::Listed> entries;
  if (!opened || !opened->list(entries)) return;
  for (const walk::Listed& entry : entries) {
    // Never a folder or a link of that name; only a file of another process
    // that has ended.
    if (entry.type != EntryType::File) continue;
    const std::optional<std::uint32_t> owner = temporary_file_owner(entry.name);
    // Files of this process or of another running one may still be being written.
    if (!owner || *owner == current_process_id() || process_running(*owner)) continue;
    (void)remove_file(path_join(folder, entry.name));  // what stays is tried by a later run
  }
}

// ---- Folder walk -------------------------------------------------------------------

struct DirWalker::State {
  // A folder being walked: its entries in name order, and the next one.
  struct Level {
    // Stays open while the level is on the stack, because subfolders are opened through it.
    walk::Folder folder;
    PathString path;
    std::vector<walk::Listed> entries;
    std::size_t next = 0;
  };
  PathString root;
  std::vector<Level> stack;
  // Tells a walk not yet begun from one that has ended, as the stack is empty in both.
  bool started = false;

  // Lists `folder` and puts it on top of the stack; false when it cannot be
  // listed.
  bool enter(walk::Folder folder, PathString path);
};

namespace {

// Sorts `entries` by name_order, each name's key computed once.
void sort_by_name(std::vector<walk::Listed>& entries) {
  // Pairs of key and index are sorted, not the entries, because comparing equal keys reads the raw
  // names through the index. Names "b", "A", "a" have keys "B", "A", "A" and come out as "A", "a",
  // "b". The entries may be moved only after the sort.
  std::vector<std::pair<std::u16string, std::size_t>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed.emplace_back(name_order::key(path_to_utf8_lossy(entries[i].name)), i);
  }
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return name_order::before(a.first, entries[a.second].name, b.first, entries[b.second].name);
  });
  std::vector<walk::Listed> sorted;
  sorted.reserve(entries.size());
  for (const auto& [key, index] : keyed) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

}  // namespace

bool DirWalker::State::enter(walk::Folder folder, PathString path) {
  std::vector<walk::Listed> entries;
  // Listing comes before the push, so a failure leaves the stack as it was.
  if (!folder.list(entries)) return false;
  sort_by_name(entries);
  stack.push_back({std::move(folder), std::move(path), std::move(entries)});
  return true;
}

DirWalker::DirWalker(PathString root) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}

// Defined here, where State is a complete type, as unique_ptr needs to delete it.
DirWalker::~DirWalker() = default;

// Walks depth first, each folder reported before its content: a root holding folder "a" with file
// "x", and file "b", gives the root, "a", "x", "b". `entry` is left alone when the result is
// false.
bool DirWalker::next(DirEntry& entry) {
  State& s = *state_;
  if (!s.started) {
    // Set before the root is opened, so that after a failure later calls find an empty stack and
    // return false too.
    s.started = true;
    std::optional<walk::Folder> root = walk::Folder::open(s.root);
    if (!root || !s.enter(std::move(*root), s.root)) return false;
    entry = {s.root, s.root, EntryType::Folder};
    return true;
  }
  while (!s.stack.empty()) {
    // This reference is valid only until the stack changes: enter() may reallocate it, so `top`
    // and `item` must not be used after that call.
    State::Level& top = s.stack.back();
    if (top.next == top.entries.size()) {
      s.stack.pop_back();
      continue;
    }
    // The position advances before any descent, so the walk resumes behind this entry once the
    // subfolder is popped.
    walk::Listed& item = top.entries[top.next++];
    PathString path = path_join(top.path, item.name);
    std::optional<walk::Folder> child;
    // The child must be opened before the next line moves the name away.
    if (item.type == EntryType::Folder) child = top.folder.open_child(item.name, path);
    // The path is copied because enter() still needs it; the name can be moved since this entry is
    // not visited again.
    entry = {path, std::move(item.name), item.type};
    // A folder that cannot be opened or listed is still reported, and
    // dropped by the caller's filters; nothing beneath it is walked.
    if (child) (void)s.enter(std::move(*child), std::move(path));
    return true;
  }
  return false;
}

}  // namespace converter::platform
