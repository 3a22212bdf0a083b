// The promise of the read path, tried at the file-system calls of reading:
// whichever call fails, and however, that file alone is skipped with its
// reason in the log and the summary, and every other file is read and
// merged all the same.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/datev_lodas.hpp"
#include "formats/run_report.hpp"
#include "platform/os_error.hpp"
#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

using Step = testutil::AlteredFolders::Step;

// Builds a complete file of the group 1234567/00042 with `record` as its one booking. The callers
// pass records that differ in their last field, so no file is a copy of another, and a file left
// out can be put down to the altered read.
std::string lodas_file(const std::string& record) {
  return "[Allgemein]\r\nBeraterNr=1234567\r\nMandantenNr=00042\r\n[Satzbeschreibung]\r\n10;x;p;"
         "q\r\n"
         "[Bewegungsdaten]\r\n" +
         record + "\r\n";
}

// The altered file stands between two untouched ones: a.txt shows that what was read before the
// failure is kept, c.txt that the walk goes on after it.
TEST(ReadFaultsTest, EachFailedReadSkipsItsFileAloneWithItsReason) {
#ifdef _WIN32
  // Native error numbers, which platform::os_error turns into text. The expected lines are built
  // with the same function, so they hold in whatever wording the system uses.
  const int io = 1117;   // ERROR_IO_DEVICE
  const int denied = 5;  // ERROR_ACCESS_DENIED
#else
  const int io = EIO;
  const int denied = EACCES;
#endif
  const std::string changed = "the file changed while it was read";
  // The two entries are the one record of a.txt and the one of c.txt; the record of b.txt must not
  // be counted.
  const std::string group =
      "    Group Beraternummer: 1234567; Mandantennummer: 00042: found a total of 2 entries";
  // The log quotes the error in its debug form, while the summary gives the bare sentence in
  // `changed`.
  const std::string changed_warn =
      "    Error while reading file, skipping it: Custom { kind: InvalidData, error: \"" + changed +
      "\" }";
  struct Case {
    const char* title;
    Step step;
    // Stays 0 for Shorter and Touched, whose expected error carries no system code.
    int code;
    std::string warn;    // the Warn line of the file
    std::string reason;  // its reason in the summary
  };
  const Case cases[] = {
      {"the open fails", Step::OpenFile, denied,
       "    Error while reading file, skipping it: " + platform::os_error(denied).debug(),
       platform::os_error(denied).message()},
      {"a read after the first block fails", Step::ReadAfterFirstBlock, io,
       "    Error while reading file, skipping it: " + platform::os_error(io).debug(),
       platform::os_error(io).message()},
      {"the file is shorter than its size said", Step::Shorter, 0, changed_warn, changed},
      {"the file's time of last change moves", Step::Touched, 0, changed_warn, changed},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    testutil::write_file(dir.path() / "a.txt", lodas_file("10;1"));
    testutil::write_file(dir.path() / "b.txt", lodas_file("10;2"));
    testutil::write_file(dir.path() / "c.txt", lodas_file("10;3"));
    testutil::AlteredFolders folders({{dir.path() / "b.txt", c.step, c.code}});
    testutil::LogCapture log;
    DatevLodas lodas;
    RunReport report;
    // Through the altered folders: the walk of a test converter.
    struct Walking final : public Internal {
      // Hands the calls on to the real converter, except walk_dir, which walks through the altered
      // folders. Both references must outlive this object.
      Walking(DatevLodas& lodas, FolderSystem& folders) : lodas_(lodas), folders_(folders) {}
      Outcome parse_file(const Candidate& file) override { return lodas_.parse_file(file); }
      Outcome read_first(const Candidate& file) override { return lodas_.read_first(file); }
      NameVerdict judge_name(std::string_view name, bool in_working_folder) const override {
        return lodas_.judge_name(name, in_working_folder);
      }
      CandidateWalk walk_dir(const platform::PathString& root) const override {
        return CandidateWalk(
            root, [this](std::string_view name, bool in_root) { return judge_name(name, in_root); },
            folders_);
      }
      std::vector<GroupSummary> group_summaries() const override {
        return lodas_.group_summaries();
      }
      DatevLodas& lodas_;
      FolderSystem& folders_;
    } walking(lodas, folders);
    (void)read_files(walking, report, dir.native());  // succeeds by contract; the log shows it
    // b.txt counts among the 3 files read but adds nothing to the entries, and its Warn line
    // stands where "Found 1 entries" would.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "#### Reading files:", "Reading file a.txt", "    Found 1 entries",
                  "Reading file b.txt", c.warn, "Reading file c.txt", "    Found 1 entries",
                  "Reading files finished; read a total of 3 files", "#### Statistics:",
                  "Found a total of 2 entries", "Found a total of 1 groups", group}))
        << c.title;
    // Stops the test on another count, since the next lines index the first element.
    ASSERT_EQ(report.not_merged.size(), 1u) << c.title;
    EXPECT_EQ(report.not_merged[0].path, platform::path_to_utf8_lossy(dir.native("b.txt")));
    EXPECT_EQ(report.not_merged[0].reason, c.reason) << c.title;
    EXPECT_EQ(report.not_merged[0].listing, Listing::Unreadable) << c.title;
    ASSERT_EQ(lodas.groups().size(), 1u) << c.title;
    EXPECT_EQ(lodas.groups().begin()->files().size(), 2u) << c.title;
  }
}

}  // namespace
}  // namespace converter::formats::datev_lodas
