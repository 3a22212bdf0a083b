#include "formats/run_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace converter::formats {
namespace {

TEST(RunReportTest, SummaryListsEveryMergedFileWithItsFilesThenWhatIsNotMerged) {
  const IoError denied = IoError::os(13, IoErrorKind::PermissionDenied, "Permission denied");
  struct Case {
    const char* what;
    RunReport report;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}},
      {"merged files, one and two files",
       {{},
        {{"Zusammenfassung_1_2.txt", {"./a/lohn_01.txt", "./a/lohn_02.txt"}, std::nullopt},
         {"Zusammenfassung_1_3.txt", {"./b.txt"}, std::nullopt}}},
       {"#### Summary:", "Zusammenfassung_1_2.txt merges 2 files:", "    ./a/lohn_01.txt",
        "    ./a/lohn_02.txt", "Zusammenfassung_1_3.txt merges 1 file:", "    ./b.txt"}},
      {"a merged file not written, and files not merged",
       {{{"./x.txt", "Beraternummer not found"}, {"./y.txt", "a link, which is never followed"}},
        {{"Zusammenfassung_100_41.txt", {"./c.txt"}, denied}}},
       {"#### Summary:",
        std::string("Zusammenfassung_100_41.txt was not written (Permission denied (os error "
                    "13)); its files are not merged:"),
        "    ./c.txt", "Not merged; import these on their own, or correct them and start again:",
        "    ./x.txt: Beraternummer not found", "    ./y.txt: a link, which is never followed"}},
      {"nothing merged, one file not merged",
       {{{"./Notizen.txt", "Section Allgemein not found"}}, {}},
       {"#### Summary:", "Not merged; import these on their own, or correct them and start again:",
        "    ./Notizen.txt: Section Allgemein not found"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(summary_lines(c.report), c.lines) << c.what;
  }
  EXPECT_EQ(written_count(cases[2].report), 0u);
  EXPECT_EQ(failed_count(cases[2].report), 1u);
  EXPECT_EQ(written_count(cases[1].report), 2u);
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
  EXPECT_EQ(not_merged_reason(FormatError::io(platform::os_error(2))),
            platform::os_error(2).message());
}

}  // namespace
}  // namespace converter::formats
