// Helpers shared by the unit tests: temporary folders, whole-file access and
// a log captured into a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "expected.hpp"
#include "file_system.hpp"
#include "formats/framework.hpp"
#include "log.hpp"
#include "platform/paths.hpp"
#include "platform/replacing_file.hpp"
#include "walk.hpp"

namespace converter::testutil {

// Passes when `status` is success; a failure shows the error's diagnostic form.
template <typename E>
::testing::AssertionResult Succeeded(const Status<E>& status) {
  if (status.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with " << status.error().debug();
}
template <typename T, typename E>
::testing::AssertionResult Succeeded(const Expected<T, E>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with " << result.error().debug();
}

// A fresh, empty folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  platform::PathString native() const { return path_.native(); }
  // `relative` below the folder, in native form.
  platform::PathString native(const std::filesystem::path& relative) const {
    return (path_ / relative).native();
  }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path` (binary), creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The bytes of `path`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The whole file at `path`, read as the tool reads its inputs
// (platform::read_file_into), opened by its path; fails as that does.
Expected<std::string, IoError> read_input(const platform::PathString& path);

// The whole candidate File `file`, read as the tool reads its inputs
// (formats::read_candidate, through the folder it was listed in).
Expected<std::string, IoError> read_input(const formats::Candidate& file);

// The file at `path` as a candidate File, listed in its folder, which is
// opened by path and kept open while the object lives.
class CandidateAt {
 public:
  explicit CandidateAt(const platform::PathString& path, FolderSystem& folders = system_folders());
  const formats::Candidate& operator*() const { return candidate_; }

 private:
  std::unique_ptr<FolderSystem::OpenFolder> folder_;
  formats::Candidate candidate_;
};

// The names in `folder`, sorted.
std::vector<std::string> listing(const std::filesystem::path& folder);

// Begins a ReplacingFile of `final_path` whose temporary file is named as the
// system names its own.
Expected<platform::ReplacingFile, IoError> replacing(const platform::PathString& final_path);

// The system's folders, altered: opening or listing a folder named in
// `failures` fails with the OS error given there (a failed listing has given
// its first entry by then), and a file or entry named there fails the step
// given; with `listed_as_files`, every entry a listing gives is said to be a
// regular file, as a listing made before the entries were swapped for links
// or FIFOs would say. `before_open`, when set, runs before each file is
// opened, with the file's path: the moment between listing and reading.
class AlteredFolders final : public FolderSystem {
 public:
  enum class Step {
    Open,                 // the folder cannot be opened
    List,                 // the folder's listing breaks off
    Type,                 // the entry's type cannot be learnt: listed as Unknown
    OpenFile,             // the file cannot be opened
    ReadAfterFirstBlock,  // the file's first read gives a few bytes, the next fails
    Shorter,              // the file ends before the size it says it has
    Touched,              // the file's time of last change moves while it is read
  };
  struct Failure {
    std::filesystem::path path;
    Step step;
    int code = 0;  // the OS error, for the steps that fail with one
  };
  explicit AlteredFolders(std::vector<Failure> failures, bool listed_as_files = false)
      : failures_(std::move(failures)), listed_as_files_(listed_as_files) {}

  Expected<std::unique_ptr<OpenFolder>, IoError> open(const platform::PathString& path) override;

  void (*before_open)(const std::filesystem::path& file) = nullptr;

 private:
  class Folder;
  class File;
  std::optional<int> failure(const std::filesystem::path& path, Step step) const;
  Expected<std::unique_ptr<OpenFolder>, IoError> wrap(
      const std::filesystem::path& path,
      Expected<std::unique_ptr<OpenFolder>, IoError> opened) const;

  std::vector<Failure> failures_;
  bool listed_as_files_;
};

// Installs the logger with its file in a temporary folder and no copy on
// standard output, for the lifetime of the capture.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  // The messages logged so far, time stamps removed, one per line.
  std::vector<std::string> messages();

 private:
  TempDir folder_;
  std::optional<log::LoggerHandle> handle_;
};

// Points standard output or standard error at `file`, made anew, for the
// object's lifetime, where the platform layer's writes to that stream go.
// Not `writable`: the file is open for reading alone, and every write to the
// stream fails.
class RedirectedStream {
 public:
  enum class Stream { Output, Error };
  RedirectedStream(Stream stream, std::filesystem::path file, bool writable = true);
  ~RedirectedStream();
  RedirectedStream(const RedirectedStream&) = delete;
  RedirectedStream& operator=(const RedirectedStream&) = delete;

  // Everything written to the stream so far.
  std::string text() const;

 private:
  Stream stream_;
  std::filesystem::path file_;
  std::intptr_t saved_;  // the stream's own descriptor or handle, put back at the end
};

#ifdef _WIN32
// Waits for the process whose handle is `process` to end. One that has not
// ended within two minutes, far beyond any test child's time, is ended and
// the wait fails: the test fails with its name instead of hanging.
::testing::AssertionResult process_ended(void* process);
#endif

#ifndef _WIN32
// Sets the soft limit of open descriptors for the object's lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(unsigned long soft);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  std::uint64_t saved_ = 0;  // rlim_t is 64 bits wide in 32-bit builds too
};
#endif

// The system's file system, every call passed on: a test's own file system
// derives from it and changes only the calls it is about.
class SystemFiles : public FileSystem {
 public:
  Expected<std::unique_ptr<NewFile>, IoError> create(const platform::PathString& path) override {
    return system_file_system().create(path);
  }
  Status<IoError> sync_folder(const platform::PathString& folder) override {
    return system_file_system().sync_folder(folder);
  }
  bool exists(const platform::PathString& path) override {
    return system_file_system().exists(path);
  }
  std::optional<std::string> read_earlier(const platform::PathString& path) override {
    return system_file_system().read_earlier(path);
  }
  std::optional<platform::FileIdentity> identity_of(const platform::PathString& path) override {
    return system_file_system().identity_of(path);
  }
  void remove_stale_temporary_files(const platform::PathString& folder) override {
    system_file_system().remove_stale_temporary_files(folder);
  }
};

}  // namespace converter::testutil
