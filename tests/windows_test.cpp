// What only the Windows side of the platform layer has to get right: UTF-16
// names, the system's error texts and codes, links and junctions, access
// rights, files held open by other programs, long paths and the console's
// code page. Where the system at hand cannot set up a case (Wine makes no
// reparse points and has no console without a terminal), the test skips
// itself and says why.
#include "platform/win32.hpp"
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "digest.hpp"
#include "escape.hpp"
#include "folder_links.hpp"
#include "formats/datev_lodas.hpp"
#include "formats/framework.hpp"
#include "formats/run_report.hpp"
#include "io_error.hpp"
#include "log.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/folder.hpp"
#include "platform/os_error.hpp"
#include "platform/replacing_file.hpp"
#include "platform/threads.hpp"
#include "test_support.hpp"
#include "utf8.hpp"
#include "walk.hpp"

namespace converter::platform {
namespace {

namespace fs = std::filesystem;
using testutil::is_reparse_point;
using testutil::process_ended;
using testutil::read_file;
using testutil::read_input;
using testutil::replacing;
using testutil::running_under_wine;
using testutil::Succeeded;
using testutil::TempDir;
using testutil::write_file;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// ---- Helpers -------------------------------------------------------------------

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  void close() {
    if (valid()) ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

// Windows' own text for `code`, asked for here without the platform layer:
// FormatMessageW in the system's language, converted with
// WideCharToMultiByte, the trailing line break cut off.
std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0) return {};
  std::wstring wide(text, length);
  ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
  const int wide_length = static_cast<int>(wide.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string last_error_text() { return platform::last_os_error().message(); }

// Removes the symbolic links a test made before its TempDir goes.
class MadeLinks {
 public:
  MadeLinks() = default;
  ~MadeLinks() {
    for (const fs::path& link : links_) {
      if (!::RemoveDirectoryW(link.c_str())) ::DeleteFileW(link.c_str());
    }
  }
  MadeLinks(const MadeLinks&) = delete;
  MadeLinks& operator=(const MadeLinks&) = delete;
  const fs::path& add(fs::path link) { return links_.emplace_back(std::move(link)); }

 private:
  std::vector<fs::path> links_;
};

// Makes `link` a symbolic link to `target`; returns why not when the system
// cannot (Windows wants developer mode or a privilege for it).
std::optional<std::string> make_symlink(const fs::path& link, const std::wstring& target,
                                        bool folder) {
  const DWORD kind = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !(::GetLastError() == ERROR_INVALID_PARAMETER &&
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), kind))) {
    return "CreateSymbolicLinkW: " + last_error_text();
  }
  if (!is_reparse_point(link)) return "CreateSymbolicLinkW reported success but made no link";
  return std::nullopt;
}

// The walk as (path relative to the root, type) pairs, in walk order.
std::vector<std::pair<std::string, EntryType>> walk(const TempDir& dir) {
  std::vector<std::pair<std::string, EntryType>> entries;
  DirWalker walker(dir.native());
  DirEntry entry;
  while (walker.next(entry)) {
    entries.emplace_back(fs::path(entry.path).lexically_relative(dir.path()).generic_string(),
                         entry.type);
  }
  return entries;
}

bool contains(const std::vector<std::pair<std::string, EntryType>>& entries,
              const std::pair<std::string, EntryType>& wanted) {
  return std::find(entries.begin(), entries.end(), wanted) != entries.end();
}

// Points a standard handle at a new file for the object's lifetime; the
// platform layer asks for the handle at every write, so it writes there.
class StdCapture {
 public:
  StdCapture(DWORD which, fs::path file)
      : which_(which),
        previous_(::GetStdHandle(which)),
        file_path_(std::move(file)),
        file_(::CreateFileW(file_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!file_.valid()) throw std::runtime_error("cannot create " + file_path_.string());
    ::SetStdHandle(which_, file_.get());
  }
  ~StdCapture() { ::SetStdHandle(which_, previous_); }
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;

  // Everything written so far.
  std::string text() const { return read_file(file_path_); }

 private:
  DWORD which_;
  HANDLE previous_;
  fs::path file_path_;
  OwnedHandle file_;
};

// ---- Names -----------------------------------------------------------------------

TEST(WindowsNamesTest, Utf16NamesConvertToUtf8AndBack) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {L"Lohn M\u00E4rz.txt", "Lohn M\xC3\xA4rz.txt"},
      {L"\U0001F600.txt", "\xF0\x9F\x98\x80.txt"},  // a surrogate pair
      {L"a\xD800"
       L"b.txt",
       "a" + std::string(kReplacement) + "b.txt"},    // lone high surrogate
      {L"a\xDC00", "a" + std::string(kReplacement)},  // lone low surrogate
      {L"\xDC00\xD800", std::string(kReplacement) + std::string(kReplacement)},  // reversed pair
      {L"x\xD800", "x" + std::string(kReplacement)},  // high surrogate at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_to_utf8_lossy(c.wide), c.utf8) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(path_from_utf8("Lohn M\xC3\xA4rz.txt"), L"Lohn M\u00E4rz.txt");
  EXPECT_EQ(path_from_utf8("\xF0\x9F\x98\x80"), L"\U0001F600");
  EXPECT_EQ(path_from_utf8("M\xE4rz"), L"M\xFFFDrz");  // a cp1252 byte is no UTF-8
  EXPECT_EQ(path_join(L".", L"Mandant 4711"), L".\\Mandant 4711");
}

