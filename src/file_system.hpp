// The file-system calls of the write path behind a small interface, so that
// a test can make any one of them fail and see what the writer makes of it.
// The system's own file system is the platform layer's ReplacingFile, its
// sync_folder and path_exists, and the clean-up of temporary files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace converter {

class FileSystem {
 public:
  // A new file that takes the place of the file at its final name when
  // complete (platform::ReplacingFile describes how). Its steps come in this
  // order: write (any number of times), finish, sync, replace; after a failed
  // step only destruction follows. Destroying it before replace() succeeded
  // removes it and leaves the final name as it was.
  class NewFile {
   public:
    virtual ~NewFile() = default;

    // Appends `bytes`. They may wait in a buffer until a later write or
    // finish(), which then reports their failure.
    virtual Status<IoError> write(std::string_view bytes) = 0;

    // Ends the writing: every byte reaches the system, which is asked to
    // start writing them to disk.
    virtual Status<IoError> finish() = 0;

    // Waits until the file's data is on stable storage.
    virtual Status<IoError> sync() = 0;

    // Puts the file in place of the final name, in one step.
    virtual Status<IoError> replace() = 0;

    // The identity of the file, which it keeps in place
    // (platform::ReplacingFile::identity); none when the system cannot say.
    virtual std::optional<platform::FileIdentity> identity() const = 0;
  };

  virtual ~FileSystem() = default;

  // Whether new files may be written beside each other, on several
  // threads: the system's; one a test fails at the n-th call takes them in
  // turn.
  virtual bool concurrent() const { return false; }

  // Begins a new file that is to replace `final_path`. Fails as opening an
  // existing file at `final_path` for writing would (permission denied, a
  // folder there), or when no file can be created in its folder.
  virtual Expected<std::unique_ptr<NewFile>, IoError> create(
      const platform::PathString& final_path) = 0;

  // Waits until the names that replace() put into `folder` are on stable
  // storage (platform::sync_folder). Fails with the OS error.
  virtual Status<IoError> sync_folder(const platform::PathString& folder) = 0;

  // Whether the file system has metadata for `path`, links followed; false
  // when it cannot say (platform::path_exists).
  virtual bool exists(const platform::PathString& path) = 0;

  // The bytes of the regular file at `path`, never read through a link at
  // its last component (platform::InputFile); nullopt when there is none
  // there, or it cannot be read whole.
  virtual std::optional<std::string> read_earlier(const platform::PathString& path) = 0;
  // The identity of the entry at `path` itself (platform::identity_of);
  // none when it cannot be said.
  virtual std::optional<platform::FileIdentity> identity_of(const platform::PathString& path) = 0;

  // Removes the temporary files that ended runs of this computer left in
  // `folder` (remove_stale_temporary_files); problems are left to a later
  // run.
  virtual void remove_stale_temporary_files(const platform::PathString& folder) = 0;
};

// The system's file system.
FileSystem& system_file_system();

}  // namespace converter
