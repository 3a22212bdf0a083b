// The promise of the write path, tried at every file-system call of a run:
// whichever call fails, and however, the other merged files are written all
// the same, the run ends with that error, the log and the report say which
// merged file is not up to date (every one put in place when their folder
// cannot be synced), each merged file is either its earlier self or the new
// one complete, and no temporary file is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digest.hpp"
#include "file_system.hpp"
#include "formats/datev_lodas.hpp"
#include "formats/text.hpp"
#include "platform/os_error.hpp"
#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

namespace fs = std::filesystem;
using testutil::Succeeded;

// Passes every call to the system's file system, except the one numbered
// `fail_at` (from 1), which fails with the OS error `code` without reaching
// the system (a failed question whether a file exists answers no, one for a
// file's identity none; a failed clean-up of temporary files leaves them).
// Records each call as "<step> <file name>", or "<step>" for a call about
// the folder.
class FailingFileSystem final : public testutil::SystemFiles {
 public:
  FailingFileSystem(int fail_at, int code) : fail_at_(fail_at), code_(code) {}

  Expected<std::unique_ptr<NewFile>, IoError> create(
      const platform::PathString& final_path) override {
    const std::string name = fs::path(final_path).filename().string();
    if (auto status = call("create", name); status.failed()) {
      return unexpected(std::move(status).error());
    }
    auto file = system_file_system().create(final_path);
    if (!file) return file;
    return std::unique_ptr<NewFile>(std::make_unique<File>(this, name, std::move(*file)));
  }

  Status<IoError> sync_folder(const platform::PathString& folder) override {
    if (auto status = call("sync_folder", ""); status.failed()) return status;
    return system_file_system().sync_folder(folder);
  }

  bool exists(const platform::PathString& path) override {
    if (call("exists", fs::path(path).filename().string()).failed()) return false;
    return system_file_system().exists(path);
  }

  std::optional<platform::FileIdentity> identity_of(const platform::PathString& path) override {
    if (call("identity", fs::path(path).filename().string()).failed()) return std::nullopt;
    return system_file_system().identity_of(path);
  }

  void remove_stale_temporary_files(const platform::PathString& folder) override {
    if (call("clean", "").failed()) return;
    system_file_system().remove_stale_temporary_files(folder);
  }

  const std::vector<std::string>& calls() const { return calls_; }
  // The call that failed, or nothing when the run made fewer calls.
  const std::optional<std::string>& failed() const { return failed_; }

 private:
  class File final : public NewFile {
   public:
    File(FailingFileSystem* system, std::string name, std::unique_ptr<NewFile> file)
        : system_(system), name_(std::move(name)), file_(std::move(file)) {}

    Status<IoError> write(std::string_view bytes) override {
      if (auto status = system_->call("write", name_); status.failed()) return status;
      return file_->write(bytes);
    }
    Status<IoError> finish() override {
      if (auto status = system_->call("finish", name_); status.failed()) return status;
      return file_->finish();
    }
    Status<IoError> sync() override {
      if (auto status = system_->call("sync", name_); status.failed()) return status;
      return file_->sync();
    }
    Status<IoError> replace() override {
      if (auto status = system_->call("replace", name_); status.failed()) return status;
      return file_->replace();
    }
    std::optional<platform::FileIdentity> identity() const override { return file_->identity(); }

   private:
    FailingFileSystem* system_;
    std::string name_;
    std::unique_ptr<NewFile> file_;
  };

  Status<IoError> call(std::string_view step, const std::string& name) {
    calls_.push_back(name.empty() ? std::string(step) : std::string(step) + " " + name);
    if (static_cast<int>(calls_.size()) != fail_at_) return kSuccess;
    failed_ = calls_.back();
    return platform::os_error(code_);
  }

  int fail_at_;
  int code_;
  std::vector<std::string> calls_;
  std::optional<std::string> failed_;
};

struct GroupFile {
  GroupKey key;
  std::string name;
  std::optional<std::string> earlier;  // the merged file of an earlier run, if any
  std::string records;
  std::size_t entries;

  std::string input() const {
    return "[Allgemein]\r\nBeraterNr=" + key.beraternummer +
           "\r\nMandantenNr=" + key.mandantennummer +
           "\r\n[Satzbeschreibung]\r\n10;x\r\n[Bewegungsdaten]\r\n" + records;
  }
  std::string path() const { return "./" + key.beraternummer + ".txt"; }
  std::string merged() const {
    return "[Allgemein]\r\nBeraterNr=" + key.beraternummer +
           "\r\nMandantenNr=" + key.mandantennummer +
           "\r\n* Merged by the Olvex DATEV LODAS converter from 1 file:\r\n*     " + path() +
           " (" + records_text(entries) + ", digest " + digest_text(xxh64(input())) +
           ")\r\n[Satzbeschreibung]\r\n10;x\r\n[Bewegungsdaten]\r\n" + records;
  }
};

// Three groups, the first and last with merged files of an earlier run.
const std::vector<GroupFile>& groups() {
  static const std::vector<GroupFile> files = {
      {{"1", "1"}, "Zusammenfassung_1_1.txt", "earlier merged file 1\r\n", "10;a\r\n", 1},
      {{"2", "2"}, "Zusammenfassung_2_2.txt", std::nullopt, "10;b\r\n10;c\r\n", 2},
      {{"3", "3"},
       "Zusammenfassung_3_3.txt",
       "earlier merged file 3, longer than the new one will be\r\n",
       "10;d\r\n10;e\r\n10;f\r\n",
       3},
  };
  return files;
}

// A converter that has read one file of each of the three groups.
void read_three_groups(DatevLodas& lodas) {
  testutil::LogCapture log;
  for (const GroupFile& group : groups()) {
    ASSERT_TRUE(Succeeded(lodas.parse_bytes(group.input(), group.path(), "txt")));
  }
}