TEST(WindowsNamesTest, UmlautNameIsFoundReadLoggedAndWritten) {
  // A file whose merged form is the file itself with the mark naming it.
  const std::string lodas =
      "[Allgemein]\r\nZiel=LODAS\r\nBeraterNr=1234567\r\nMandantenNr=00042\r\n\r\n"
      "[Satzbeschreibung]\r\n10;u_lod_bwd_buchung_standard;pnr#bwd;\r\n"
      "[Bewegungsdaten]\r\n10;1001;\r\n10;1002;\r\n";
  TempDir dir;
  write_file(dir.path() / L"Eingang" / L"Mandant M\u00FCller" / L"Lohn M\u00E4rz.txt", lodas);
  const PathString output = dir.native(L"Ausgabe M\u00E4rz");
  ASSERT_TRUE(Succeeded(ensure_folder(output)));

  testutil::LogCapture log;
  formats::datev_lodas::DatevLodas converter;
  formats::RunReport report;
  (void)formats::read_files(converter, report, dir.native(L"Eingang"));  // succeeds by contract
  ASSERT_TRUE(Succeeded(converter.write_files_to(output)));

  EXPECT_EQ(
      log.messages(),
      (std::vector<std::string>{
          "#### Reading files:",
          "Reading file Lohn M\xC3\xA4rz.txt",
          "    Found 2 entries",
          "Reading files finished; read a total of 1 files",
          "#### Statistics:",
          "Found a total of 2 entries",
          "Found a total of 1 groups",
          "    Group Beraternummer: 1234567; Mandantennummer: 00042: found a total of 2 entries",
          "#### Writing files:",
          "Writing to file Zusammenfassung_1234567_00042.txt",
          "    Wrote 2 entries",
      }));
  const std::string path =
      platform::path_to_utf8_lossy(dir.native(L"Eingang\\Mandant M\u00FCller\\Lohn M\u00E4rz.txt"));
  // The names in the mark in cp1252, as Notepad shows a file of this
  // group's encoding.
  std::string merged = lodas;
  merged.insert(merged.find("[Satzbeschreibung]"),
                "* Merged by the Olvex DATEV LODAS converter from 1 file:\r\n*     " +
                    utf8::to_cp1252_lossy(path) + " (2 records, digest " +
                    digest_text(xxh64(lodas)) + ")\r\n");
  EXPECT_EQ(read_file(fs::path(output) / "Zusammenfassung_1234567_00042.txt"), merged);
}

TEST(WindowsNamesTest, NameWithAnUnpairedSurrogateIsListedReadAndShownWithReplacement) {
  TempDir dir;
  const std::wstring name = L"Lohn \xD800.txt";
  {
    const OwnedHandle file(::CreateFileW(dir.native(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      GTEST_SKIP() << "the file system takes no name with an unpaired surrogate ("
                   << last_error_text() << "; Wine keeps names as UTF-8 on the Unix side)";
    }
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), "x", 1, &written, nullptr));
  }
  DirWalker walker(dir.native());
  DirEntry entry;
  std::optional<DirEntry> found;
  while (walker.next(entry)) {
    if (entry.type == EntryType::File) found = entry;
  }
  ASSERT_TRUE(found.has_value());
  if (found->name != name) {
    GTEST_SKIP() << "the file system stored the name changed, as "
                 << testing::PrintToString(path_to_utf8_lossy(found->name));
  }
  EXPECT_EQ(path_to_utf8_lossy(found->name), "Lohn " + std::string(kReplacement) + ".txt");
  const auto read = read_input(found->path);
  ASSERT_TRUE(Succeeded(read));
  EXPECT_EQ(*read, "x");
}

// ---- Errors ------------------------------------------------------------------------

TEST(WindowsErrorsTest, SystemTextsComeFromFormatMessageWithTheCode) {
  // Not found, path not found, access denied, sharing violation, file
  // exists, disk full, invalid name, directory name invalid.
  for (const DWORD code : {2u, 3u, 5u, 32u, 80u, 112u, 123u, 267u}) {
    const int value = static_cast<int>(code);
    const std::string text = os_error_text(value);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '\r') << code;
    EXPECT_EQ(text, system_text(code)) << code;
    EXPECT_EQ(platform::os_error(value).message(),
              text + " (os error " + std::to_string(code) + ")");
  }
}

