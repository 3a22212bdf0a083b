// What the Windows side of the platform layer shares: <windows.h> as every
// file of it includes it, the form of a path handed to the file API, how a
// reparse point is told from the file or folder it looks like, and the open
// of a regular file.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "platform/paths.hpp"

namespace converter::platform {

// ReadFile and WriteFile take 32-bit lengths.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// The UTF-8 form of UTF-16 text; each unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::wstring_view wide);

// The form of a path handed to the file API: always verbatim ("\\?\"), the
// absolute form of the working folder joined with the names exactly as they
// were listed. Without it the Win32 layer rewrites names before the file
// system sees them: "com1.txt" or "aux.csv" would open a serial device,
// "nul.txt" would read as empty, the files in a folder "Mandant." or
// "Mandant " would be left out, and paths beyond MAX_PATH would fail.
class ApiPath {
 public:
  explicit ApiPath(const PathString& path);
  const wchar_t* c_str() const { return path_.c_str(); }

 private:
  PathString path_;
};

// Whether an entry with these attributes and reparse tag stands for another
// entry: symbolic links and junctions are name surrogates. A reparse point
// without its tag (Wine shows a Unix symbolic link to a folder so) may lead
// anywhere, even back up the tree, so it counts as well. Other reparse
// points (cloud placeholders, deduplicated files) are the files and folders
// they look like.
inline bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
}

// The attributes and reparse tag of the open `file`, as the entry itself
// has them (a handle opened with FILE_FLAG_OPEN_REPARSE_POINT shows the link).
// Fails with the OS error.
Expected<FILE_ATTRIBUTE_TAG_INFO, IoError> attribute_tag_of(HANDLE file);

// Changes what attribute_tag_of reports for a handle while it is set (nullptr:
// nothing changed). Tests stand in with it for the reparse points that Wine
// cannot make: cloud files, deduplicated files.
using AttributeTagFilter = void (*)(HANDLE file, FILE_ATTRIBUTE_TAG_INFO& info);
void set_attribute_tag_filter(AttributeTagFilter filter);

// What every open handle may share: reading, writing, deleting.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What an input's handle shares: reading alone. A file that another program
// still holds open for writing or deleting (an export not yet finished, a
// program that keeps its file open) then fails to open with the sharing
// violation instead of being read half-written, and while the input is
// open no program can open it to write it.
inline constexpr DWORD kShareReading = FILE_SHARE_READ;

// Whether the two open handles are one file.
bool same_file(HANDLE a, HANDLE b);

// The identity (volume serial number and file index) of the open `file`;
// none when it cannot be asked or the file system keeps no index (it says 0).
std::optional<FileIdentity> identity_of_handle(HANDLE file);

// One entry of a folder, opened as a caller asks: by path, or by name
// relative to the folder's handle.
class EntryOpener {
 public:
  // Opens the entry with `access` and `share`, creating a file there when
  // `create` and nothing is there; the entry itself, a reparse point as it
  // is (FILE_FLAG_OPEN_REPARSE_POINT), when `itself`. Fails with the OS
  // error (ERROR_FILE_NOT_FOUND when nothing is there).
  virtual Expected<Handle, IoError> open(DWORD access, DWORD share, bool create,
                                         bool itself) const = 0;

 protected:
  ~EntryOpener() = default;
};

// Opens the regular file that `entry` names with `access` and `share` (and
// creates it when `create` and nothing is there), never through a link: what
// stands there is first asked through a handle that touches no data and
// shares everything, then opened once with the access asked for. A link, a
// folder or anything not on disk fails with not_a_regular_file(). A reparse
// point that is no link (a cloud file, a deduplicated file) is the file it
// looks like and is opened the ordinary way, so that the driver behind it
// supplies its data; the file opened must still be the one asked about, or
// it fails with not_a_regular_file(). Fails with the OS error otherwise.
Expected<Handle, IoError> open_regular_file(const EntryOpener& entry, DWORD access, DWORD share,
                                            bool create);

}  // namespace converter::platform
