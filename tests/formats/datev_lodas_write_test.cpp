#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "formats/datev_lodas.hpp"
#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

namespace fs = std::filesystem;
using ::testing::PrintToString;
using testutil::Succeeded;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(RecordSortKeyTest, DecimalNumbersAfterTrimmingEverythingElseLast) {
  struct Case {
    std::string_view satznummer;
    std::uint64_t key;
  };
  const Case cases[] = {
      {"10", 10},
      {"+10", 10},
      {"010", 10},
      {" 10\t", 10},
      {"\302\24010\343\200\200", 10},  // Unicode white space at both ends
      {"\r\n7\x0B\x0C", 7},
      {"0", 0},
      {"18446744073709551614", kMax - 1},
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},  // too large
      {"99999999999999999999999", kMax},
      {"", kMax},
      {"   ", kMax},
      {"+", kMax},
      {"-", kMax},
      {"-1", kMax},
      {"++1", kMax},
      {"A1", kMax},
      {"1 0", kMax},
      {"1\xE4", kMax},          // not UTF-8
      {"\xEF\xBC\x91", kMax},   // a full-width digit is no ASCII digit
      {"\342\200\2131", kMax},  // zero width space is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DatevLodas::record_sort_key(c.satznummer), c.key) << PrintToString(c.satznummer);
  }
}

