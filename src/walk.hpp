// The walk of the folder tree the inputs are found in: depth first, in name
// order, links never entered. The same tree gives the same order on every
// system and file system.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/folder.hpp"
#include "platform/paths.hpp"

namespace converter {

// What the walk needs of a file system: folders to open, list and descend
// from. The system's own is platform::Folder (system_folders()); tests put
// one there that fails on purpose.
class FolderSystem {
 public:
  class OpenFolder {
   public:
    virtual ~OpenFolder() = default;
    // As platform::Folder::list.
    virtual Status<IoError> list(std::vector<platform::Listed>& entries) = 0;
    // As platform::Folder::open_child: never through a link.
    virtual Expected<std::unique_ptr<OpenFolder>, IoError> open_child(
        const platform::PathString& name) = 0;
  };

  virtual ~FolderSystem() = default;
  // As platform::Folder::open.
  virtual Expected<std::unique_ptr<OpenFolder>, IoError> open(const platform::PathString& path) = 0;
};

// The system's folders.
FolderSystem& system_folders();

struct DirEntry {
  platform::PathString path;  // the root joined with the folders below it and the name
  platform::PathString name;  // the last component; the root itself for the root
  platform::EntryType type;   // as the listing reports it, links not followed
};

// A lazy depth-first walk of the tree under a root folder: the root first,
// then each folder's entries, files and folders together, in name order (see
// name_order.hpp), a folder's own entry directly before everything beneath
// it. Links (symbolic links, junctions and other reparse points) are
// reported as links and never entered. Folders that cannot be opened or
// read, and entries that vanish during the walk, are skipped silently, with
// everything beneath them; a root that cannot be read gives an empty walk.
class DirWalker {
 public:
  explicit DirWalker(platform::PathString root, FolderSystem& folders = system_folders());

  // Fills `entry` with the next entry and returns true, or returns false at
  // the end of the walk.
  bool next(DirEntry& entry);

 private:
  // A folder being walked: its entries in name order, and the next one.
  struct Level {
    std::unique_ptr<FolderSystem::OpenFolder> folder;
    platform::PathString path;
    std::vector<platform::Listed> entries;
    std::size_t next = 0;
  };

  // Lists `folder` and puts it on top of the stack.
  void enter(std::unique_ptr<FolderSystem::OpenFolder> folder, platform::PathString path);

  FolderSystem* folders_;
  platform::PathString root_;
  std::vector<Level> stack_;
  bool started_ = false;
};

}  // namespace converter