// The whole folder: name -> bytes.
std::vector<std::pair<std::string, std::string>> folder_contents(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents.emplace_back(entry.path().filename().string(), testutil::read_file(entry.path()));
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

// Fails every call of a run of three groups in turn, with a full disk, an
// I/O error and a refusal.
void walk_the_failure_through_every_call() {
#ifdef _WIN32
  const int codes[] = {112, 1117, 5};  // ERROR_DISK_FULL, ERROR_IO_DEVICE, ERROR_ACCESS_DENIED
#else
  const int codes[] = {ENOSPC, EIO, EACCES};
#endif
  for (const int code : codes) {
    for (int fail_at = 1;; ++fail_at) {
      ASSERT_LT(fail_at, 1000) << "the run never got through";
      SCOPED_TRACE("OS error " + std::to_string(code) + ", call " + std::to_string(fail_at));
      testutil::TempDir dir;
      for (const GroupFile& group : groups()) {
        if (group.earlier) testutil::write_file(dir.path() / group.name, *group.earlier);
      }
      FailingFileSystem files(fail_at, code);
      DatevLodas lodas;
      read_three_groups(lodas);
      testutil::LogCapture log;
      const Outcome outcome = lodas.write_files_to(dir.native(), files);
      const std::vector<std::string> messages = log.messages();

      // Where the run failed: the group whose file failed, every group when
      // the folder's sync failed, none when only a question or the
      // clean-up failed (an unanswered question whether a merged file
      // exists says no).
      const std::string failed_call = files.failed().value_or("");
      const bool folder_failed = failed_call == "sync_folder";
      const bool quiet = failed_call.empty() || failed_call == "clean";
      const bool unanswered = failed_call.starts_with("exists ");
      std::size_t failed_group = groups().size();
      for (std::size_t i = 0; i < groups().size(); ++i) {
        if (failed_call.ends_with(" " + groups()[i].name)) failed_group = i;
      }
      ASSERT_TRUE(quiet || folder_failed || failed_group < groups().size()) << failed_call;

      std::vector<std::string> expected_log = {"#### Writing files:"};
      std::vector<std::pair<std::string, std::string>> expected_files;
      for (std::size_t i = 0; i < groups().size(); ++i) {
        const GroupFile& group = groups()[i];
        const bool this_group = i == failed_group;
        const bool failed = folder_failed || (this_group && !unanswered);
        expected_log.push_back("Writing to file " + group.name);
        if (group.earlier && !(this_group && unanswered)) {
          expected_log.push_back("    File already exists, overwriting it");
        }
        if (failed) {
          expected_log.push_back("    Error while writing " + group.name + ": " +
                                 platform::os_error(code).message());
        } else {
          expected_log.push_back("    Wrote " + std::to_string(group.entries) + " entries");
        }
        // A failed sync of the folder leaves the new files in place, though
        // not known to last.
        if (!failed || folder_failed) {
          expected_files.emplace_back(group.name, group.merged());
        } else if (group.earlier) {
          expected_files.emplace_back(group.name, *group.earlier);
        }
        ASSERT_EQ(lodas.report().merged.size(), groups().size());
        EXPECT_EQ(lodas.report().merged[i].name, group.name);
        EXPECT_EQ(lodas.report().merged[i].failure.has_value(), failed);
      }
      EXPECT_EQ(messages, expected_log);
      EXPECT_EQ(folder_contents(dir.path()), expected_files);

      if (quiet || unanswered) {
        EXPECT_TRUE(Succeeded(outcome));
      }
      if (!files.failed()) {
        // Every file is written and finished first; the flushes and
        // replacements all come at the end, in group order.
        std::vector<std::string> steps;
        for (const std::string& call : files.calls()) {
          if (!call.starts_with("write ")) steps.push_back(call);
        }
        EXPECT_EQ(steps,
                  (std::vector<std::string>{
                      "clean", "exists Zusammenfassung_1_1.txt", "create Zusammenfassung_1_1.txt",
                      "finish Zusammenfassung_1_1.txt", "exists Zusammenfassung_2_2.txt",
                      "create Zusammenfassung_2_2.txt", "finish Zusammenfassung_2_2.txt",
                      "exists Zusammenfassung_3_3.txt", "create Zusammenfassung_3_3.txt",
                      "finish Zusammenfassung_3_3.txt", "sync Zusammenfassung_1_1.txt",
                      "replace Zusammenfassung_1_1.txt", "sync Zusammenfassung_2_2.txt",
                      "replace Zusammenfassung_2_2.txt", "sync Zusammenfassung_3_3.txt",
                      "replace Zusammenfassung_3_3.txt", "sync_folder"}));
        EXPECT_GT(fail_at, 17);  // every step above, and the writes, had their turn
        break;
      }
      if (quiet || unanswered) continue;
      ASSERT_TRUE(outcome.failed());
      EXPECT_EQ(outcome.error().kind(), FormatError::Kind::IoError);
      ASSERT_NE(outcome.error().cause(), nullptr);
      EXPECT_EQ(outcome.error().cause()->os_code(), code);
    }
  }
}

TEST(WriteFaultsTest, EveryCallFailedInTurnLeavesEachMergedFileOldOrNewAndNothingElse) {
  walk_the_failure_through_every_call();
}

#ifndef _WIN32
// The same where finished files cannot keep a descriptor each and wait under
// their temporary names instead.
TEST(WriteFaultsTest, SoWhenFinishedFilesWaitUnderTheirNames) {
  const testutil::DescriptorLimit limit(65);  // 64 are kept for the rest of the process
  walk_the_failure_through_every_call();
}
#endif

}  // namespace
}  // namespace converter::formats::datev_lodas
