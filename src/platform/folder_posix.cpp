// POSIX folders: a descriptor of the folder, openat for what is in it, and a
// directory stream of its own for each listing.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/folder.hpp"
#include "platform/os_error.hpp"
#include "platform/posix.hpp"

namespace converter::platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;

// The listing of one entry; none when it vanished before it could be asked.
std::optional<Listed> listed(const dirent& item, int folder) {
  unsigned char kind = item.d_type;
  if (kind == DT_UNKNOWN) {
    // File systems that do not say have to be asked; an entry that cannot be
    // asked is still named, never dropped without a word.
    struct stat info {};
    if (::fstatat(folder, item.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      return Listed{PathString(item.d_name), EntryType::Unknown, last_os_error()};
    }
    if (S_ISREG(info.st_mode)) kind = DT_REG;
    else if (S_ISDIR(info.st_mode)) kind = DT_DIR;
    else if (S_ISLNK(info.st_mode)) kind = DT_LNK;
  }
  EntryType type = EntryType::Other;
  if (kind == DT_REG) type = EntryType::File;
  if (kind == DT_DIR) type = EntryType::Folder;
  if (kind == DT_LNK) type = EntryType::Link;
  return Listed{PathString(item.d_name), type};
}

}  // namespace

Expected<Folder, IoError> Folder::open(const PathString& path) {
  auto handle = open_at(AT_FDCWD, path.c_str(), kFolderFlags);
  if (!handle) return unexpected(std::move(handle.error()));
  return Folder(std::move(*handle));
}

Expected<Folder, IoError> Folder::open_child(const PathString& name) const {
  // Relative to this folder and without following a link, so a folder
  // swapped for a link after the listing is refused, not entered.
  auto handle = open_at(handle_.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (!handle) return unexpected(std::move(handle.error()));
  return Folder(std::move(*handle));
}

Expected<InputFile, IoError> Folder::open_file(const PathString& name) const {
  auto handle = open_regular(handle_.get(), name, O_RDONLY);
  if (!handle) return unexpected(std::move(handle.error()));
  return InputFile(std::move(*handle));
}

Status<IoError> Folder::list(std::vector<Listed>& entries) const {
  // A new descriptor of the same folder, so that the stream starts at its
  // beginning and takes nothing from this one.
  auto fresh = open_at(handle_.get(), ".", kFolderFlags);
  if (!fresh) return std::move(fresh.error());
  DIR* stream = ::fdopendir(fresh->get());
  if (stream == nullptr) return last_os_error();
  (void)fresh->release();  // the stream owns it now
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(stream);
    if (item == nullptr) break;
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    if (std::optional<Listed> entry = listed(*item, ::dirfd(stream))) {
      entries.push_back(std::move(*entry));
    }
  }
  // readdir tells its end from its failure only by errno.
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return os_error(error);
  return kSuccess;
}

}  // namespace converter::platform
