/*
 * Gives the unit tests real files to work on and faults to run into. TempDir, LogCapture,
 * RedirectedStream and DescriptorLimit change something on construction and undo it on
 * destruction, so the scope of the object is the extent of the change. AlteredFolders stands in
 * front of the system's folders: open() and open_child() both go through wrap(), which keeps child
 * folders under its control as well. Folder looks up each operation in the owner's failure list by
 * path and step, and hands faults that occur during reading on to File.
 */
#include "test_support.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "temporary_files.hpp"

namespace converter::testutil {

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("converter-test-" + std::to_string(random()));
    // create_directory returns false when the folder already exists, so true means that this
    // object made it and it starts out empty. A taken name leads to another random number; other
    // errors are thrown at once.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overloads keep file system errors from being thrown out of the destructor.
  std::error_code ignored;
  // Folders a test made unreadable must be made readable again to go.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (ignored) break;
    // is_directory follows links, and so does permissions: without the link check, a link to a
    // folder elsewhere would have that folder's permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // The iterator yields a folder before it descends into it, so the rights added here are in
      // place when the next increment opens it.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and the write does nothing, so this check
  // also reports a path that cannot be opened.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

namespace {

// The callers read into `target` within the argument list, so the bytes are there before this body
// runs. `target` comes by reference, which makes the order of the two arguments irrelevant.
Expected<std::string, IoError> bytes_read(platform::StringTarget& target,
                                          const Expected<std::size_t, IoError>& size) {
  if (!size) return unexpected(size.error());
  return target.take(*size);
}

}  // namespace

Expected<std::string, IoError> read_input(const platform::PathString& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return unexpected(std::move(file.error()));
  platform::StringTarget target;
  return bytes_read(target, platform::read_file_into(*file, target));
}

Expected<std::string, IoError> read_input(const formats::Candidate& file) {
  platform::StringTarget target;
  return bytes_read(target, formats::read_candidate(file, target));
}

CandidateAt::CandidateAt(const platform::PathString& path, FolderSystem& folders) {
  const std::filesystem::path full(path);
  auto opened = folders.open(full.parent_path().native());
  if (!opened) throw std::runtime_error("cannot open the folder of " + full.string());
  // The folder must be in its member before candidate_ is filled, because the candidate keeps only
  // a raw pointer to it. That pointer is valid as long as folder_ owns the folder.
  folder_ = std::move(*opened);
  candidate_ = {formats::CandidateKind::File,
                path,
                platform::path_to_utf8_lossy(full.filename().native()),
                std::nullopt,
                {},
                folder_.get(),
                full.filename().native()};
}

std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a directory iterator yields entries is unspecified; sorting makes listings
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

Expected<platform::ReplacingFile, IoError> replacing(const platform::PathString& final_path) {
  return platform::ReplacingFile::create(final_path, next_temporary_file_name);
}

// Passes calls on to the real file and distorts the one aspect that `step` names. The code matters
// only for ReadAfterFirstBlock.
class AlteredFolders::File final : public platform::ReadSource {
 public:
  File(std::unique_ptr<platform::ReadSource> file, Step step, int code)
      : file_(std::move(file)), step_(step), code_(code) {}

  Expected<platform::FileStamp, IoError> stamp() override {
    auto stamp = file_->stamp();
    if (!stamp) return stamp;
    // Only the claimed size grows: a file of 20 bytes says 30, and its reads still end after 20.
    if (step_ == Step::Shorter) stamp->size += 10;
    // The first stamp is the true one and later ones are moved by 1, so a reader that compares
    // stamps from before and after reading sees a change.
    if (step_ == Step::Touched && stamps_++ > 0) stamp->modified += 1;
    return stamp;
  }

  Expected<std::size_t, IoError> read(char* into, std::size_t capacity) override {
    if (step_ != Step::ReadAfterFirstBlock) return file_->read(into, capacity);
    if (reads_++ > 0) return unexpected(platform::os_error(code_));
    // The cap of 16 bytes keeps a small file from necessarily being read whole at once; the second
    // call fails even if the first reached the end.
    return file_->read(into, std::min<std::size_t>(capacity, 16));
  }

