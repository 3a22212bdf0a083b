// The walk of the folder tree the inputs are found in: depth first, in name
// order, links never entered. The same tree gives the same order on every
// system and file system.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/folder.hpp"
#include "platform/paths.hpp"

namespace converter {

// What the walk and the reading of its files need of a file system: folders
// to open, list and descend from, and their files to open and read, each
// through the folder it was listed in. The system's own is platform::Folder
// and platform::InputFile (system_folders()); tests put one there that fails
// on purpose.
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
    // As platform::Folder::open_file: relative to this folder, never through
    // a link; the file is read with platform::read_file_into.
    virtual Expected<std::unique_ptr<platform::ReadSource>, IoError> open_file(
        const platform::PathString& name) = 0;
  };

  virtual ~FolderSystem() = default;
  // As platform::Folder::open.
  virtual Expected<std::unique_ptr<OpenFolder>, IoError> open(const platform::PathString& path) = 0;
};

// The system's folders.
FolderSystem& system_folders();

// Opens again, for reading, the file at `path` that a walk beneath `root`
// found there (`root` joined with the names of the folders below it and the
// file's name): through `root` and each of those folders in turn, never
// through a link, as the walk opened it. Fails with the error of the first
// open that fails; with InvalidInput when `path` does not lie beneath
// `root`.
Expected<std::unique_ptr<platform::ReadSource>, IoError> open_beneath(
    FolderSystem& folders, const platform::PathString& root, const platform::PathString& path);

struct DirEntry {
  platform::PathString path;  // the root joined with the folders below it and the name
  platform::PathString name;  // the last component; the root itself for the root
  platform::EntryType type;   // as the listing reports it, links not followed
  std::size_t depth = 0;      // 0 for the root, 1 for the entries of the root, and so on
  // For a folder that cannot be opened or listed to its end, or an entry
  // whose type could not be learnt (Unknown): why.
  std::optional<IoError> error;
  // The folder the entry was listed in, open, to open the entry through by
  // `name`; none for the root. Valid until the walk's next call of next().
  FolderSystem::OpenFolder* folder = nullptr;
};

// A lazy depth-first walk of the tree under a root folder: the root first,
// then each folder's entries, files and folders together, in name order (see
// name_order.hpp), a folder's own entry directly before everything beneath
// it. Links (symbolic links, junctions and other reparse points) are
// reported as links and never entered; an entry whose type cannot be learnt
// is reported as Unknown, with the error. A folder that cannot be opened, or
// whose listing fails before its end, is reported with its error, and
// nothing beneath it is walked (what a failed listing gave is dropped, not
// taken for the whole folder); a root that cannot be read is reported so and
// ends the walk. Entries that vanish while listed are left out.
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

  // Lists `folder` and puts it on top of the stack. Fails with the error of
  // the listing, leaving the stack as it was.
  Status<IoError> enter(std::unique_ptr<FolderSystem::OpenFolder> folder,
                        const platform::PathString& path);

  // Opens the folder at `path` (through the folder on top of the stack, by
  // `name`; the root by its path), lists it and puts it on top of the stack.
  Status<IoError> descend(const platform::PathString& path, const platform::PathString& name);

  FolderSystem* folders_;
  platform::PathString root_;
  std::vector<Level> stack_;
  bool started_ = false;
};

}  // namespace converter
