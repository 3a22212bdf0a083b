// Folders: opened, listed, and their sub-folders and files opened through
// them, never through a link.
#pragma once

#include <optional>
#include <vector>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "platform/paths.hpp"

namespace converter::platform {

// What a listed entry is, links not followed.
enum class EntryType {
  File,
  Folder,
  // A symbolic link, a junction or another reparse point that stands for
  // another entry.
  Link,
  // Anything else: a FIFO, a socket, a device.
  Other,
  // An entry whose type the listing did not say and the system could not be
  // asked for.
  Unknown,
};

// One entry of a folder listing.
struct Listed {
  PathString name;
  EntryType type;
  std::optional<IoError> error = std::nullopt;  // for an Unknown entry: why
};

// A folder opened for listing, closed on destruction.
class Folder {
 public:
  // Opens the folder at `path` (a link there is followed). Fails with the OS
  // error, also when `path` is no folder.
  static Expected<Folder, IoError> open(const PathString& path);

  // Opens the sub-folder `name` of this folder, never through a link: a
  // folder replaced by a link or anything else after it was listed fails
  // with the OS error of the refused open.
  Expected<Folder, IoError> open_child(const PathString& name) const;

  // Opens the regular file `name` of this folder for reading, relative to
  // this folder's own handle, so that no folder above it is looked up again
  // by name: a folder on its path swapped for a link after it was opened
  // changes nothing. Opens and fails as InputFile::open does: a link, FIFO,
  // socket, device or folder there now with not_a_regular_file(), a file
  // another program writes with the sharing violation on Windows, anything
  // else with the OS error.
  Expected<InputFile, IoError> open_file(const PathString& name) const;

  // Appends the folder's entries, without "." and "..", in the order the
  // system lists them. Entries that vanish while listed are left out; an
  // entry whose type cannot be learnt is listed as Unknown, with the error
  // of the question. Fails
  // with the OS error when the system cannot list the folder to its end;
  // what was read up to then stays appended.
  Status<IoError> list(std::vector<Listed>& entries) const;

 private:
  explicit Folder(Handle handle) : handle_(std::move(handle)) {}
  Handle handle_;
};

}  // namespace converter::platform