 private:
  std::unique_ptr<platform::ReadSource> file_;
  Step step_;
  int code_;
  int stamps_ = 0;
  int reads_ = 0;
};

// Wraps an opened folder and keeps its path, which is joined with entry names to form the keys for
// the failure list.
class AlteredFolders::Folder final : public OpenFolder {
 public:
  Folder(const AlteredFolders& owner, std::filesystem::path path,
         std::unique_ptr<OpenFolder> folder)
      : owner_(owner), path_(std::move(path)), folder_(std::move(folder)) {}

  Status<IoError> list(std::vector<platform::Listed>& entries) override {
    // Collected apart from `entries`, so that the cut and the changed types do not touch what the
    // caller's vector already holds.
    std::vector<platform::Listed> listed;
    Status<IoError> status = folder_->list(listed);
    if (const auto code = owner_.failure(path_, Step::List)) {
      // A listing that breaks off has still delivered its first entry, or none if the folder is
      // empty. The caller gets both that entry and the error.
      listed.resize(std::min<std::size_t>(listed.size(), 1));
      status = platform::os_error(*code);
    }
    for (platform::Listed& entry : listed) {
      // This comes before the Type failure, so an entry subject to both ends up as Unknown.
      if (owner_.listed_as_files_) entry.type = platform::EntryType::File;
      if (const auto code = owner_.failure(path_ / entry.name, Step::Type)) {
        entry.type = platform::EntryType::Unknown;
        entry.error = platform::os_error(*code);
      }
      entries.push_back(std::move(entry));
    }
    return status;
  }

  Expected<std::unique_ptr<OpenFolder>, IoError> open_child(
      const platform::PathString& name) override {
    return owner_.wrap(path_ / name, folder_->open_child(name));
  }

  Expected<std::unique_ptr<platform::ReadSource>, IoError> open_file(
      const platform::PathString& name) override {
    const std::filesystem::path path = path_ / name;
    // The hook runs ahead of the failure check and the real open, so whatever it does to the file
    // on disk is what the open meets.
    if (owner_.before_open != nullptr) owner_.before_open(path);
    if (const auto code = owner_.failure(path, Step::OpenFile)) {
      return unexpected(platform::os_error(*code));
    }
    auto file = folder_->open_file(name);
    if (!file) return file;
    // At most one of these faults applies to a file: the first in this order that is listed for
    // its path.
    for (const Step step : {Step::ReadAfterFirstBlock, Step::Shorter, Step::Touched}) {
      if (const auto code = owner_.failure(path, step)) {
        return std::unique_ptr<platform::ReadSource>(
            std::make_unique<File>(std::move(*file), step, *code));
      }
    }
    return file;
  }

