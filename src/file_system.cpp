#include "file_system.hpp"

#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/files.hpp"
#include "platform/replacing_file.hpp"
#include "temporary_files.hpp"

namespace converter {

namespace {

// A ReplacingFile behind a buffer: small pieces (header lines) are gathered
// before they reach the system, large ones (section contents) go to it
// directly, without a copy.
class SystemNewFile final : public FileSystem::NewFile {
 public:
  explicit SystemNewFile(platform::ReplacingFile file) : file_(std::move(file)) {
    buffer_.reserve(kBufferSize);
  }

  Status<IoError> write(std::string_view bytes) override {
    if (buffer_.size() + bytes.size() <= kBufferSize) {
      buffer_.append(bytes);
      return kSuccess;
    }
    if (auto status = write_out_buffer(); status.failed()) return status;
    if (bytes.size() >= kBufferSize) return file_.write_all(bytes);
    buffer_.append(bytes);
    return kSuccess;
  }

  Status<IoError> finish() override {
    if (auto status = write_out_buffer(); status.failed()) return status;
    std::string().swap(buffer_);  // a finished file waits without its buffer
    return file_.finish();
  }

  Status<IoError> sync() override { return file_.sync(); }
  Status<IoError> replace() override { return file_.replace(); }
  std::optional<platform::FileIdentity> identity() const override { return file_.identity(); }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  Status<IoError> write_out_buffer() {
    if (buffer_.empty()) return kSuccess;
    Status<IoError> status = file_.write_all(buffer_);
    buffer_.clear();
    return status;
  }

  platform::ReplacingFile file_;
  std::string buffer_;
};

class SystemFileSystem final : public FileSystem {
 public:
  bool concurrent() const override { return true; }

  Expected<std::unique_ptr<NewFile>, IoError> create(
      const platform::PathString& final_path) override {
    auto file = platform::ReplacingFile::create(final_path, next_temporary_file_name);
    if (!file) return unexpected(std::move(file.error()));
    return std::unique_ptr<NewFile>(std::make_unique<SystemNewFile>(std::move(*file)));
  }

  Status<IoError> sync_folder(const platform::PathString& folder) override {
    return platform::sync_folder(folder);
  }

  bool exists(const platform::PathString& path) override { return platform::path_exists(path); }

  // A file that memory does not suffice for cannot be read whole either:
  // what it would have told is not known, and the new file is written all
  // the same.
  std::optional<std::string> read_earlier(const platform::PathString& path) override {
    auto file = platform::InputFile::open(path);
    if (!file) return std::nullopt;
    try {
      platform::StringTarget target;
      const auto size = platform::read_file_into(*file, target);
      if (!size) return std::nullopt;
      return target.take(*size);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    } catch (const std::length_error&) {
      return std::nullopt;
    }
  }

  std::optional<platform::FileIdentity> identity_of(const platform::PathString& path) override {
    return platform::identity_of(path);
  }

  void remove_stale_temporary_files(const platform::PathString& folder) override {
    converter::remove_stale_temporary_files(folder);
  }
};

}  // namespace

FileSystem& system_file_system() {
  static SystemFileSystem system;
  return system;
}

}  // namespace converter
