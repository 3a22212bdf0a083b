// Paths in the system's own form: bytes on POSIX, UTF-16 on Windows, so that
// every name the system lists can be opened again unchanged.
#pragma once

#include <string>
#include <string_view>

namespace converter::platform {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using PathString = std::basic_string<PathChar>;

// The native form of a UTF-8 text; on Windows each invalid sequence becomes
// U+FFFD.
PathString path_from_utf8(std::string_view text);

// The path as UTF-8 text for logs: on Windows every unpaired surrogate
// replaced by U+FFFD; on POSIX each name that is not UTF-8 read as cp1252.
std::string path_to_utf8_lossy(const PathString& path);

// `folder` and `name` joined with the system's separator.
PathString path_join(const PathString& folder, const PathString& name);

// The folder part of `path`: everything before its last separator ("/" for
// a path right below the root on POSIX); "." when it has no separator.
PathString folder_of(const PathString& path);

// The last component of `path`: everything after its last separator (all of
// it without one).
PathString name_of(const PathString& path);

// Whether two names (as UTF-8 text) name the same entry of one folder, as
// far as ASCII letters go: on Windows, whose file systems ignore their case,
// those letters are compared without regard to case; elsewhere names are
// compared byte for byte.
bool same_entry_name(std::string_view a, std::string_view b);

}  // namespace converter::platform
