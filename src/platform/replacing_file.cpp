// The steps of a replacement that are the same on every system: the order,
// and the clean-up after a failed step.
#include "platform/replacing_file.hpp"

#include <utility>

namespace converter::platform {

// done_ starts out false, so from here on the object is responsible for removing its temporary
// file.
ReplacingFile::ReplacingFile(Handle handle, PathString temporary_path, PathString final_path,
                             NameSource temporary_names, bool survives_exit)
    : handle_(std::move(handle)),
      temporary_path_(std::move(temporary_path)),
      final_path_(std::move(final_path)),
      temporary_names_(temporary_names),
      survives_exit_(survives_exit) {}

// The source is marked done and no longer surviving, so its destructor leaves alone the temporary
// file that now belongs to this object.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : handle_(std::move(other.handle_)),
      temporary_path_(std::move(other.temporary_path_)),
      final_path_(std::move(other.final_path_)),
      identity_(other.identity_),
      temporary_names_(other.temporary_names_),
      survives_exit_(std::exchange(other.survives_exit_, false)),
      done_(std::exchange(other.done_, true)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    // This has to come before the members are overwritten, as the handle and path of the old
    // temporary file are needed to remove it. The self-check keeps an object from discarding its
    // own file.
    discard();
    handle_ = std::move(other.handle_);
    temporary_path_ = std::move(other.temporary_path_);
    final_path_ = std::move(other.final_path_);
    identity_ = other.identity_;
    temporary_names_ = other.temporary_names_;
    survives_exit_ = std::exchange(other.survives_exit_, false);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

PathString ReplacingFile::temporary_path_for(const PathString& final_path, NameSource names) {
  // With `docs/a.txt` and the name `t1` this gives `docs/t1`. Each call asks for a fresh name.
  return path_join(folder_of(final_path), names());
}

Status<IoError> ReplacingFile::or_discard(Status<IoError> status) {
  // The caller gets the error of the step itself; the clean-up does not change it.
  if (status.failed()) discard();
  return status;
}

Status<IoError> ReplacingFile::finish() { return or_discard(finish_writing()); }

Status<IoError> ReplacingFile::sync() { return or_discard(sync_data()); }

Status<IoError> ReplacingFile::replace() {
  if (auto status = or_discard(put_in_place()); status.failed()) return status;
  // Set only after success, so that the destructor does not treat the file now in place as a
  // leftover.
  done_ = true;
  return kSuccess;
}

}  // namespace converter::platform
