/*
 * Walks a folder tree depth first, handing out one entry per call, and opens single files beneath
 * a root. DirWalker keeps a stack of open folders, each with its sorted listing and the position
 * reached in it; next() reads from the top level and pushes a new one for a folder it meets.
 * Folders below the root are opened by name from their open parent, not by full path. The system's
 * folders sit behind FolderSystem, so the walk itself runs on whatever implementation it is given.
 */
#include "walk.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "name_order.hpp"

namespace converter {

namespace {

// The system's folders behind the walk's interface.
class SystemFolder final : public FolderSystem::OpenFolder {
 public:
  explicit SystemFolder(platform::Folder folder) : folder_(std::move(folder)) {}

  Status<IoError> list(std::vector<platform::Listed>& entries) override {
    return folder_.list(entries);
  }

  Expected<std::unique_ptr<OpenFolder>, IoError> open_child(
      const platform::PathString& name) override {
    return wrap(folder_.open_child(name));
  }

  Expected<std::unique_ptr<platform::ReadSource>, IoError> open_file(
      const platform::PathString& name) override {
    auto file = folder_.open_file(name);
    if (!file) return unexpected(std::move(file.error()));
    return std::unique_ptr<platform::ReadSource>(
        std::make_unique<platform::InputFile>(std::move(*file)));
  }

  static Expected<std::unique_ptr<OpenFolder>, IoError> wrap(
      Expected<platform::Folder, IoError> opened) {
    if (!opened) return unexpected(std::move(opened.error()));
    return std::unique_ptr<OpenFolder>(std::make_unique<SystemFolder>(std::move(*opened)));
  }

 private:
  platform::Folder folder_;
};

class SystemFolders final : public FolderSystem {
 public:
  Expected<std::unique_ptr<OpenFolder>, IoError> open(const platform::PathString& path) override {
    return SystemFolder::wrap(platform::Folder::open(path));
  }
};

// Sorts `entries` by name_order, each name's key computed once.
void sort_by_name(std::vector<platform::Listed>& entries) {
  std::vector<std::pair<std::u16string, std::size_t>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed.emplace_back(name_order::key(platform::path_to_utf8_lossy(entries[i].name)), i);
  }
  // Compares through the indexes, so `entries` must stay in place until the sort is done; only
  // then are the names moved out.
  std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return name_order::before(a.first, entries[a.second].name, b.first, entries[b.second].name);
  });
  std::vector<platform::Listed> sorted;
  sorted.reserve(entries.size());
  for (const auto& [key, index] : keyed) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

}  // namespace

FolderSystem& system_folders() {
  static SystemFolders system;
  return system;
}

DirWalker::DirWalker(platform::PathString root, FolderSystem& folders)
    : folders_(&folders), root_(std::move(root)) {}

// Pushes the level only after the listing succeeded: a folder that fails to list never reaches the
// stack, and the walk goes on with its siblings.
Status<IoError> DirWalker::enter(std::unique_ptr<FolderSystem::OpenFolder> folder,
                                 const platform::PathString& path) {
  std::vector<platform::Listed> entries;
  if (auto listed = folder->list(entries); listed.failed()) return listed;
  sort_by_name(entries);
  stack_.push_back({std::move(folder), path, std::move(entries)});
  return kSuccess;
}

Status<IoError> DirWalker::descend(const platform::PathString& path,
                                   const platform::PathString& name) {
  // The stack is empty only for the root, which has no open parent and is opened by its path.
  auto opened = stack_.empty() ? folders_->open(path) : stack_.back().folder->open_child(name);
  if (!opened) return std::move(opened.error());
  return enter(std::move(*opened), path);
}

// A folder comes before its contents: a root holding folder "a" (with file "x") and file "b" gives
// root, a, x, b at depths 0, 1, 2, 1. A folder that cannot be opened or listed is still returned,
// with its error.
bool DirWalker::next(DirEntry& entry) {
  if (!started_) {
    started_ = true;
    entry = {root_, root_, platform::EntryType::Folder, 0, std::nullopt, nullptr};
    if (auto entered = descend(root_, root_); entered.failed()) {
      entry.error = std::move(entered).error();
    }
    return true;
  }
  while (!stack_.empty()) {
    Level& top = stack_.back();
    if (top.next == top.entries.size()) {
      // Destroys the level's open folder, so the plain pointer that its entries were given ends
      // here.
      stack_.pop_back();
      continue;
    }
    platform::Listed& item = top.entries[top.next++];
    // Braced initializers run left to right: the path is joined before the name is moved out.
    entry = {platform::path_join(top.path, item.name),
             std::move(item.name),
             item.type,
             stack_.size(),
             std::move(item.error),
             top.folder.get()};
    if (entry.type == platform::EntryType::Folder) {
      // Descending grows the stack: `top` and `item` are not used after it.
      if (auto entered = descend(entry.path, entry.name); entered.failed()) {
        entry.error = std::move(entered).error();
      }
    }
    return true;
  }
  return false;
}

// With root "/in" and path "/in/a/b.txt", the prefix is "/in/"; "a" is opened from the root and
// "b.txt" from "a". The root itself is refused, as nothing follows the prefix.
Expected<std::unique_ptr<platform::ReadSource>, IoError> open_beneath(
    FolderSystem& folders, const platform::PathString& root, const platform::PathString& path) {
  const platform::PathString prefix = platform::path_join(root, {});
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    return unexpected(IoError::custom(IoErrorKind::InvalidInput, "not beneath the folder read"));
  }
  auto folder = folders.open(root);
  if (!folder) return unexpected(std::move(folder.error()));
  const platform::PathChar separator = prefix.back();
  std::size_t from = prefix.size();
  for (std::size_t next = path.find(separator, from); next != platform::PathString::npos;
       next = path.find(separator, from)) {
    auto child = (*folder)->open_child(path.substr(from, next - from));
    if (!child) return unexpected(std::move(child.error()));
    // Replacing the parent releases it; one folder stays open between steps.
    folder = std::move(child);
    from = next + 1;
  }
  return (*folder)->open_file(path.substr(from));
}

}  // namespace converter
