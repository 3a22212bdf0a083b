// A file that takes the place of another only when it is complete.
#pragma once

#include <optional>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "platform/paths.hpp"

namespace converter::platform {

// A file that takes the place of the one at `final_path` only when complete,
// the way a careful editor saves: the bytes go to a new temporary file in the
// same folder, which is flushed to stable storage and then put over the final
// name in one step. Until replace() succeeds the file at the final name is
// untouched; a ReplacingFile destroyed before that removes its temporary file.
//
// The temporary file outlives a killed process as little as the system
// allows: on Linux it has no name until replace() gives it one just before
// the rename; on Windows it is marked for deletion until replace(). Where the
// system offers neither, and in the moment between naming and replacing, a
// killed process leaves it behind under the name its caller gave it, for the
// caller to clear later.
//
// The steps, in this order: create, write_all (any number of times), finish,
// sync, replace. A failed step removes the temporary file, and later steps
// are not to be called.
class ReplacingFile {
 public:
  // Gives a name for a temporary file that no earlier call of this process
  // gave; a name already taken in the folder is passed over for the next.
  using NameSource = PathString (*)();

  // Begins the replacement of `final_path`, with a temporary file named by
  // `temporary_names`. Fails as opening an existing file at `final_path` for
  // writing would: with PermissionDenied when this process may not write it
  // (POSIX: the kernel refuses an open for writing, so root may still
  // replace a read-only file; Windows: the file is read-only, or its access
  // rights say so), with the sharing violation when another program holds it
  // without letting it be replaced (Windows), with EISDIR or
  // ERROR_ACCESS_DENIED when it is a folder. Fails as well when no file can
  // be created in its folder. A link at `final_path` is replaced itself,
  // never written through.
  //
  // On POSIX the new file takes over the permission bits of an existing file
  // at `final_path`, and its owner and group as far as this process may give
  // them away; on Windows, replace() keeps the existing file's attributes and
  // access rights.
  static Expected<ReplacingFile, IoError> create(const PathString& final_path,
                                                 NameSource temporary_names);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Writes all of `bytes`; WriteZero as platform::write_all.
  Status<IoError> write_all(std::string_view bytes) {
    return platform::write_all(handle_.get(), bytes);
  }

  // Ends the writing and asks the system to start writing the data to disk,
  // so that sync() later finds little left to wait for. Many finished files
  // can wait at once: each keeps its open handle while the process may hold
  // that many, and beyond that it is named and closed.
  Status<IoError> finish();

  // Waits until the file's data is on stable storage. Flushing many finished
  // files one after the other at the end costs about one flush of the file
  // system's journal instead of one each.
  Status<IoError> sync();

  // Puts the file over the final name in one step: a reader sees the old file
  // or the new one, never a mix. On Windows a replace refused with a sharing,
  // lock or access violation (a virus scanner or indexer holding the old file
  // for a moment) is tried again with growing pauses for about two seconds,
  // and the file in place is on stable storage when it returns; on POSIX
  // its name is, once sync_folder has synced its folder.
  Status<IoError> replace();

  // Where the temporary file is, or will be once it needs a name: in the
  // folder of the final path.
  const PathString& temporary_path() const { return temporary_path_; }

  // The identity of the new file, which it keeps when replace() puts it in
  // place: there it is renamed over the final name (ReplaceFileW, too,
  // renames it there, after it has taken over what was set on the old
  // file). None when the system could not say.
  const std::optional<FileIdentity>& identity() const { return identity_; }

 private:
  ReplacingFile(Handle handle, PathString temporary_path, PathString final_path,
                NameSource temporary_names, bool survives_exit);

  // A new path for a temporary file beside `final_path`, named by `names`.
  static PathString temporary_path_for(const PathString& final_path, NameSource names);

  // The steps' own work, per system; the public steps add the clean-up.
  // make_lasting() gives the temporary file its name for good (POSIX: links
  // the unnamed file; Windows: lifts the mark for deletion).
  Status<IoError> make_lasting();
  Status<IoError> finish_writing();
  Status<IoError> sync_data();
  Status<IoError> put_in_place();
  // Closes the handle and removes the temporary file unless it was put in
  // place; later calls do nothing.
  void discard();
  Status<IoError> or_discard(Status<IoError> status);

  Handle handle_;
  PathString temporary_path_;
  PathString final_path_;
  std::optional<FileIdentity> identity_;
  NameSource temporary_names_ = nullptr;
  // Whether the temporary file stays at temporary_path_ if the process ends
  // now, so that discarding it means removing it by name.
  bool survives_exit_ = false;
  bool done_ = false;
};

// Waits until the names that replacements put into `folder` are on stable
// storage, so that after a power loss the new files are there, not the old
// ones. POSIX: an fsync of the folder, which a file system that cannot sync
// folders refuses with EINVAL (nothing to wait for there); Windows: nothing
// left to do. Fails with the OS error.
Status<IoError> sync_folder(const PathString& folder);

}  // namespace converter::platform