TEST(WindowsErrorsTest, KindsFollowTheWindowsCodes) {
  const std::vector<std::pair<int, IoErrorKind>> cases = {
      {2, IoErrorKind::NotFound},
      {3, IoErrorKind::NotFound},
      {15, IoErrorKind::NotFound},
      {53, IoErrorKind::NotFound},
      {5, IoErrorKind::PermissionDenied},
      {32, IoErrorKind::ResourceBusy},
      {33, IoErrorKind::ResourceBusy},
      {170, IoErrorKind::ResourceBusy},
      {80, IoErrorKind::AlreadyExists},
      {183, IoErrorKind::AlreadyExists},
      {112, IoErrorKind::StorageFull},
      {39, IoErrorKind::StorageFull},
      {1295, IoErrorKind::FilesystemQuotaExceeded},
      {267, IoErrorKind::NotADirectory},
      {336, IoErrorKind::IsADirectory},
      {145, IoErrorKind::DirectoryNotEmpty},
      {19, IoErrorKind::ReadOnlyFilesystem},
      {17, IoErrorKind::CrossesDevices},
      {123, IoErrorKind::InvalidFilename},
      {161, IoErrorKind::InvalidFilename},
      {206, IoErrorKind::InvalidFilename},
      {109, IoErrorKind::BrokenPipe},
      {232, IoErrorKind::BrokenPipe},
      {87, IoErrorKind::InvalidInput},
      {8, IoErrorKind::OutOfMemory},
      {14, IoErrorKind::OutOfMemory},
      {1460, IoErrorKind::TimedOut},
      {223, IoErrorKind::FileTooLarge},
      {1921, IoErrorKind::FilesystemLoop},
      {120, IoErrorKind::Unsupported},
      {50, IoErrorKind::Unsupported},
      {995, IoErrorKind::Interrupted},
      {1, IoErrorKind::Uncategorized},
  };
  for (const auto& [code, kind] : cases) {
    EXPECT_EQ(kind_name(os_error_kind(code)), kind_name(kind)) << "code " << code;
  }
}

TEST(WindowsErrorsTest, FailedCallsReportTheWindowsCode) {
  TempDir dir;
  const auto missing = read_input(dir.native("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), os_error_text(2) + " (os error 2)");

  // A folder cannot be opened as a file: access denied, code 5.
  const auto folder = read_input(dir.native());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().debug(), "Os { code: 5, kind: PermissionDenied, message: " +
                                        quote_debug(os_error_text(5)) + " }");
}

TEST(WindowsErrorsTest, DevicesAreNeverReadAsFiles) {
  // A device has no end: a read would wait for ever, or, for NUL, read as empty.
  const auto device = read_input(L"\\\\.\\NUL");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().debug(), not_a_regular_file().debug());
}

// ---- Files held by other programs ------------------------------------------------------