 private:
  // A reference, not a copy: the AlteredFolders must outlive the folders opened through it. Files
  // carry their own step and code and do not need it.
  const AlteredFolders& owner_;
  std::filesystem::path path_;
  std::unique_ptr<OpenFolder> folder_;
};

Expected<std::unique_ptr<FolderSystem::OpenFolder>, IoError> AlteredFolders::open(
    const platform::PathString& path) {
  return wrap(path, system_folders().open(path));
}

// The first entry with equal path and step wins. Paths are compared as written, without resolving
// links or dots, so a test must spell them as the folder's path joined with the name. A code of 0
// still counts as found, because the optional holds a value; Shorter and Touched work without a
// code for that reason.
std::optional<int> AlteredFolders::failure(const std::filesystem::path& path, Step step) const {
  for (const Failure& f : failures_) {
    if (f.path == path && f.step == step) return f.code;
  }
  return std::nullopt;
}

Expected<std::unique_ptr<FolderSystem::OpenFolder>, IoError> AlteredFolders::wrap(
    const std::filesystem::path& path,
    Expected<std::unique_ptr<OpenFolder>, IoError> opened) const {
  // The listed failure takes precedence over the real outcome, and a folder that did open is
  // closed again when `opened` is destroyed.
  if (const auto code = failure(path, Step::Open)) return unexpected(platform::os_error(*code));
  if (!opened) return opened;
  return std::unique_ptr<OpenFolder>(std::make_unique<Folder>(*this, path, std::move(*opened)));
}

LogCapture::LogCapture() {
  log::Settings settings;
  settings.folder = folder_.native();
  settings.copy_to_stdout = false;
  auto started = log::start(settings);
  if (!started) throw std::runtime_error("cannot start the logger: " + started.error().message);
  handle_.emplace(std::move(*started));
}

// The logger handle is released before folder_ is destroyed and the log file deleted with it.
LogCapture::~LogCapture() { handle_.reset(); }

std::vector<std::string> LogCapture::messages() {
  // Without the flush, messages still waiting in the logger could be missing from the file read
  // below.
  handle_->flush();
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  std::istringstream lines(read_file(folder_.path() / "log.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    // Every line must begin with a stamp, so a message that spans several lines makes this throw.
    // The match is 20 characters long, including the blank after the time, and exactly that is cut
    // off.
    if (!std::regex_search(line, match, stamp)) {
      throw std::runtime_error("log line without time stamp: " + line);
    }
    out.push_back(line.substr(static_cast<std::size_t>(match.length())));
  }
  return out;
}

#ifdef _WIN32
namespace {
DWORD standard_handle(RedirectedStream::Stream stream) {
  return stream == RedirectedStream::Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}
}  // namespace

RedirectedStream::RedirectedStream(Stream stream, std::filesystem::path file, bool writable)
    : stream_(stream), file_(std::move(file)) {
  // Creates or empties the file first, since the open below expects it to exist, also when it is
  // opened for reading alone.
  write_file(file_, "");
  // Shared for everything: the test reads it while it is the stream.
  const HANDLE handle =
      ::CreateFileW(file_.c_str(), writable ? GENERIC_WRITE : GENERIC_READ, platform::kShareAll,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + file_.string());
  saved_ = reinterpret_cast<std::intptr_t>(::GetStdHandle(standard_handle(stream_)));
  ::SetStdHandle(standard_handle(stream_), handle);
}

RedirectedStream::~RedirectedStream() {
  // The file's handle is not stored in the object but fetched from the stream, so nothing else may
  // redirect the same stream in a way that outlasts this object. The old handle goes back before
  // the file's is closed, so the stream does not name a closed handle.
  const HANDLE handle = ::GetStdHandle(standard_handle(stream_));
  ::SetStdHandle(standard_handle(stream_), reinterpret_cast<HANDLE>(saved_));
  ::CloseHandle(handle);
}

::testing::AssertionResult process_ended(void* process) {
  constexpr DWORD kPatienceMs = 120000;
  const DWORD waited = ::WaitForSingleObject(process, kPatienceMs);
  if (waited == WAIT_OBJECT_0) return ::testing::AssertionSuccess();
  // Reached on a timeout or a failed wait. The child is then terminated and waited for once more,
  // again with a limit, so the call cannot block for good.
  const std::string why =
      waited == WAIT_TIMEOUT ? "it did not end within two minutes" : "it could not be waited for";
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, kPatienceMs);
  return ::testing::AssertionFailure() << "the child process was ended: " << why;
}
#else
namespace {
int descriptor(RedirectedStream::Stream stream) {
  return stream == RedirectedStream::Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}
}  // namespace

RedirectedStream::RedirectedStream(Stream stream, std::filesystem::path file, bool writable)
    : stream_(stream), file_(std::move(file)) {
  write_file(file_, "");
  // O_CLOEXEC covers only this descriptor. The copy made by dup2 does not inherit the flag, so
  // child processes started meanwhile write to the file too.
  const int fd = ::open(file_.c_str(), (writable ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file_.string());
  // dup2 closes what the stream's number referred to; this duplicate keeps the original open for
  // the destructor.
  saved_ = ::dup(descriptor(stream_));
  ::dup2(fd, descriptor(stream_));
  ::close(fd);
}

RedirectedStream::~RedirectedStream() {
  ::dup2(static_cast<int>(saved_), descriptor(stream_));
  ::close(static_cast<int>(saved_));
}
#endif

// Opens the file anew by its path, so it can be called while the redirection lasts without moving
// the stream's write position.
std::string RedirectedStream::text() const { return read_file(file_); }

#ifndef _WIN32
DescriptorLimit::DescriptorLimit(unsigned long soft) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  saved_ = limit.rlim_cur;
  // Only the soft limit changes. The hard limit is passed back as read, which is what allows the
  // destructor to raise the soft one again. Descriptors that are already open stay open even if
  // their numbers lie above the new limit.
  limit.rlim_cur = soft;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

DescriptorLimit::~DescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = saved_;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}
#endif

}  // namespace converter::testutil
