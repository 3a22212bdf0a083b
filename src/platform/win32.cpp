// The Windows side's shared pieces: verbatim paths and reparse points.
#include "platform/win32.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "utf8.hpp"

namespace converter::platform {

std::string utf8_of(std::wstring_view wide) {
  return utf8::from_utf16_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_absolute(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && is_separator(path[2]) &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// A path in verbatim form: `root` characters of "\\?\C:" or
// "\\?\UNC\server\share", then "\" and the names.
struct VerbatimPath {
  PathString path;
  std::size_t root_length;
};

// Splits the root off an absolute path ("C:\..." or "\\server\share\...")
// and returns it in verbatim form; `path` keeps the rest. None for other forms.
std::optional<VerbatimPath> take_verbatim_root(std::wstring_view& path) {
  PathString root;
  if (is_drive_absolute(path)) {
    root.append(L"\\\\?\\").append(path.substr(0, 2));
    path.remove_prefix(3);
  } else if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1]) && path[2] != L'?' &&
             path[2] != L'.') {
    std::size_t server_end = 2;
    while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
    std::size_t share_end = std::min(server_end + 1, path.size());
    while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;
    root.append(L"\\\\?\\UNC\\").append(path.substr(2, server_end - 2));
    if (server_end < path.size())
      root.append(1, L'\\').append(path.substr(server_end + 1, share_end - server_end - 1));
    path.remove_prefix(std::min(share_end + 1, path.size()));
  } else {
    return std::nullopt;
  }
  const std::size_t root_length = root.size();
  return VerbatimPath{std::move(root), root_length};
}

// Appends the names of `relative` to `base` exactly as they stand: only empty
// and "." components are dropped, and ".." goes up one level, which no name
// on disk can mean. Trailing dots and blanks and names like devices stay what
// they are, which the file system sees only in the verbatim form.
void append_names(VerbatimPath& base, std::wstring_view relative) {
  while (!relative.empty()) {
    std::size_t end = 0;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::wstring_view name = relative.substr(0, end);
    relative.remove_prefix(std::min(end + 1, relative.size()));
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      const std::size_t slash = base.path.find_last_of(L'\\');
      if (slash != PathString::npos && slash >= base.root_length) base.path.resize(slash);
      continue;
    }
    base.path.append(1, L'\\').append(name);
  }
}

// The verbatim form of an absolute path; none for other forms.
std::optional<VerbatimPath> verbatim_absolute(std::wstring_view path) {
  std::optional<VerbatimPath> verbatim = take_verbatim_root(path);
  if (verbatim) append_names(*verbatim, path);
  return verbatim;
}

// The working folder in verbatim form, asked for once: the program never
// changes it, and every relative path of a run is relative to it.
const std::optional<VerbatimPath>& verbatim_working_folder() {
  static const std::optional<VerbatimPath> folder = []() -> std::optional<VerbatimPath> {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return std::nullopt;
    PathString current(needed, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(needed, current.data());
    if (length == 0 || length >= needed) return std::nullopt;
    current.resize(length);
    return verbatim_absolute(current);
  }();
  return folder;
}

PathString api_form(const PathString& path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  std::optional<VerbatimPath> verbatim = verbatim_absolute(path);
  const bool relative =
      !path.empty() && !is_separator(path[0]) && !(path.size() >= 2 && path[1] == L':');
  if (!verbatim && relative && verbatim_working_folder()) {
    verbatim = *verbatim_working_folder();
    append_names(*verbatim, path);
  }
  if (!verbatim) {
    // A drive-relative ("C:name") or rooted ("\name") path: the system
    // resolves such rare forms with its own rules.
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    PathString full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    verbatim = verbatim_absolute(full);
    if (!verbatim) return path;
  }
  // A root alone needs its backslash: "\\?\C:\".
  if (verbatim->path.size() == verbatim->root_length) verbatim->path.append(1, L'\\');
  return std::move(verbatim->path);
}

}  // namespace

ApiPath::ApiPath(const PathString& path) : path_(api_form(path)) {}

namespace {

std::atomic<AttributeTagFilter> g_attribute_tag_filter{nullptr};

}  // namespace

void set_attribute_tag_filter(AttributeTagFilter filter) { g_attribute_tag_filter = filter; }

Expected<FILE_ATTRIBUTE_TAG_INFO, IoError> attribute_tag_of(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) {
    return unexpected(last_os_error());
  }
  if (const AttributeTagFilter filter = g_attribute_tag_filter.load()) filter(file, info);
  return info;
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

std::optional<FileIdentity> identity_of_handle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  const std::uint64_t number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  if (number == 0) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, number};
}

namespace {

// Whether the open `file` stands for itself as a reparse point (a cloud or
// deduplicated file). Fails with not_a_regular_file() unless it is a file on
// disk that is neither a folder nor a link, or with the OS error.
Expected<bool, IoError> placeholder_file(HANDLE file) {
  // A device or a pipe has no end, and a read of it could wait for ever.
  if (::GetFileType(file) != FILE_TYPE_DISK) return unexpected(not_a_regular_file());
  const auto info = attribute_tag_of(file);
  if (!info) return unexpected(info.error());
  if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      is_link(info->FileAttributes, info->ReparseTag)) {
    return unexpected(not_a_regular_file());
  }
  return (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

Expected<Handle, IoError> open_regular_file(const EntryOpener& entry, DWORD access, DWORD share,
                                            bool create) {
  // The question touches no data and shares everything, so the open that
  // follows never collides with it, whatever it shares.
  auto probe = entry.open(FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, false, true);
  if (!probe) {
    if (!create || probe.error().os_code() != static_cast<int>(ERROR_FILE_NOT_FOUND)) {
      return unexpected(std::move(probe.error()));
    }
    // Nothing there: created as itself, and checked like anything found.
    auto created = entry.open(access, share, true, true);
    if (!created) return unexpected(std::move(created.error()));
    if (auto kind = placeholder_file(created->get()); !kind) return unexpected(kind.error());
    return created;
  }
  const auto placeholder = placeholder_file(probe->get());
  if (!placeholder) return unexpected(placeholder.error());
  // A cloud or deduplicated file opened as itself would bypass the driver
  // that supplies its data; every other file is opened as itself again, so
  // that a link put there meanwhile is seen, not followed.
  auto file = entry.open(access, share, create, !*placeholder);
  if (!file) return unexpected(std::move(file.error()));
  if (!same_file(probe->get(), file->get())) return unexpected(not_a_regular_file());
  if (auto kind = placeholder_file(file->get()); !kind) return unexpected(kind.error());
  return file;
}

}  // namespace converter::platform
