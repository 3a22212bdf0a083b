// The parts of the platform interface that are the same everywhere.
#include "platform.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "name_order.hpp"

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

// ---- Folder walk -------------------------------------------------------------------

struct DirWalker::State {
  // A folder being walked: its entries in name order, and the next one.
  struct Level {
    walk::Folder folder;
    PathString path;
    std::vector<walk::Listed> entries;
    std::size_t next = 0;
  };
  PathString root;
  std::vector<Level> stack;
  bool started = false;

  // Lists `folder` and puts it on top of the stack; false when it cannot be
  // listed.
  bool enter(walk::Folder folder, PathString path);
};

namespace {

// Sorts `entries` by name_order, each name's key computed once.
void sort_by_name(std::vector<walk::Listed>& entries) {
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
  if (!folder.list(entries)) return false;
  sort_by_name(entries);
  stack.push_back({std::move(folder), std::move(path), std::move(entries)});
  return true;
}

DirWalker::DirWalker(PathString root) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}

DirWalker::~DirWalker() = default;

bool DirWalker::next(DirEntry& entry) {
  State& s = *state_;
  if (!s.started) {
    s.started = true;
    std::optional<walk::Folder> root = walk::Folder::open(s.root);
    if (!root || !s.enter(std::move(*root), s.root)) return false;
    entry = {s.root, s.root, EntryType::Folder};
    return true;
  }
  while (!s.stack.empty()) {
    State::Level& top = s.stack.back();
    if (top.next == top.entries.size()) {
      s.stack.pop_back();
      continue;
    }
    walk::Listed& item = top.entries[top.next++];
    PathString path = path_join(top.path, item.name);
    std::optional<walk::Folder> child;
    if (item.type == EntryType::Folder) child = top.folder.open_child(item.name, path);
    entry = {path, std::move(item.name), item.type};
    // A folder that cannot be opened or listed is still reported, and
    // dropped by the caller's filters; nothing beneath it is walked.
    if (child) (void)s.enter(std::move(*child), std::move(path));
    return true;
  }
  return false;
}

}  // namespace converter::platform