TEST(WindowsLogTest, LogFileHeldOpenByAnotherProgramIsTakenForAnotherRun) {
  // Windows cannot tell another run from any other program holding log.txt
  // open: the run's lock is its open of the file, writing and sharing
  // reading alone, and either hold refuses it the same way.
  struct Case {
    const char* holder;
    DWORD access;
    DWORD share;
  };
  const Case cases[] = {
      {"another run", GENERIC_WRITE, FILE_SHARE_READ},
      {"a program that keeps the file open for writing", GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"a program that reads it without letting it be written", GENERIC_READ, FILE_SHARE_READ},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const PathString log_path = path_join(dir.native(), L"log.txt");
    write_file(fs::path(log_path), "log of an earlier run\n");
    OwnedHandle holder(::CreateFileW(log_path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid()) << c.holder << ": " << last_error_text();

    StdCapture errors(STD_ERROR_HANDLE, dir.path() / "stderr.txt");
    log::Settings settings;
    settings.folder = dir.native();
    settings.copy_to_stdout = false;
    {
      auto logger = log::start(settings);
      ASSERT_FALSE(logger.has_value()) << c.holder;
      EXPECT_TRUE(logger.error().another_run) << c.holder;
      EXPECT_EQ(logger.error().message,
                "Another run of the tool is working in this folder, or another program holds "
                "log.txt open; start again when that run has finished or log.txt is closed.")
          << c.holder;
    }
    EXPECT_EQ(errors.text(), "") << c.holder;
    holder.close();
    EXPECT_EQ(read_file(fs::path(log_path)), "log of an earlier run\n") << c.holder;

    auto logger = log::start(settings);  // once the holder has let go
    ASSERT_TRUE(logger.has_value()) << c.holder;
    log::log(log::Level::Info, "test", "next run");
    logger->flush();
    EXPECT_TRUE(std::regex_match(read_file(fs::path(log_path)),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} next run\n)")))
        << c.holder;
  }
}

TEST(WindowsLogTest, LogFileThisRunMayNotWriteIsLockedForReading) {
  // Another clerk's log.txt, which this one may not write (read-only here):
  // the run leaves it as it is and keeps other runs out all the same.
  TempDir dir;
  const PathString log_path = path_join(dir.native(), L"log.txt");
  write_file(fs::path(log_path), "log of the other clerk's run\n");
  ASSERT_TRUE(::SetFileAttributesW(log_path.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    OwnedHandle probe(::CreateFileW(log_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe.valid()) {
      probe.close();
      ::SetFileAttributesW(log_path.c_str(), FILE_ATTRIBUTE_NORMAL);
      GTEST_SKIP() << "a read-only file can be opened for writing here (Wine run as root asks "
                      "no permission; ReadLockTest shows the lock itself)";
    }
  }
  log::Settings settings;
  settings.folder = dir.native();
  settings.copy_to_stdout = false;
  settings.say_file_failures = false;
  {
    auto logger = log::start(settings);
    ASSERT_TRUE(logger.has_value()) << logger.error().message;
    EXPECT_TRUE(logger->file_failure().has_value());
    EXPECT_TRUE(logger->holds_lock());
    const auto other = ReadLock::take(log_path);
    ASSERT_FALSE(other.has_value());
    EXPECT_TRUE(is_held_elsewhere(other.error())) << other.error().debug();
  }
  ::SetFileAttributesW(log_path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_file(fs::path(log_path)), "log of the other clerk's run\n");
}

TEST(WindowsFilesTest, InputHeldOpenForWritingOrDeletingFailsWithTheSharingViolation) {
  // An export not yet finished, a program that keeps its file open, .NET's
  // default share mode: the input is refused, never read half-written. A
  // program that only reads the file stands in nobody's way.
  struct Case {
    const char* holder;
    DWORD access;
    DWORD share;
    bool read;  // or refused with the sharing violation
  };
  const Case cases[] = {
      {"a writer sharing reading", GENERIC_WRITE, FILE_SHARE_READ, false},
      {"a writer sharing everything", GENERIC_WRITE, kShareAll, false},
      {"a program about to delete or rename it", DELETE, kShareAll, false},
      {"a reader sharing reading", GENERIC_READ, FILE_SHARE_READ, true},
      {"a reader sharing everything", GENERIC_READ, kShareAll, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.path() / "lohn.txt", "10;101;1;16");
    const OwnedHandle holder(::CreateFileW(dir.native("lohn.txt").c_str(), c.access, c.share,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid()) << c.holder << ": " << last_error_text();
    // Both ways a file is opened: by its path, and through the folder it was listed in.
    auto folder = Folder::open(dir.native());
    ASSERT_TRUE(folder.has_value()) << c.holder;
    const auto through_folder = folder->open_file(L"lohn.txt");
    const auto by_path = read_input(dir.native("lohn.txt"));
    if (c.read) {
      EXPECT_TRUE(through_folder.has_value()) << c.holder;
      ASSERT_TRUE(by_path.has_value()) << c.holder;
      EXPECT_EQ(*by_path, "10;101;1;16") << c.holder;
      continue;
    }
    ASSERT_FALSE(through_folder.has_value()) << c.holder;
    EXPECT_EQ(through_folder.error().os_code(), static_cast<int>(ERROR_SHARING_VIOLATION))
        << c.holder << ": " << through_folder.error().debug();
    ASSERT_FALSE(by_path.has_value()) << c.holder;
    EXPECT_EQ(by_path.error().os_code(), static_cast<int>(ERROR_SHARING_VIOLATION))
        << c.holder << ": " << by_path.error().debug();
  }
}

// ---- Reparse points that are no links ---------------------------------------------------
// Cloud files (OneDrive and the like) and deduplicated files are reparse
// points that are the files they look like. Wine cannot make them: the
// platform layer is told so for the handles of one name instead
// (set_attribute_tag_filter).

constexpr DWORD kCloudTag = 0x9000601AU;    // IO_REPARSE_TAG_CLOUD_6
constexpr DWORD kDedupTag = 0x80000013U;    // IO_REPARSE_TAG_DEDUP
constexpr DWORD kSymlinkTag = 0xA000000CU;  // IO_REPARSE_TAG_SYMLINK

// The last component of the handles shown as reparse points, and their tag.
std::wstring g_reparse_name;
DWORD g_reparse_tag = 0;

// Shows every handle of g_reparse_name as a reparse point of g_reparse_tag.
class ShownAsReparsePoint {
 public:
  ShownAsReparsePoint(const std::wstring& name, DWORD tag) {
    g_reparse_name = L"\\" + name;
    g_reparse_tag = tag;
    set_attribute_tag_filter([](HANDLE file, FILE_ATTRIBUTE_TAG_INFO& info) {
      std::wstring path(32768, L'\0');
      const DWORD length =
          ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
      path.resize(length < path.size() ? length : 0);
      if (path.size() < g_reparse_name.size() ||
          _wcsicmp(path.c_str() + path.size() - g_reparse_name.size(), g_reparse_name.c_str()) !=
              0) {
        return;
      }
      info.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      info.ReparseTag = g_reparse_tag;
    });
  }
  ~ShownAsReparsePoint() { set_attribute_tag_filter(nullptr); }
  ShownAsReparsePoint(const ShownAsReparsePoint&) = delete;
  ShownAsReparsePoint& operator=(const ShownAsReparsePoint&) = delete;
};

TEST(WindowsReparseTest, LogFileThatIsACloudOrDeduplicatedFileIsWrittenAsTheFileItIs) {
  struct Case {
    const char* kind;
    DWORD tag;
    bool written;  // or refused as a link, with the facility's complaint on standard error
  };
  const Case cases[] = {
      {"cloud file", kCloudTag, true},
      {"deduplicated file", kDedupTag, true},
      {"symbolic link", kSymlinkTag, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const PathString log_path = path_join(dir.native(), L"log.txt");
    write_file(fs::path(log_path), "lines of an earlier run\n");
    StdCapture errors(STD_ERROR_HANDLE, dir.path() / "stderr.txt");
    {
      const ShownAsReparsePoint shown(L"log.txt", c.tag);
      log::Settings settings;
      settings.folder = dir.native();
      settings.copy_to_stdout = false;
      auto logger = log::start(settings);
      ASSERT_TRUE(logger.has_value()) << c.kind;
      log::log(log::Level::Info, "test", "new run");
    }
    const std::string written = read_file(fs::path(log_path));
    if (c.written) {
      EXPECT_TRUE(
          std::regex_match(written, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} new run\n)")))
          << c.kind << ": " << testing::PrintToString(written);
      EXPECT_EQ(errors.text(), "") << c.kind;
    } else {
      EXPECT_EQ(written, "lines of an earlier run\n") << c.kind;
      EXPECT_EQ(errors.text(), "Log facility: cannot open the log file " +
                                   path_to_utf8_lossy(log_path) + ": not a regular file\n")
          << c.kind;
    }
  }
}

// Windows refuses with a sharing violation or access denied, Wine with the latter.
bool refused_as_locked(const IoError& error) {
  return error.os_code() == static_cast<int>(ERROR_SHARING_VIOLATION) ||
         error.os_code() == static_cast<int>(ERROR_ACCESS_DENIED);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(WindowsReplaceTest, FinalFileOpenWithoutSharingFailsAtCreate) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  {
    const OwnedHandle holder(::CreateFileW(dir.native("out.txt").c_str(), GENERIC_READ, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder.valid()) << last_error_text();
    auto file = replacing(dir.native("out.txt"));
    ASSERT_FALSE(file.has_value());
    EXPECT_TRUE(refused_as_locked(file.error())) << file.error().debug();
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");
}

// Writes `content` to `file` and takes it through finish() and sync(), to
// where only replace() is left.
Status<IoError> write_and_sync(ReplacingFile& file, std::string_view content) {
  if (auto status = file.write_all(content); status.failed()) return status;
  if (auto status = file.finish(); status.failed()) return status;
  return file.sync();
}

// Replaces the file at `path` by a new one of `content` through a
// ReplacingFile, every step asserted.
void replace_with(const fs::path& path, std::string_view content) {
  auto file = replacing(path.native());
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(Succeeded(write_and_sync(*file, content)));
  ASSERT_TRUE(Succeeded(file->replace()));
}

// Holds `path` open without sharing it, as a spreadsheet holds an open
// file, until release() or the end of the object.
class Holder {
 public:
  explicit Holder(const fs::path& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  bool valid() const { return handle_.valid(); }
  void release() { handle_.close(); }

 private:
  OwnedHandle handle_;
};

TEST(WindowsReplaceTest, ReplaceFailsWhenTheFinalFileStaysHeld) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  auto file = replacing(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(write_and_sync(*file, "new content")));
  {
    const Holder holder(dir.path() / "out.txt");
    ASSERT_TRUE(holder.valid()) << last_error_text();
    const Status<IoError> error = file->replace();  // after about two seconds of waiting
    ASSERT_TRUE(error.failed());
    EXPECT_TRUE(refused_as_locked(error.error())) << error.error().debug();
  }
  EXPECT_EQ(names_in(dir.path()),
            std::vector<std::string>{"out.txt"});  // the temporary file is gone
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");
}

TEST(WindowsReplaceTest, ReplaceWaitsForAHoldThatPasses) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  auto file = replacing(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(write_and_sync(*file, "new content")));
  // A virus scanner looking at the old file for a moment.
  Holder holder(dir.path() / "out.txt");
  ASSERT_TRUE(holder.valid()) << last_error_text();
  Thread scanner([&holder] {
    ::Sleep(300);
    holder.release();
  });
  const Status<IoError> outcome = file->replace();
  scanner.join();
  ASSERT_TRUE(Succeeded(outcome));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "new content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(WindowsReplaceTest, ReadOnlyFinalFileFailsAtCreate) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  ASSERT_TRUE(::SetFileAttributesW(dir.native("out.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  auto file = replacing(dir.native("out.txt"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().os_code(), static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");
  ::SetFileAttributesW(dir.native("out.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The access list of `path` in the system's text form.
std::string access_list(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "<cannot read>";
  }
  LPWSTR text = nullptr;
  std::string out = "<cannot show>";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    out = fs::path(text).string();
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return out;
}

TEST(WindowsReplaceTest, NewFileKeepsTheOldFilesAttributesAndAccessRights) {
  TempDir dir;
  write_file(dir.path() / "out.txt", "old content");
  const fs::path old_file = dir.path() / "out.txt";
  // Shared with everyone, protected from the folder's rights, and hidden.
  PSECURITY_DESCRIPTOR shared = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)(A;;FA;;;SY)", SDDL_REVISION_1, &shared, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(shared, &present, &list, &defaulted));
  const DWORD set =
      ::SetNamedSecurityInfoW(const_cast<LPWSTR>(old_file.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, list, nullptr);
  ::LocalFree(shared);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << os_error_text(static_cast<int>(set));
  ASSERT_TRUE(::SetFileAttributesW(old_file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string old_rights = access_list(old_file);

  ASSERT_NO_FATAL_FAILURE(replace_with(old_file, "new content"));
  EXPECT_EQ(read_file(old_file), "new content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
  const DWORD attributes = ::GetFileAttributesW(old_file.c_str());
  const std::string new_rights = access_list(old_file);
  if (running_under_wine()) {
    GTEST_SKIP() << "under Wine the file is moved in place, not replaced with ReplaceFileW, "
                    "which there keeps neither attributes nor access lists (access "
                 << old_rights << " became " << new_rights << ")";
  }
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(new_rights, old_rights);
}

TEST(WindowsReparseTest, MergedFileThatIsACloudFileIsReplacedAsTheFileItIs) {
  // A read-only cloud file refuses its replacement like any read-only file;
  // a writable one is replaced keeping its attributes and access rights.
  {
    TempDir dir;
    write_file(dir.path() / "out.txt", "old content");
    ASSERT_TRUE(::SetFileAttributesW(dir.native("out.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    const ShownAsReparsePoint shown(L"out.txt", kCloudTag);
    auto file = replacing(dir.native("out.txt"));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().os_code(), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "old content");
    ::SetFileAttributesW(dir.native("out.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  TempDir dir;
  const fs::path old_file = dir.path() / "out.txt";
  write_file(old_file, "old content");
  ASSERT_TRUE(::SetFileAttributesW(old_file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::string old_rights = access_list(old_file);
  {
    const ShownAsReparsePoint shown(L"out.txt", kCloudTag);
    ASSERT_NO_FATAL_FAILURE(replace_with(old_file, "new content"));
  }
  EXPECT_EQ(read_file(old_file), "new content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
  if (running_under_wine()) {
    GTEST_SKIP() << "under Wine the file is moved in place, not replaced with ReplaceFileW, "
                    "which there keeps neither attributes nor access lists";
  }
  EXPECT_NE(::GetFileAttributesW(old_file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(access_list(old_file), old_rights);
}

// The child's part of KilledProcessLeavesNoTemporaryFile: in the folder the
// parent names, one file finished and waiting and one half written, then
// the end that Task Manager gives. Runs only when started by that test.
TEST(WindowsReplaceChild, DISABLED_WriteThenEnd) {
  wchar_t folder[MAX_PATH];
  if (::GetEnvironmentVariableW(L"CONVERTER_KILL_FOLDER", folder, MAX_PATH) == 0) return;
  auto a = replacing(path_join(folder, L"a.txt"));
  auto b = replacing(path_join(folder, L"b.txt"));
  if (a && b && a->write_all("new a").ok() && a->finish().ok() && b->write_all("half").ok()) {
    ::TerminateProcess(::GetCurrentProcess(), 9);
  }
  ::ExitProcess(1);
}

TEST(WindowsReplaceTest, KilledProcessLeavesNoTemporaryFile) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "old a");
  std::wstring program(MAX_PATH, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  std::wstring command = L"\"" + program +
                         L"\" --gtest_filter=WindowsReplaceChild.DISABLED_WriteThenEnd "
                         L"--gtest_also_run_disabled_tests";
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const OwnedHandle nul(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = nul.get();
  startup.hStdError = nul.get();
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::SetEnvironmentVariableW(L"CONVERTER_KILL_FOLDER", dir.native().c_str()));
  const BOOL started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &child);
  ::SetEnvironmentVariableW(L"CONVERTER_KILL_FOLDER", nullptr);
  ASSERT_TRUE(started) << last_error_text();
  const ::testing::AssertionResult ended = process_ended(child.hProcess);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(child.hProcess, &exit_code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_TRUE(ended);
  ASSERT_EQ(exit_code, 9u) << "the child failed before it was ended";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "old a");
}

// ---- Long paths ------------------------------------------------------------------------

TEST(WindowsPathsTest, PathsBeyondMaxPathAreWalkedReadAndWritten) {
  TempDir dir;
  PathString deep = dir.native();
  for (int level = 0; level < 6; ++level) {
    deep = path_join(deep, PathString(60, static_cast<wchar_t>(L'a' + level)));
  }
  ASSERT_GT(deep.size(), std::size_t{MAX_PATH});
  ASSERT_TRUE(Succeeded(ensure_folder(deep)));

  const PathString file_path = path_join(deep, L"Lohn M\u00E4rz.txt");
  auto file = replacing(file_path);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(Succeeded(write_and_sync(*file, "content")));
  ASSERT_TRUE(Succeeded(file->replace()));
  EXPECT_TRUE(path_exists(file_path));

  DirWalker walker(dir.native());
  DirEntry entry;
  std::optional<DirEntry> found;
  while (walker.next(entry)) {
    if (entry.type == EntryType::File) found = entry;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, file_path);
  const auto read = read_input(found->path);
  ASSERT_TRUE(Succeeded(read));
  EXPECT_EQ(*read, "content");

  // std::filesystem would not reach below MAX_PATH without the long form.
  std::error_code ignored;
  fs::remove_all(L"\\\\?\\" + fs::absolute(dir.path() / PathString(60, L'a')).native(), ignored);
}

// ---- Links and access rights --------------------------------------------------------------
// The Windows forms of the POSIX tests of the same names in platform_test.cpp.

TEST(DirWalkerTest, LinksAreReportedAndNeverEntered) {
  // Junctions and symbolic links, to files and to folders, one above the
  // other: each is listed as a link and nothing behind it is walked.
  struct Case {
    const char* kind;
    // Makes the links below the folder; returns why not where the system
    // cannot.
    std::optional<std::string> (*make)(const fs::path& dir, testutil::FolderLinks& junctions,
                                       MadeLinks& symbolic);
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"junctions",
       [](const fs::path& dir, testutil::FolderLinks& junctions, MadeLinks&) {
         if (auto problem = junctions.make(dir / "folder-link", dir / "real")) return problem;
         return junctions.make(dir / "real" / "loop", dir);
       },
       {"folder-link", "real/loop"}},
      {"symbolic links",
       [](const fs::path& dir, testutil::FolderLinks&, MadeLinks& symbolic) {
         if (auto problem =
                 make_symlink(symbolic.add(dir / "file-link.txt"), L"real\\inside.txt", false)) {
           return problem;
         }
         return make_symlink(symbolic.add(dir / "folder-link"), L"real", true);
       },
       {"file-link.txt", "folder-link"}},
  };
  std::vector<std::string> not_made;
  for (const Case& c : cases) {
    TempDir dir;
    testutil::FolderLinks junctions;
    MadeLinks symbolic;
    write_file(dir.path() / "real" / "inside.txt", "");
    if (const auto problem = c.make(dir.path(), junctions, symbolic)) {
      not_made.push_back(std::string(c.kind) + ": " + *problem);
      continue;
    }
    const auto entries = walk(dir);
    for (const std::string& link : c.links) {
      EXPECT_TRUE(contains(entries, {link, EntryType::Link})) << c.kind << ": " << link;
    }
    EXPECT_EQ(entries.size(), 5u) << c.kind;  // root, real, real/inside.txt and the two links
  }
  if (not_made.size() == std::size(cases)) {
    GTEST_SKIP() << "cannot make links here (" << testing::PrintToString(not_made)
                 << "; symbolic links want developer mode or the symbolic-link privilege, Wine 8 "
                    "pretends to make them)";
  }
  for (const std::string& reason : not_made) std::cout << "not tried: " << reason << "\n";
}

TEST(ReplacingFileTest, LinkAtTheFinalNameIsReplacedNotWrittenThrough) {
  TempDir dir;
  write_file(dir.path() / "target.txt", "must stay");
  if (const auto problem = make_symlink(dir.path() / "out.txt", L"target.txt", false)) {
    GTEST_SKIP() << "cannot create a symbolic link here (" << *problem
                 << "; Windows wants developer mode or the symbolic-link privilege, Wine 8 "
                    "pretends to make one)";
  }
  auto file = replacing(dir.native("out.txt"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(Succeeded(write_and_sync(*file, "merged")));
  ASSERT_TRUE(Succeeded(file->replace()));
  EXPECT_FALSE(is_reparse_point(dir.path() / "out.txt"));
  EXPECT_EQ(read_file(dir.path() / "out.txt"), "merged");
  EXPECT_EQ(read_file(dir.path() / "target.txt"), "must stay");
}

// Gives a folder an empty, protected access list (nobody may list it) for
// the object's lifetime, and its own list back afterwards.
class FolderLockedAway {
 public:
  explicit FolderLockedAway(const fs::path& folder) : path_(folder.native()) {
    PACL original = nullptr;
    DWORD status = ::GetNamedSecurityInfoW(path_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &original, nullptr, &descriptor_);
    if (status != ERROR_SUCCESS) {
      problem_ = "GetNamedSecurityInfoW: " + os_error_text(static_cast<int>(status));
      return;
    }
    original_ = original;
    ::InitializeAcl(&empty_, sizeof empty_, ACL_REVISION);
    status =
        ::SetNamedSecurityInfoW(path_.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &empty_, nullptr);
    if (status != ERROR_SUCCESS) {
      problem_ = "SetNamedSecurityInfoW: " + os_error_text(static_cast<int>(status));
      return;
    }
    locked_ = true;
  }
  ~FolderLockedAway() {
    if (locked_) {
      ::SetNamedSecurityInfoW(path_.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, original_, nullptr);
    }
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  FolderLockedAway(const FolderLockedAway&) = delete;
  FolderLockedAway& operator=(const FolderLockedAway&) = delete;

  const std::optional<std::string>& problem() const { return problem_; }

 private:
  std::wstring path_;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PACL original_ = nullptr;
  ACL empty_{};
  bool locked_ = false;
  std::optional<std::string> problem_;
};

TEST(DirWalkerTest, UnreadableFolderIsReportedAndNotWalked) {
  TempDir dir;
  write_file(dir.path() / "closed" / "hidden.txt", "");
  write_file(dir.path() / "open.txt", "");
  std::vector<std::pair<std::string, EntryType>> entries;
  {
    const FolderLockedAway lock(dir.path() / "closed");
    if (lock.problem())
      GTEST_SKIP() << "cannot change the folder's access list (" << *lock.problem() << ")";
    WIN32_FIND_DATAW data;
    const HANDLE probe = ::FindFirstFileW((dir.path() / "closed" / "*").c_str(), &data);
    if (probe != INVALID_HANDLE_VALUE) {
      ::FindClose(probe);
      GTEST_SKIP() << "the folder can still be listed: the file system does not enforce access "
                      "lists (Wine keeps them but never checks them)";
    }
    entries = walk(dir);
  }
  for (const auto& e : entries) EXPECT_NE(e.first, "closed/hidden.txt");
  EXPECT_EQ(entries.size(), 3u);  // root, closed (reported with its error), open.txt
}

// ---- Console ------------------------------------------------------------------------------

TEST(WindowsConsoleTest, LinesReachRedirectedOutputAsTheSameUtf8Bytes) {
  TempDir dir;
  const std::string line = "2023-11-03 07:05:09 Reading file Lohn M\xC3\xA4rz.txt\n";
  StdCapture output(STD_OUTPUT_HANDLE, dir.path() / "stdout.txt");
  {
    const ConsoleUtf8Guard console;
    ASSERT_TRUE(Succeeded(write_stdout(line)));
  }
  EXPECT_EQ(output.text(), line);
}

TEST(WindowsConsoleTest, ConsoleShowsUtf8DuringTheRunAndItsOwnCodePageAfter) {
  const OwnedHandle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
  DWORD mode = 0;
  if (!console.valid() || !::GetConsoleMode(console.get(), &mode)) {
    GTEST_SKIP() << "this process has no console (Wine gives one only to programs started on a "
                    "terminal, and ctest runs them without)";
  }
  const UINT original = ::GetConsoleOutputCP();
  ASSERT_TRUE(::SetConsoleOutputCP(850));
  {
    // Standard output and error on the console: switched, and switched back.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, console.get());
    {
      const ConsoleUtf8Guard guard;
      EXPECT_EQ(::GetConsoleOutputCP(), UINT{CP_UTF8});
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    EXPECT_EQ(::GetConsoleOutputCP(), 850u);
  }
  {
    // Both redirected to files: the console is left alone.
    TempDir dir;
    StdCapture out(STD_OUTPUT_HANDLE, dir.path() / "stdout.txt");
    StdCapture err(STD_ERROR_HANDLE, dir.path() / "stderr.txt");
    const ConsoleUtf8Guard guard;
    EXPECT_EQ(::GetConsoleOutputCP(), 850u);
  }
  ::SetConsoleOutputCP(original);
}

}  // namespace
}  // namespace converter::platform
