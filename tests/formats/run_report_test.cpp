/*
 * Checks how the outcome of a run is put into words, using RunReport values filled in by hand, so
 * no input files are read or merged. A report holds the files left out and the merged files, each
 * merged file with its sources and, if writing it failed, an error. One test compares the whole
 * summary line by line, one removes entries for earlier outputs from the left-out list, and one
 * fixes the reason text given for a FormatError.
 */
#include "formats/run_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "formats/framework.hpp"
#include "platform/os_error.hpp"

namespace converter::formats {
namespace {

TEST(RunReportTest, SummaryListsEveryMergedFileWithItsFilesThenWhatIsNotMerged) {
  // The message text is given here rather than asked of the system, so the expected "Permission
  // denied (os error 13)" is the same on every platform.
  const IoError denied = IoError::os(13, IoErrorKind::PermissionDenied, "Permission denied");
  struct Case {
    const char* what;
    RunReport report;
    std::vector<std::string> lines;
  };
  // In each report the first braces are the files not merged and the second the merged ones. An
  // empty report gives no lines at all, not even the heading. The record total is the sum over the
  // sources, 17 + 1 = 18, and only a count of exactly 1 takes the singular. The counts below pick
  // cases by index, so keep the order.
  const Case cases[] = {
      {"nothing at all", {}, {}},
      {"merged files, one and two files, with their records",
       {{},
        {{"Zusammenfassung_1_2.txt",
          {{"./a/lohn_01.txt", 17}, {"./a/lohn_02.txt", 1}},
          std::nullopt},
         {"Zusammenfassung_1_3.txt", {{"./b.txt", 1}}, std::nullopt},
         {"Zusammenfassung_1_4.txt", {{"./c.txt", 0}}, std::nullopt}}},
       {"#### Summary:", "Zusammenfassung_1_2.txt merges 2 files (18 records):",
        "    ./a/lohn_01.txt (17 records)", "    ./a/lohn_02.txt (1 record)",
        "Zusammenfassung_1_3.txt merges 1 file (1 record):", "    ./b.txt (1 record)",
        "Zusammenfassung_1_4.txt merges 1 file (0 records):", "    ./c.txt (0 records)"}},
      {"a merged file not written, and files not merged",
       {{{"./x.txt", "Beraternummer not found"}, {"./y.txt", "a link, which is never followed"}},
        {{"Zusammenfassung_100_41.txt", {{"./c.txt", 2}}, denied}}},
       {"#### Summary:",
        std::string("Zusammenfassung_100_41.txt was not written (Permission denied (os error "
                    "13)); its files are not merged:"),
        "    ./c.txt (2 records)",
        "Not merged; import these on their own, or correct them and start again:",
        "    ./x.txt: Beraternummer not found", "    ./y.txt: a link, which is never followed"}},
      {"nothing merged, one file not merged",
       {{{"./Notizen.txt", "Section Allgemein not found"}}, {}},
       {"#### Summary:", "Not merged; import these on their own, or correct them and start again:",
        "    ./Notizen.txt: Section Allgemein not found"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary_lines(c.report), c.lines) << c.what;
  }
  // A merged file that carries an error counts as failed, not as written.
  EXPECT_EQ(written_count(cases[2].report), 0u);
  EXPECT_EQ(failed_count(cases[2].report), 1u);
  EXPECT_EQ(written_count(cases[1].report), 3u);
}

TEST(RunReportTest, EarlierOutputsOfTheNamesOfMergedFilesLeave) {
  RunReport report;
  report.merged = {{"Zusammenfassung_1_2.txt", {}, std::nullopt},
                   {"Zusammenfassung_1_3.txt", {}, IoError::custom(IoErrorKind::Other, "x")}};
  // The third field is what gets matched: the last entry lacks it and stays, although its path
  // ends in the name of a merged file.
  report.not_merged = {{"./ZUSAMMENFASSUNG_1_2.TXT", "earlier", "ZUSAMMENFASSUNG_1_2.TXT"},
                       {"./Zusammenfassung_1_3.txt", "earlier", "Zusammenfassung_1_3.txt"},
                       {"./Zusammenfassung_1_4.txt", "earlier", "Zusammenfassung_1_4.txt"},
                       {"./Zusammenfassung_1_2.txt", "a file of that name, no output"}};
  drop_written_outputs(report, [](std::string_view a, std::string_view b) {
    // The sizes must be compared first, because this form of std::equal reads as many characters
    // from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // std::tolower is undefined for negative values other than EOF, which a plain char
             // can hold.
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  });
  std::vector<std::string> left;
  for (const RunReport::NotMerged& entry : report.not_merged) left.push_back(entry.path);
  // The one that failed to be written is named by its own line of the summary.
  EXPECT_EQ(left,
            (std::vector<std::string>{"./Zusammenfassung_1_4.txt", "./Zusammenfassung_1_2.txt"}));
}

TEST(RunReportTest, ReasonOfEachRefusal) {
  EXPECT_EQ(not_merged_reason(FormatError::invalid_line("Datumsformat differs")),
            "Datumsformat differs");
  EXPECT_EQ(not_merged_reason(FormatError::plain(FormatError::Kind::BeraternummerNotFound)),
            "Beraternummer not found");
  EXPECT_EQ(not_merged_reason(FormatError::section_not_found("Allgemein")),
            "Section Allgemein not found");
  EXPECT_EQ(
      not_merged_reason(FormatError::io(IoError::custom(IoErrorKind::Other, "not a regular file"))),
      "not a regular file");
  // The system's wording varies, so the expected text comes from the same error.
  EXPECT_EQ(not_merged_reason(FormatError::io(platform::os_error(2))),
            platform::os_error(2).message());
}

}  // namespace
}  // namespace converter::formats
