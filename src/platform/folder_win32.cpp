// Windows folders: a handle of the folder, listed through that handle, and
// its sub-folders and files opened relative to it with NtCreateFile, so that
// no name is looked up again along a path that may have changed since.
#include "platform/win32.hpp"
// After windows.h, which it needs.
#include <winternl.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/folder.hpp"
#include "platform/os_error.hpp"

// Declared here: winternl.h leaves it out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK io,
                                               PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class,
                                               BOOLEAN single_entry, PUNICODE_STRING file_name,
                                               BOOLEAN restart_scan);

namespace converter::platform {

namespace {

// Enough for a few hundred entries per call.
constexpr std::size_t kListingBuffer = std::size_t{64} * 1024;

IoError nt_error(NTSTATUS status) {
  return os_error(static_cast<int>(::RtlNtStatusToDosError(status)));
}

// `name` as the native API takes it; it views `name`.
UNICODE_STRING counted(std::wstring_view name) {
  UNICODE_STRING counted_name{};
  counted_name.Buffer = const_cast<wchar_t*>(name.data());
  counted_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  counted_name.MaximumLength = counted_name.Length;
  return counted_name;
}

// Opens the entry `name` of the folder open as `parent` with NtCreateFile,
// by the name exactly as the listing gave it (case-sensitive), relative to
// the folder's handle.
Expected<Handle, IoError> open_in(HANDLE parent, std::wstring_view name, ACCESS_MASK access,
                                  ULONG attributes, ULONG share, ULONG disposition, ULONG options) {
  UNICODE_STRING object_name = counted(name);
  OBJECT_ATTRIBUTES object{};
  InitializeObjectAttributes(&object, &object_name, 0, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&opened, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share,
                     disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return unexpected(nt_error(status));
  return Handle(opened);
}

// Opens the folder `name` in the folder open as `parent` (an empty name: the
// parent itself, anew), the entry itself and never what a link there points
// to (FILE_OPEN_REPARSE_POINT), and only a folder (FILE_DIRECTORY_FILE).
Expected<Handle, IoError> open_relative(HANDLE parent, std::wstring_view name) {
  return open_in(parent, name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, 0, kShareAll, FILE_OPEN,
                 FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT);
}

// A file of the folder open as `parent`, opened by its name relative to the
// folder's handle with NtCreateFile, as CreateFileW would open it.
class RelativeEntry final : public EntryOpener {
 public:
  RelativeEntry(HANDLE parent, std::wstring_view name) : parent_(parent), name_(name) {}

  Expected<Handle, IoError> open(DWORD access, DWORD share, bool create,
                                 bool itself) const override {
    return open_in(parent_, name_, access, FILE_ATTRIBUTE_NORMAL, share,
                   create ? FILE_OPEN_IF : FILE_OPEN,
                   FILE_SEQUENTIAL_ONLY | (itself ? FILE_OPEN_REPARSE_POINT : 0));
  }

 private:
  HANDLE parent_;
  std::wstring_view name_;
};

EntryType type_of(DWORD attributes, DWORD reparse_tag) {
  if (is_link(attributes, reparse_tag)) return EntryType::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Other;
  return EntryType::File;
}

// The name of an entry of a listing record.
std::wstring_view name_of(const FILE_ID_BOTH_DIR_INFO& item) {
  return {item.FileName, item.FileNameLength / sizeof(wchar_t)};
}

// Whether the folder open as `child` is, now, the entry `name` of the folder
// open as `parent`, and that entry a folder itself. Windows never opens
// through a link with FILE_OPEN_REPARSE_POINT, and the handle shows what it
// opened; Wine follows a Unix symbolic link all the same, but lists it as a
// reparse point, and its target has another file id than the entry.
Status<IoError> check_child(HANDLE parent, std::wstring_view name, HANDLE child) {
  const auto info = attribute_tag_of(child);
  if (!info) return info.error();
  if (is_link(info->FileAttributes, info->ReparseTag)) {
    return os_error(ERROR_CANT_RESOLVE_FILENAME);
  }
  if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_error(ERROR_DIRECTORY);

  // Asked through a handle of its own: a search leaves its name behind in
  // the handle it ran on.
  auto lookup = open_relative(parent, {});
  if (!lookup) return std::move(lookup.error());
  std::vector<std::uint64_t> buffer(kListingBuffer / sizeof(std::uint64_t));
  UNICODE_STRING pattern = counted(name);
  IO_STATUS_BLOCK io{};
  // The pattern may match names that differ in case as well.
  const NTSTATUS status = ::NtQueryDirectoryFile(
      lookup->get(), nullptr, nullptr, nullptr, &io, buffer.data(),
      static_cast<ULONG>(kListingBuffer), FileIdBothDirectoryInformation, FALSE, &pattern, TRUE);
  if (!NT_SUCCESS(status)) return nt_error(status);
  const FILE_ID_BOTH_DIR_INFO* listed = nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (std::size_t offset = 0;;) {
    const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
    if (name_of(*item) == name) listed = item;
    if (item->NextEntryOffset == 0) break;
    offset += item->NextEntryOffset;
  }
  if (listed == nullptr || is_link(listed->FileAttributes, listed->EaSize)) {
    return os_error(ERROR_CANT_RESOLVE_FILENAME);
  }
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!::GetFileInformationByHandle(child, &opened)) return last_os_error();
  const auto opened_id =
      (std::uint64_t{opened.nFileIndexHigh} << 32) | std::uint64_t{opened.nFileIndexLow};
  const auto listed_id = static_cast<std::uint64_t>(listed->FileId.QuadPart);
  // A file system that keeps no ids (some network shares) says 0.
  if (listed_id != 0 && opened_id != 0 && listed_id != opened_id) {
    return os_error(ERROR_CANT_RESOLVE_FILENAME);
  }
  return kSuccess;
}

}  // namespace

Expected<Folder, IoError> Folder::open(const PathString& path) {
  Handle folder(::CreateFileW(ApiPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
  if (!folder.is_open()) return unexpected(last_os_error());
  const auto info = attribute_tag_of(folder.get());
  if (!info) return unexpected(info.error());
  if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return unexpected(os_error(ERROR_DIRECTORY));
  }
  return Folder(std::move(folder));
}

Expected<Folder, IoError> Folder::open_child(const PathString& name) const {
  auto child = open_relative(handle_.get(), name);
  if (!child) return unexpected(std::move(child.error()));
  if (auto checked = check_child(handle_.get(), name, child->get()); checked.failed()) {
    return unexpected(std::move(checked).error());
  }
  return Folder(std::move(*child));
}

Expected<InputFile, IoError> Folder::open_file(const PathString& name) const {
  auto file =
      open_regular_file(RelativeEntry(handle_.get(), name), GENERIC_READ, kShareReading, false);
  if (!file) return unexpected(std::move(file.error()));
  return InputFile(std::move(*file));
}

Status<IoError> Folder::list(std::vector<Listed>& entries) const {
  std::vector<std::uint64_t> buffer(kListingBuffer /
                                    sizeof(std::uint64_t));  // aligned for the records
  auto kind = FileIdBothDirectoryRestartInfo;  // from the start, whatever was read before
  for (;;) {
    if (!::GetFileInformationByHandleEx(handle_.get(), kind, buffer.data(),
                                        static_cast<DWORD>(kListingBuffer))) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return kSuccess;
      return last_os_error();
    }
    kind = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const std::wstring_view name = name_of(*item);
      if (name != L"." && name != L"..") {
        // The reparse tag stands where the size of the extended attributes
        // would, for a reparse point.
        entries.push_back({PathString(name), type_of(item->FileAttributes, item->EaSize)});
      }
      if (item->NextEntryOffset == 0) break;
      offset += item->NextEntryOffset;
    }
  }
}

}  // namespace converter::platform