class WriteFilesTest : public ::testing::Test {
 protected:
  // Writes the merged files of `lodas` into the test folder and returns the
  // log messages.
  std::vector<std::string> write(DatevLodas& lodas, Outcome* outcome = nullptr) {
    testutil::LogCapture log;
    Outcome result = lodas.write_files_to(dir_.native());
    if (outcome != nullptr) {
      *outcome = std::move(result);
    } else {
      EXPECT_TRUE(Succeeded(result));
    }
    return log.messages();
  }
  std::string merged(const std::string& name) const {
    return testutil::read_file(dir_.path() / name);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testutil::TempDir dir_;
};

const EntryHeader kKey{"123", "045"};

// The merged file of one group of `files` (key kKey), written into a fresh
// folder, and the last line logged.
struct MergedGroup {
  std::string bytes;
  std::string last_line;
};
MergedGroup merge_group(const std::vector<ParsedFile>& files) {
  testutil::TempDir dir;
  DatevLodas lodas;
  for (const ParsedFile& file : files) lodas.add_parsed(kKey, file);
  testutil::LogCapture log;
  EXPECT_TRUE(Succeeded(lodas.write_files_to(dir.native())));
  return {testutil::read_file(dir.path() / "Zusammenfassung_123_045.csv"), log.messages().back()};
}

TEST_F(WriteFilesTest, WorkedExample) {
  DatevLodas lodas;
  lodas.add_parsed(kKey, ParsedFile{{
                             DatevSection::raw("Allgemein", "BeraterNr=123\r\nMandantenNr=045\r\n"),
                             DatevSection::with_records(
                                 "Satzbeschreibung", {{"20", {"*c"}, "20;x"}, {"10", {}, "10;y"}}),
                             DatevSection::raw("Bewegungsdaten", "20;r1\r\n10;r2\r\n"),
                         }});
  lodas.add_parsed(
      kKey, ParsedFile{{
                DatevSection::raw("Allgemein", "BeraterNr=123\r\nMandantenNr=045\r\n"),
                DatevSection::with_records("Satzbeschreibung",
                                           {{"10", {"*dropped"}, "10;z"}, {"30", {}, "30;w"}}),
                DatevSection::raw("Bewegungsdaten", "30;r3\r\n"),
            }});
  lodas.file_extension = "txt";

  EXPECT_EQ(write(lodas), (std::vector<std::string>{
                              "#### Writing files:", "Writing to file Zusammenfassung_123_045.txt",
                              "    Wrote 3 entries"}));
  EXPECT_EQ(merged("Zusammenfassung_123_045.txt"),
            "[Allgemein]\r\nBeraterNr=123\r\nMandantenNr=045\r\n"
            "[Satzbeschreibung]\r\n10;y\r\n*c\r\n20;x\r\n30;w\r\n"
            "[Bewegungsdaten]\r\n20;r1\r\n10;r2\r\n30;r3\r\n");
  EXPECT_EQ(files(), std::vector<std::string>{"Zusammenfassung_123_045.txt"});
}

TEST_F(WriteFilesTest, NoGroupsNoFiles) {
  DatevLodas lodas;
  EXPECT_EQ(write(lodas), (std::vector<std::string>{"#### Writing files:",
                                                    "    No files written, no entries found"}));
  EXPECT_TRUE(files().empty());
}

TEST_F(WriteFilesTest, GroupsAreWrittenInTheirOrderWithTheRememberedExtensionOrCsv) {
  DatevLodas lodas;
  lodas.add_parsed(EntryHeader{"9", "0001"}, ParsedFile{});  // no sections: an empty file
  lodas.add_parsed(EntryHeader{"1", "2"}, ParsedFile{{DatevSection::raw("A", "a\n")}});
  EXPECT_EQ(write(lodas), (std::vector<std::string>{
                              "#### Writing files:", "Writing to file Zusammenfassung_9_0001.csv",
                              "    Wrote 0 entries", "Writing to file Zusammenfassung_1_2.csv",
                              "    Wrote 0 entries"}));
  EXPECT_EQ(merged("Zusammenfassung_9_0001.csv"), "");
  EXPECT_EQ(merged("Zusammenfassung_1_2.csv"), "[A]\r\na\n");
}

TEST_F(WriteFilesTest, DescriptionsAreUnitedFirstWinsAndOrderedByNumber) {
  DatevLodas lodas;
  lodas.add_parsed(
      kKey, ParsedFile{{DatevSection::with_records("Satzbeschreibung", {{"2", {}, "2;a"},
                                                                        {"x", {}, "x;non-number"},
                                                                        {"10", {"*ten"}, "10;a"},
                                                                        {"010", {}, "010;a"}})}});
  lodas.add_parsed(
      kKey,
      ParsedFile{{DatevSection::with_records("Satzbeschreibung", {{"1", {"*one", "*uno"}, "1;b"},
                                                                  {"", {}, ";empty"},
                                                                  {"10", {}, "10;b"},
                                                                  {"+2", {}, "+2;b"}})}});
  lodas.file_extension = "txt";
  write(lodas);
  // 1, then 2 and +2 (two numbers, both with the key 2, in collection
  // order), then 10 (010 is the same number: the first description stays),
  // then the non-numbers in collection order.
  EXPECT_EQ(merged("Zusammenfassung_123_045.txt"),
            "[Satzbeschreibung]\r\n*one\r\n*uno\r\n1;b\r\n2;a\r\n+2;b\r\n*ten\r\n10;a\r\n"
            "x;non-number\r\n;empty\r\n");
}

TEST_F(WriteFilesTest, SettingsFromTheFirstFileEveryOtherSectionMergedInAnySpelling) {
  // The first file's "[Allgemein]" sections stay as they are, in their
  // places; every data section takes the contents of its name, in any
  // spelling, of every file, under the first file's header as written; the
  // descriptions go once under the first description header.
  DatevLodas lodas;
  lodas.add_parsed(kKey,
                   ParsedFile{{DatevSection::raw("Allgemein", "first\r\n"),
                               DatevSection::with_records(" Satzbeschreibung ", {{"1", {}, "1;a"}}),
                               DatevSection::raw("Hinweisdaten", "h1\r\n"),
                               DatevSection::raw(" allgemein", "first, second section\r\n"),
                               DatevSection::with_records("Satzbeschreibung", {{"2", {}, "2;a"}}),
                               DatevSection::raw("bewegungsdaten", "r1\r\n")}});
  lodas.add_parsed(kKey,
                   ParsedFile{{DatevSection::raw("ALLGEMEIN", "second\r\n"),
                               DatevSection::raw("BEWEGUNGSDATEN ", "r2\r\n"),
                               DatevSection::raw("Entfernen", "e2\r\n"),
                               DatevSection::with_records("SATZBESCHREIBUNG", {{"3", {}, "3;b"}}),
                               DatevSection::raw(" hinweisdaten", "h2\r\n")}});
  lodas.add_parsed(kKey,
                   ParsedFile{{DatevSection::raw("Leer", ""), DatevSection::raw("Zusatz", "z3\r\n"),
                               DatevSection::raw("entfernen", "e3\r\n")}});
  lodas.file_extension = "txt";
  EXPECT_EQ(write(lodas).back(), "    Wrote 2 entries");
  EXPECT_EQ(merged("Zusammenfassung_123_045.txt"),
            "[Allgemein]\r\nfirst\r\n[ Satzbeschreibung ]\r\n1;a\r\n2;a\r\n3;b\r\n"
            "[Hinweisdaten]\r\nh1\r\nh2\r\n[ allgemein]\r\nfirst, second section\r\n"
            "[bewegungsdaten]\r\nr1\r\nr2\r\n"
            "[Entfernen]\r\ne2\r\ne3\r\n[Zusatz]\r\nz3\r\n");  // added at the end, "Leer" is empty
}

TEST_F(WriteFilesTest, SectionsTheFirstFileLacksAreAddedInTheirPlace) {
  // Each added section goes before the first section, of the first file or
  // added before it, that comes later in the order Satzbeschreibung,
  // Stammdaten, Bewegungsdaten; at the end when there is none. Every other
  // section goes after all of them, at the end.
  const ParsedFile full{{DatevSection::raw("Allgemein", "second\r\n"),
                         DatevSection::with_records("Satzbeschreibung", {{"1", {"*c"}, "1;a"}}),
                         DatevSection::raw("Stammdaten", "1;m\r\n"),
                         DatevSection::raw("Bewegungsdaten", "1;r\r\n"),
                         DatevSection::raw("Extra", "added at the end\r\n")}};
  const ParsedFile bookings{{DatevSection::raw("Bewegungsdaten", "1;r\r\n")}};
  struct Case {
    const char* what;
    ParsedFile first;
    ParsedFile second;
    std::string expected;
    std::size_t entries;
  };
  const Case cases[] = {
      {"descriptions and master data before the bookings",
       {{DatevSection::raw("Allgemein", "a\r\n"), DatevSection::raw("Bewegungsdaten", "0;r\r\n"),
         DatevSection::raw("Hinweisdaten", "h\r\n")}},
       full,
       "[Allgemein]\r\na\r\n[Satzbeschreibung]\r\n*c\r\n1;a\r\n[Stammdaten]\r\n1;m\r\n"
       "[Bewegungsdaten]\r\n0;r\r\n1;r\r\n[Hinweisdaten]\r\nh\r\n[Extra]\r\nadded at the end\r\n",
       2},
      {"bookings at the end",
       {{DatevSection::raw("Allgemein", "a\r\n"), DatevSection::raw("Stammdaten", "0;m\r\n"),
         DatevSection::raw("Hinweisdaten", "h\r\n")}},
       bookings,
       "[Allgemein]\r\na\r\n[Stammdaten]\r\n0;m\r\n[Hinweisdaten]\r\nh\r\n"
       "[Bewegungsdaten]\r\n1;r\r\n",
       1},
      {"descriptions before master data that the first file has",
       {{DatevSection::raw("Stammdaten", "0;m\r\n"), DatevSection::raw("Allgemein", "a\r\n")}},
       full,
       "[Satzbeschreibung]\r\n*c\r\n1;a\r\n[Stammdaten]\r\n0;m\r\n1;m\r\n"
       "[Allgemein]\r\na\r\n[Bewegungsdaten]\r\n1;r\r\n[Extra]\r\nadded at the end\r\n",
       1},
      {"master data after descriptions that the first file has, before its bookings",
       {{DatevSection::raw("Bewegungsdaten", "0;r\r\n"),
         DatevSection::with_records("Satzbeschreibung", {{"0", {}, "0;a"}})}},
       full,
       "[Stammdaten]\r\n1;m\r\n[Bewegungsdaten]\r\n0;r\r\n1;r\r\n"
       "[Satzbeschreibung]\r\n0;a\r\n*c\r\n1;a\r\n[Extra]\r\nadded at the end\r\n",
       2},
      {"a first file without sections",
       {},
       full,
       "[Satzbeschreibung]\r\n*c\r\n1;a\r\n[Stammdaten]\r\n1;m\r\n[Bewegungsdaten]\r\n1;r\r\n"
       "[Extra]\r\nadded at the end\r\n",
       1},
      {"nothing to add: no descriptions, only empty data sections",
       {},
       {{DatevSection::with_records("Satzbeschreibung", {}), DatevSection::raw("Stammdaten", ""),
         DatevSection::raw("Bewegungsdaten", "")}},
       "",
       0},
  };
  for (const Case& c : cases) {
    const MergedGroup merged = merge_group({c.first, c.second});
    EXPECT_EQ(merged.bytes, c.expected) << c.what;
    EXPECT_EQ(merged.last_line, "    Wrote " + std::to_string(c.entries) + " entries") << c.what;
  }
}

TEST_F(WriteFilesTest, MasterDataOfEveryFileGoUnderTheFirstMasterDataHeaderUncounted) {
  DatevLodas lodas;
  lodas.add_parsed(kKey, ParsedFile{{DatevSection::raw("Stammdaten", "a1\r\n"),
                                     DatevSection::raw("Bewegungsdaten", "r1\r\n"),
                                     DatevSection::raw("Stammdaten", "a2\n* LF")}});
  lodas.add_parsed(kKey, ParsedFile{{DatevSection::raw("Stammdaten", ""),
                                     DatevSection::raw("stammdaten", "lower case\r\n"),
                                     DatevSection::raw("Stammdaten", "b1")}});
  lodas.add_parsed(kKey, ParsedFile{{DatevSection::raw("Stammdaten", "c1\r\n")}});
  EXPECT_EQ(write(lodas).back(), "    Wrote 1 entries");
  EXPECT_EQ(merged("Zusammenfassung_123_045.csv"),
            "[Stammdaten]\r\na1\r\na2\n* LF\nlower case\r\nb1\r\nc1\r\n"
            "[Bewegungsdaten]\r\nr1\r\n");
}

TEST_F(WriteFilesTest, HeaderNeverStartsMidLine) {
  // The last section of a file may end without a line break; before any
  // header that follows, a break in the style of that piece.
  struct Case {
    const char* what;
    std::vector<ParsedFile> files;
    std::string expected;
  };
  const Case cases[] = {
      {"the first file's last section, CR LF",
       {{{DatevSection::raw("Hinweisdaten", "h1\r\nh2")}},
        {{DatevSection::raw("Stammdaten", "m\r\n")}}},
       "[Hinweisdaten]\r\nh1\r\nh2\r\n[Stammdaten]\r\nm\r\n"},
      {"the first file's last section, LF",
       {{{DatevSection::raw("Hinweisdaten", "h1\nh2")}},
        {{DatevSection::raw("Stammdaten", "m\r\n")}}},
       "[Hinweisdaten]\r\nh1\nh2\n[Stammdaten]\r\nm\r\n"},
      {"the first file's last section, no line break at all",
       {{{DatevSection::raw("Hinweisdaten", "h1")}}, {{DatevSection::raw("Stammdaten", "m\n")}}},
       "[Hinweisdaten]\r\nh1\r\n[Stammdaten]\r\nm\n"},
      {"master data from a later file before the bookings",
       {{{DatevSection::raw("Stammdaten", "a\r\n"), DatevSection::raw("Bewegungsdaten", "r\r\n")}},
        {{DatevSection::raw("Stammdaten", "b1\nb2")}}},
       "[Stammdaten]\r\na\r\nb1\nb2\n[Bewegungsdaten]\r\nr\r\n"},
      {"added descriptions after a piece without a break",
       {{{DatevSection::raw("Allgemein", "x")}},
        {{DatevSection::with_records("Satzbeschreibung", {{"1", {}, "1;a"}})}}},
       "[Allgemein]\r\nx\r\n[Satzbeschreibung]\r\n1;a\r\n"},
      {"a later file's records before the first file's next header",
       {{{DatevSection::raw("Bewegungsdaten", "a1\r\n"),
          DatevSection::raw("Hinweisdaten", "h\r\n")}},
        {{DatevSection::raw("Bewegungsdaten", "b1")}}},
       "[Bewegungsdaten]\r\na1\r\nb1\r\n[Hinweisdaten]\r\nh\r\n"},
      {"nothing after the last piece: it stays as it stands",
       {{{DatevSection::raw("Allgemein", "x\r\n")}}, {{DatevSection::raw("Stammdaten", "m")}}},
       "[Allgemein]\r\nx\r\n[Stammdaten]\r\nm"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_group(c.files).bytes, c.expected) << c.what;
}

TEST_F(WriteFilesTest, EveryDataSectionOfEveryFileGoesUnderTheFirstDataHeader) {
  DatevLodas lodas;
  lodas.add_parsed(kKey, ParsedFile{{DatevSection::raw("Bewegungsdaten", "a1\r\n\r\n* next\r\n"),
                                     DatevSection::raw("Hinweisdaten", "h\r\n"),
                                     DatevSection::raw("Bewegungsdaten", "a2\r\n"),
                                     DatevSection::raw("Bewegungsdaten", "")}});
  lodas.add_parsed(kKey, ParsedFile{{DatevSection::raw("Allgemein", "ignored\r\n"),
                                     DatevSection::raw("Bewegungsdaten", "b1\r\n"),
                                     DatevSection::raw("Bewegungsdaten", "b2\r\n")}});
  lodas.add_parsed(kKey, ParsedFile{{DatevSection::raw("Bewegungsdaten", "c1\r\nc2\r\n")}});
  lodas.file_extension = "txt";
  EXPECT_EQ(write(lodas).back(), "    Wrote 8 entries");
  EXPECT_EQ(merged("Zusammenfassung_123_045.txt"),
            "[Bewegungsdaten]\r\na1\r\n\r\n* next\r\na2\r\nb1\r\nb2\r\nc1\r\nc2\r\n"
            "[Hinweisdaten]\r\nh\r\n");
}

TEST_F(WriteFilesTest, RecordsNeverRunTogether) {
  struct Case {
    const char* what;
    std::vector<ParsedFile> files;
    std::string expected;
    std::size_t entries;
  };
  auto data = [](std::string_view content) {
    return ParsedFile{{DatevSection::raw("Bewegungsdaten", content)}};
  };
  const Case cases[] = {
      {"CR LF piece without a final break",
       {data("a1\r\na2"), data("b1\r\n")},
       "[Bewegungsdaten]\r\na1\r\na2\r\nb1\r\n",
       2},
      {"LF piece without a final break",
       {data("a1\na2"), data("b1\n")},
       "[Bewegungsdaten]\r\na1\na2\nb1\n",
       2},
      {"one record without any break",
       {data("a1"), data("b1\r\n"), data("c1")},
       "[Bewegungsdaten]\r\na1\r\nb1\r\nc1",
       1},
      {"empty pieces are skipped",
       {data("a1"), data(""), data("b1\n")},
       "[Bewegungsdaten]\r\na1\r\nb1\n",
       1},
      {"the last piece stays as it stands",
       {data("a1\r\n"), data("b1")},
       "[Bewegungsdaten]\r\na1\r\nb1",
       1},
  };
  for (const Case& c : cases) {
    const MergedGroup merged = merge_group(c.files);
    EXPECT_EQ(merged.bytes, c.expected) << c.what;
    EXPECT_EQ(merged.last_line, "    Wrote " + std::to_string(c.entries) + " entries") << c.what;
  }
}

TEST_F(WriteFilesTest, ExistingFileIsReplacedAndTheReplacementNoted) {
  testutil::write_file(dir_.path() / "Zusammenfassung_123_045.txt",
                       "an earlier, longer merged file");
  DatevLodas lodas;
  lodas.add_parsed(kKey, ParsedFile{{DatevSection::raw("A", "new\r\n")}});
  lodas.file_extension = "txt";
  EXPECT_EQ(write(lodas), (std::vector<std::string>{
                              "#### Writing files:", "Writing to file Zusammenfassung_123_045.txt",
                              "    File already exists, overwriting it", "    Wrote 0 entries"}));
  EXPECT_EQ(merged("Zusammenfassung_123_045.txt"), "[A]\r\nnew\r\n");
}

TEST_F(WriteFilesTest, FailureKeepsTheEarlierFileWritesTheOthersAndLeavesNoTemporaryFile) {
  fs::create_directory(dir_.path() / "Zusammenfassung_2_2.csv");
  testutil::write_file(dir_.path() / "Zusammenfassung_3_3.csv", "earlier");
  DatevLodas lodas;
  lodas.add_parsed(EntryHeader{"1", "1"},
                   ParsedFile{{DatevSection::raw("A", "one\r\n")}, ';', {}, "./one.txt"});
  lodas.add_parsed(EntryHeader{"2", "2"},
                   ParsedFile{{DatevSection::raw("A", "two\r\n")}, ';', {}, "./two.txt"});
  lodas.add_parsed(EntryHeader{"3", "3"},
                   ParsedFile{{DatevSection::raw("A", "three\r\n")}, ';', {}, "./three.txt"});
  Outcome outcome = kSuccess;
  const std::vector<std::string> messages = write(lodas, &outcome);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().kind(), FormatError::Kind::IoError);
  EXPECT_EQ(outcome.error().display(), "IoError occurred");
  ASSERT_TRUE(outcome.error().cause()->os_code().has_value());
  const std::string cause = outcome.error().cause()->message();
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "#### Writing files:", "Writing to file Zusammenfassung_1_1.csv",
                          "    Wrote 0 entries", "Writing to file Zusammenfassung_2_2.csv",
                          "    File already exists, overwriting it",
                          "    Error while writing Zusammenfassung_2_2.csv: " + cause,
                          "Writing to file Zusammenfassung_3_3.csv",
                          "    File already exists, overwriting it", "    Wrote 0 entries"}));
  EXPECT_EQ(files(), (std::vector<std::string>{"Zusammenfassung_1_1.csv", "Zusammenfassung_2_2.csv",
                                               "Zusammenfassung_3_3.csv"}));
  EXPECT_EQ(merged("Zusammenfassung_1_1.csv"), "[A]\r\none\r\n");
  EXPECT_EQ(merged("Zusammenfassung_3_3.csv"), "[A]\r\nthree\r\n");
  EXPECT_EQ(
      summary_lines(lodas.report()),
      (std::vector<std::string>{
          "#### Summary:", "Zusammenfassung_1_1.csv merges 1 file:", "    ./one.txt",
          "Zusammenfassung_2_2.csv was not written (" + cause + "); its files are not merged:",
          "    ./two.txt", "Zusammenfassung_3_3.csv merges 1 file:", "    ./three.txt"}));
}

}  // namespace
}  // namespace converter::formats::datev_lodas
