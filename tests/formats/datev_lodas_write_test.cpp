/*
 * Drives write_merged_files from LODAS text held in memory to the bytes it leaves in a temporary
 * folder. Inputs are parsed, appended to a GroupTable under a key of two numbers and written,
 * after which a test compares the merged file, the log lines and the RunReport. The order of
 * appending matters throughout: the first file of a group supplies the settings and wins on
 * duplicate descriptions, the last one supplies the extension. Later tests put their own file
 * systems under the writer to count new files or to control which names count as the same file.
 */
#include "formats/datev_lodas_write.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digest.hpp"
#include "file_system.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "formats/text.hpp"
#include "platform/files.hpp"
#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

namespace fs = std::filesystem;
using testutil::Succeeded;

// Input files made from their bytes, kept for as long as the test runs.
class Inputs {
 public:
  // The bytes are stored before they are parsed, and the parser is handed the stored copy instead
  // of the argument, which ends with the call. Leaving out `extension` gives a file without one,
  // whose group is written as csv if that file is its last.
  ParsedFile operator()(std::string bytes, std::string path = {},
                        std::optional<std::string> extension = std::nullopt) {
    stored_.push_back(std::move(bytes));
    ParsedFile file = parse_lodas(stored_.back(), std::move(path));
    file.extension = std::move(extension);
    return file;
  }

 private:
  // A deque leaves its earlier elements in place when one is added at the end. A vector would move
  // its strings as it grows, and a short string carries its bytes inside the object, so anything
  // still pointing at an earlier input would dangle.
  std::deque<std::string> stored_;
};

// The bytes of a file of `sections`: each "[name]" CR LF and its content.
std::string sections(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  // Nothing is added after a content, so a content without a final line break runs straight into
  // the next header. For example {"A", "x"} gives "[A]", CR LF and "x"; a content that another
  // section follows must bring its own break.
  std::string bytes;
  for (const auto& [name, content] : list) {
    bytes.append("[").append(name).append("]\r\n").append(content);
  }
  return bytes;
}

// Both numbers are text, so the leading zero of "045" survives into the name
// Zusammenfassung_123_045.
const GroupKey kKey{"123", "045"};

// Holds what one test shares between its steps: the folder written to, the input bytes and the
// report. GoogleTest builds a new fixture for each test, so no merged file and no report entry
// carries over from one test to the next.
class WriteFilesTest : public ::testing::Test {
 protected:
  // Writes the merged files of `groups` into the test folder and returns
  // the log messages.
  std::vector<std::string> write(const GroupTable& groups, Outcome* outcome = nullptr) {
    // The capture has to stand before the writer runs, since the header line is logged even when
    // there is no group to write.
    testutil::LogCapture log;
    Outcome result = write_merged_files(groups, dir_.native(), system_file_system(), report_);
    // A caller that passes no outcome states that the write must succeed, and a failure is then
    // reported here. A test of failures passes one and judges the error itself.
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
    // A directory iterator gives its entries in no specified order, so the names are sorted to be
    // compared with a fixed list. Folders are listed along with files.
    std::sort(names.begin(), names.end());
    return names;
  }

  testutil::TempDir dir_;
  // As a member of the fixture it outlives the GroupTable that a test body builds as a local, so
  // the parsed files in the table never outlast their bytes.
  Inputs input_;
  RunReport report_;
};

// The merged file of one group of files (key kKey) made of `bytes`, written
// into a fresh folder, and the last line logged.
struct MergedGroup {
  // Read back from the disk, so the text includes the line breaks exactly as they were written.
  std::string bytes;
  std::string last_line;
};
// The inputs get no extension, which is why the result is read from a .csv name. All of them share
// `path`, so a test that checks the mark line through this helper gives a single input.
MergedGroup merge_group(const std::vector<std::string>& bytes, const std::string& path = {}) {
  testutil::TempDir dir;
  Inputs input;
  GroupTable groups;
  // Files join the group in the order of `bytes`, and that order decides whose settings and
  // descriptions come first in the merged file.
  for (const std::string& file : bytes) groups.append(kKey, input(file, path));
  testutil::LogCapture log;
  RunReport report;
  EXPECT_TRUE(Succeeded(write_merged_files(groups, dir.native(), system_file_system(), report)));
  // The return value is built while `dir` and `log` still exist; both the file and the last
  // message have to be fetched before the locals are destroyed.
  return {testutil::read_file(dir.path() / "Zusammenfassung_123_045.csv"), log.messages().back()};
}

// The mark line of an input of `bytes` at `path` with `records`.
std::string mark_line(std::string_view path, std::size_t records, std::string_view bytes,
                      char marker = '*') {
  // The digest is taken over the whole input as it came in, headers and any byte order mark
  // included, and not over what the merge keeps of it. A test must therefore pass the very bytes
  // it gave to the parser.
  return std::string(1, marker) + "     " + std::string(path) + " (" + records_text(records) +
         ", digest " + digest_text(xxh64(bytes)) + ")";
}

// Traces one merge from end to end. The descriptions 20 and 10 of the first file and 30 of the
// second come out as 10, 20, 30, and "*c" moves along with 20;x, the line it stands above. The
// records are not sorted: 20;r1 stays ahead of 10;r2.
TEST_F(WriteFilesTest, WorkedExample) {
  GroupTable groups;
  const std::string allgemein = "BeraterNr=123\r\nMandantenNr=045\r\n";
  const std::string a = sections({{"Allgemein", allgemein},
                                  {"Satzbeschreibung", "*c\r\n20;x\r\n10;y\r\n"},
                                  {"Bewegungsdaten", "20;r1\r\n10;r2\r\n"}});
  // This file describes 10 a second time. The first file's 10;y stays, 10;z is left out, and the
  // comment "*dropped" goes with the description it belongs to.
  const std::string b = sections({{"Allgemein", allgemein},
                                  {"Satzbeschreibung", "*dropped\r\n10;z\r\n30;w\r\n"},
                                  {"Bewegungsdaten", "30;r3\r\n"}});
  groups.append(kKey, input_(a, "./a.txt", "txt"));
  groups.append(kKey, input_(b, "./b.txt", "txt"));

  // The total is the sum of both files' records, 2 + 1 = 3; settings, descriptions and comments
  // are not counted.
  EXPECT_EQ(write(groups), (std::vector<std::string>{
                               "#### Writing files:", "Writing to file Zusammenfassung_123_045.txt",
                               "    Wrote 3 entries"}));
  // The mark closes the first file's settings section, one line for each input in the order of
  // appending. The second file's settings section does not appear, but its data section keeps a
  // header of its own, so [Bewegungsdaten] stands twice.
  EXPECT_EQ(merged("Zusammenfassung_123_045.txt"),
            "[Allgemein]\r\nBeraterNr=123\r\nMandantenNr=045\r\n"
            "* Merged by the Olvex DATEV LODAS converter from 2 files:\r\n" +
                mark_line("./a.txt", 2, a) + "\r\n" + mark_line("./b.txt", 1, b) + "\r\n" +
                "[Satzbeschreibung]\r\n10;y\r\n*c\r\n20;x\r\n30;w\r\n"
                "[Bewegungsdaten]\r\n20;r1\r\n10;r2\r\n[Bewegungsdaten]\r\n30;r3\r\n");
  // The merged file is the one entry in the folder, so nothing temporary stays behind after a
  // successful write.
  EXPECT_EQ(files(), std::vector<std::string>{"Zusammenfassung_123_045.txt"});
  EXPECT_EQ(summary_lines(report_),
            (std::vector<std::string>{
                "#### Summary:", "Zusammenfassung_123_045.txt merges 2 files (3 records):",
                "    ./a.txt (2 records)", "    ./b.txt (1 record)"}));
}

// An empty table counts as success: `write` reports any failure since no outcome is passed. The
// header line is logged all the same, followed by the note that nothing was found.
TEST_F(WriteFilesTest, NoGroupsNoFiles) {
  EXPECT_EQ(
      write(GroupTable()),
      (std::vector<std::string>{"#### Writing files:", "    No files written, no entries found"}));
  EXPECT_TRUE(files().empty());
}

// Groups come out in the order in which their keys were first appended, here 9, 1, 3, and not
// sorted by number. A later file for a known key joins its group without moving it.
TEST_F(WriteFilesTest, GroupsInTheirOrderEachWithTheExtensionOfItsLastFile) {
  GroupTable groups;
  // The extension txt of this file has no effect, because the group's last file has none and the
  // name falls back to csv.
  groups.append(GroupKey{"9", "0001"}, input_("", "./leer.txt", "txt"));
  groups.append(GroupKey{"1", "2"}, input_("[A]\r\na\r\n", "./a.txt", "txt"));
  groups.append(GroupKey{"9", "0001"}, input_("", "./ohne"));  // no extension: csv
  groups.append(GroupKey{"1", "2"}, input_("", "./b.csv", "csv"));
  groups.append(GroupKey{"3", "3"}, input_("", "./c.txt", "txt"));
  // Group 9 consists of two empty inputs and still gets its file, with 0 entries. The one entry of
  // group 1 is the line "a" in section [A]: a section name the format gives no special role counts
  // as data.
  EXPECT_EQ(write(groups), (std::vector<std::string>{
                               "#### Writing files:", "Writing to file Zusammenfassung_9_0001.csv",
                               "    Wrote 0 entries", "Writing to file Zusammenfassung_1_2.csv",
                               "    Wrote 1 entries", "Writing to file Zusammenfassung_3_3.txt",
                               "    Wrote 0 entries"}));
  EXPECT_EQ(merged("Zusammenfassung_9_0001.csv"), "");  // no sections: an empty file
  EXPECT_EQ(merged("Zusammenfassung_1_2.csv"), "[A]\r\na\r\n");
}

TEST_F(WriteFilesTest, DescriptionsAreUnitedFirstWinsAndOrderedByNumber) {
  GroupTable groups;
  // The comment "*ten" belongs to 10;a directly below it and moves with it when the lines are
  // sorted. The second 10, written 010, stands in this same file, so duplicates are dropped within
  // one file as well as between files.
  groups.append(kKey, input_(sections({{"Satzbeschreibung",
                                        "2;a\r\nx;non-number\r\n*ten\r\n10;a\r\n"
                                        "010;a\r\n"}})));
  // Here 10;b and +2;b lose against the first file's lines, although they are spelt or worded
  // differently, while 1;b is new and moves to the front. The line with an empty number is kept,
  // after the numbered ones.
  groups.append(
      kKey, input_(sections(
                {{"Satzbeschreibung", "*one\r\n\r\n*uno\r\n1;b\r\n;empty\r\n10;b\r\n+2;b\r\n"}})));
  write(groups);
  // 1 with its comments (the blank line between them is no comment), 2
  // (+2 is the same number), 10 (010 is the same number: the first
  // description stays), then what is no number in collection order.
  EXPECT_EQ(merged("Zusammenfassung_123_045.csv"),
            "[Satzbeschreibung]\r\n*one\r\n*uno\r\n1;b\r\n2;a\r\n*ten\r\n10;a\r\n"
            "x;non-number\r\n;empty\r\n");
}

TEST_F(WriteFilesTest, EachFilesDataInItsOwnOrderAfterTheFirstFilesSettings) {
  // Every "[Allgemein]" of the first file, in its order, the first with the
  // mark; one description section, named as the first file's first; then
  // file after file every data section in the file's own order and
  // spelling, an empty one as its header alone. No section of one file
  // crosses one of another.
  GroupTable groups;
  // Section names are matched without regard to capitals or to blanks inside the brackets: "
  // allgemein" is a second settings section, and the two description sections are united under the
  // spelling of the first, " Satzbeschreibung ".
  const std::string one = sections({{"Allgemein", "first\r\n"},
                                    {" Satzbeschreibung ", "1;a\r\n"},
                                    {"Bewegungsdaten", "1;r1\r\n"},
                                    {"Stammdaten", "1;m1\r\n"},
                                    {" allgemein", "first, second section\r\n"},
                                    {"Satzbeschreibung", "2;a\r\n"},
                                    {"bewegungsdaten", "1;r1b\r\n"}});
  // The settings of this file are dropped whatever the spelling of their header, so the word
  // "second" appears nowhere in the merged file. Its description 3;b joins those of the first
  // file.
  const std::string two = sections({{"ALLGEMEIN", "second\r\n"},
                                    {"SATZBESCHREIBUNG", "3;b\r\n"},
                                    {"Entfernen", "e2\r\n"},
                                    {"STAMMDATEN ", "1;m2\r\n"},
                                    {"Leer", ""},
                                    {" hinweisdaten", "h2\r\n"}});
  groups.append(kKey, input_(one, "./1.txt"));
  groups.append(kKey, input_(two, "./2.txt"));
  // Three records come from the first file (r1, m1, r1b) and three from the second (e2, m2, h2).
  // The section "Leer" adds a header but no entry.
  EXPECT_EQ(write(groups).back(), "    Wrote 6 entries");
  EXPECT_EQ(
      merged("Zusammenfassung_123_045.csv"),
      "[Allgemein]\r\nfirst\r\n* Merged by the Olvex DATEV LODAS converter from 2 files:\r\n" +
          mark_line("./1.txt", 3, one) + "\r\n" + mark_line("./2.txt", 3, two) + "\r\n" +
          "[ allgemein]\r\nfirst, second section\r\n"
          "[ Satzbeschreibung ]\r\n1;a\r\n2;a\r\n3;b\r\n"
          "[Bewegungsdaten]\r\n1;r1\r\n[Stammdaten]\r\n1;m1\r\n[bewegungsdaten]\r\n1;r1b\r\n"
          "[Entfernen]\r\ne2\r\n[STAMMDATEN ]\r\n1;m2\r\n[Leer]\r\n[ hinweisdaten]\r\nh2\r\n");
}

TEST_F(WriteFilesTest, ByteOrderMarkAndTheMarkInTheFirstFilesCommentCharacter) {
  GroupTable groups;
  // The setting Kommentarzeichen=# makes "#c" a comment, so this input has one record and not two.
  // The same character then starts the mark lines. The byte order mark stays in front of the first
  // header and is part of the digested bytes.
  const std::string bytes = "\xEF\xBB\xBF" + sections({{"Allgemein", "Kommentarzeichen=#\r\n"},
                                                       {"Bewegungsdaten", "#c\r\n1;r\r\n"}});
  // A line break in a file name would split its mark line in two and leave the second half without
  // a comment character. The name is therefore written with a backslash and an n in place of the
  // break.
  groups.append(kKey, input_(bytes, "./a\nb.txt"));
  write(groups);
  EXPECT_EQ(merged("Zusammenfassung_123_045.csv"),
            "\xEF\xBB\xBF[Allgemein]\r\nKommentarzeichen=#\r\n"
            "# Merged by the Olvex DATEV LODAS converter from 1 file:\r\n" +
                mark_line("./a\\nb.txt", 1, bytes, '#') +  // escaped as the log shows it
                "\r\n[Bewegungsdaten]\r\n#c\r\n1;r\r\n");
}

TEST_F(WriteFilesTest, TheLinesTheMergeWritesEndInTheGroupsLineBreak) {
  // An LF group: headers, descriptions, their comments and the mark in LF;
  // and the mark's names in UTF-8 for a UTF-8 group, in cp1252 otherwise.
  const std::string lf =
      "[Allgemein]\nBeraterNr=123\n[Satzbeschreibung]\n* zwei\n2;b\n1;a\n"
      "[Bewegungsdaten]\n1;x\n2;M\xC3\xBCller";
  EXPECT_EQ(merge_group({lf}, "./M\xC3\xA4rz.txt").bytes,
            "[Allgemein]\nBeraterNr=123\n* Merged by the Olvex DATEV LODAS converter from 1 "
            "file:\n" +
                mark_line("./M\xC3\xA4rz.txt", 2, lf) +
                "\n[Satzbeschreibung]\n1;a\n* zwei\n2;b\n[Bewegungsdaten]\n1;x\n2;M\xC3\xBCller");
  // The single byte FC followed by "l" is not valid UTF-8, so the group is taken as cp1252 and the
  // UTF-8 path is converted for the mark. The umlaut C3 A4 becomes the one byte E4; the check mark
  // E2 9C 93 has no place in cp1252 and becomes "?".
  const std::string cp1252 = "[Allgemein]\r\nBeraterNr=123\r\n[Hinweisdaten]\r\nM\xFCller\r\n";
  EXPECT_EQ(merge_group({cp1252}, "./M\xC3\xA4rz \xE2\x9C\x93.txt").bytes,
            "[Allgemein]\r\nBeraterNr=123\r\n* Merged by the Olvex DATEV LODAS converter from 1 "
            "file:\r\n" +
                mark_line("./M\xE4rz ?.txt", 1, cp1252) + "\r\n[Hinweisdaten]\r\nM\xFCller\r\n");
}

TEST_F(WriteFilesTest, RecordsAndHeadersNeverStartMidLine) {
  // The last section of a file may end without a line break; before
  // whatever follows, the group's line break.
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::string expected;
    // Checked against the last log line. An unterminated final line counts as a record: "a1", CR
    // LF, "a2" makes two entries.
    std::size_t entries;
  };
  auto data = [](std::string_view content) { return sections({{"Bewegungsdaten", content}}); };
  // `sections` ends its headers in CR LF, so the LF case cuts the CR out again by position: at 14,
  // the length of "[Hinweisdaten]", and at 16, the length of "[Bewegungsdaten]". The cases made of
  // data sections alone show no mark, because the mark stands in a settings section and these
  // inputs have none.
  const Case cases[] = {
      {"a piece without a final break",
       {data("a1\r\na2"), data("b1\r\n")},
       "[Bewegungsdaten]\r\na1\r\na2\r\n[Bewegungsdaten]\r\nb1\r\n",
       3},
      {"one record without any break",
       {data("a1"), data("b1\r\n"), data("c1")},
       "[Bewegungsdaten]\r\na1\r\n[Bewegungsdaten]\r\nb1\r\n[Bewegungsdaten]\r\nc1",
       3},
      {"an empty piece writes its header alone",
       {data("a1"), data(""), data("b1\r\n")},
       "[Bewegungsdaten]\r\na1\r\n[Bewegungsdaten]\r\n[Bewegungsdaten]\r\nb1\r\n",
       2},
      {"an LF group: an LF",
       {sections({{"Hinweisdaten", "h1\nh2"}}).replace(14, 1, ""), data("m\n").replace(16, 1, "")},
       "[Hinweisdaten]\nh1\nh2\n[Bewegungsdaten]\nm\n",
       3},
      {"the mark after a first section without a break",
       {sections({{"Allgemein", "x"}})},
       "[Allgemein]\r\nx\r\n* Merged by the Olvex DATEV LODAS converter from 1 file:\r\n" +
           mark_line("", 0, "[Allgemein]\r\nx") + "\r\n",
       0},
      {"nothing after the last piece: it stays as it stands",
       {data("a1\r\n"), data("b1")},
       "[Bewegungsdaten]\r\na1\r\n[Bewegungsdaten]\r\nb1",
       2},
  };
  for (const Case& c : cases) {
    const MergedGroup merged = merge_group(c.files);
    EXPECT_EQ(merged.bytes, c.expected) << c.what;
    // The count guards against a repair of the line break that joins two records into one or adds
    // an empty one, which a look at the last bytes alone could miss.
    EXPECT_EQ(merged.last_line, "    Wrote " + std::to_string(c.entries) + " entries") << c.what;
  }
}

TEST_F(WriteFilesTest, HeaderLinesAreWrittenOneWayHoweverTheInputWritesThem) {
  // "[" name "]" and the group's line break, without the blanks around the
  // brackets; a last header without a line break gets one.
  EXPECT_EQ(merge_group({"  [Hinweisdaten]\t\r\nh1\r\n[Stammdaten]\r\nm1\r\n[Ende]",
                         "[Bewegungsdaten]\r\nb2\r\n"})
                .bytes,
            "[Hinweisdaten]\r\nh1\r\n[Stammdaten]\r\nm1\r\n[Ende]\r\n[Bewegungsdaten]\r\nb2\r\n");
}

TEST_F(WriteFilesTest, TheSummaryNamesThePeriodsOfTheBookings) {
  GroupTable groups;
  // The description tells which field of a record numbered 10 holds the period: the one named
  // abrechnung_zeitraum, here the first after the number. Without it the records would be plain
  // text and no period could be read from them.
  const std::string desc = "[Satzbeschreibung]\r\n10;u;abrechnung_zeitraum#bwd;pnr#bwd;\r\n";
  // The second record leaves its period empty. It counts among the 4 records but adds nothing to
  // the list of periods.
  groups.append(kKey, input_(desc + "[Bewegungsdaten]\r\n10;01.01.2026;1\r\n10;;2\r\n", "./a.txt"));
  groups.append(
      kKey, input_(desc + "[Bewegungsdaten]\r\n10;01.02.2026;3\r\n10;01.01.2026;4\r\n", "./b.txt"));
  write(groups);
  // Index 1 is the line after "#### Summary:". The period that both files use is named once.
  EXPECT_EQ(summary_lines(report_)[1],
            "Zusammenfassung_123_045.csv merges 2 files (4 records, Abrechnungszeitraum "
            "01.01.2026, 01.02.2026):");
}

TEST_F(WriteFilesTest, ExistingFileIsReplacedAndTheReplacementNoted) {
  // The earlier content is longer than the new one, so any rest of it would show up behind the new
  // text if the file were overwritten in place without being shortened.
  testutil::write_file(dir_.path() / "Zusammenfassung_123_045.txt",
                       "an earlier, longer merged file");
  GroupTable groups;
  groups.append(kKey, input_("[A]\r\nnew\r\n", "./a.txt", "txt"));
  EXPECT_EQ(write(groups), (std::vector<std::string>{
                               "#### Writing files:", "Writing to file Zusammenfassung_123_045.txt",
                               "    File already exists, overwriting it", "    Wrote 1 entries"}));
  EXPECT_EQ(merged("Zusammenfassung_123_045.txt"), "[A]\r\nnew\r\n");
  // The replaced file holds no mark listing its inputs, so there is nothing that could match and
  // the input is not noted.
  EXPECT_FALSE(report_.merged[0].files[0].also_replaced);
}

TEST_F(WriteFilesTest, InputsTheReplacedMergedFileListsAreNoted) {
  const std::string a = "[Allgemein]\r\nBeraterNr=123\r\n[Bewegungsdaten]\r\n10;1\r\n";
  const std::string b = "[Allgemein]\r\nBeraterNr=123\r\n[Bewegungsdaten]\r\n10;2\r\n";
  // The earlier file sets "#" as its own comment character and its mark is recognised by that,
  // although the new inputs do not set one. It lists `a` under another path, so the match with
  // ./a.txt can rest only on the digest, not on the name.
  testutil::write_file(dir_.path() / "Zusammenfassung_123_045.csv",
                       "[Allgemein]\r\nKommentarzeichen=#\r\n"
                       "# Merged by the Olvex DATEV LODAS converter from 1 file:\r\n" +
                           mark_line("./elsewhere.txt", 1, a, '#') + "\r\n");
  GroupTable groups;
  groups.append(kKey, input_(a, "./a.txt"));
  groups.append(kKey, input_(b, "./b.txt"));
  write(groups);
  // The two inputs differ in a single character of their record, which is enough to keep the note
  // away from ./b.txt.
  EXPECT_EQ(summary_lines(report_),
            (std::vector<std::string>{
                "#### Summary:", "Zusammenfassung_123_045.csv merges 2 files (2 records):",
                "    ./a.txt (1 record), also in the merged file this run replaced",
                "    ./b.txt (1 record)"}));
  EXPECT_EQ(also_replaced_count(report_), 1u);
}

TEST_F(WriteFilesTest, FailureKeepsTheEarlierFileWritesTheOthersAndLeavesNoTemporaryFile) {
  // A folder at the target's name is an obstacle that a new file cannot replace, so group 2 fails
  // while groups 1 and 3, before and after it, can still be written.
  fs::create_directory(dir_.path() / "Zusammenfassung_2_2.csv");
  testutil::write_file(dir_.path() / "Zusammenfassung_3_3.csv", "earlier");
  GroupTable groups;
  groups.append(GroupKey{"1", "1"}, input_("[A]\r\none\r\n", "./one.txt"));
  groups.append(GroupKey{"2", "2"}, input_("[A]\r\ntwo\r\n", "./two.txt"));
  groups.append(GroupKey{"3", "3"}, input_("[A]\r\nthree\r\n", "./three.txt"));
  // The start value is overwritten by `write`; passing its address is what keeps the helper from
  // reporting the intended failure.
  Outcome outcome = kSuccess;
  const std::vector<std::string> messages = write(groups, &outcome);
  // The checks that follow read the error, which exists only in a failed outcome, so the test
  // stops here if there is none.
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().kind(), FormatError::Kind::IoError);
  EXPECT_EQ(outcome.error().display(), "IoError occurred");
  ASSERT_TRUE(outcome.error().cause()->os_code().has_value());
  // The wording comes from the operating system and differs between platforms, so it is taken from
  // the error and then looked for in the log and in the summary.
  const std::string cause = outcome.error().cause()->message();
  // The failing group gets its error in place of the "Wrote" line, and the loop goes on. The
  // returned outcome carries the failure although the last group succeeded.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "#### Writing files:", "Writing to file Zusammenfassung_1_1.csv",
                          "    Wrote 1 entries", "Writing to file Zusammenfassung_2_2.csv",
                          "    File already exists, overwriting it",
                          "    Error while writing Zusammenfassung_2_2.csv: " + cause,
                          "Writing to file Zusammenfassung_3_3.csv",
                          "    File already exists, overwriting it", "    Wrote 1 entries"}));
  // The name with 2_2 is the folder made above, which is still there. A temporary file left over
  // from the failed write would appear as a fourth name.
  EXPECT_EQ(files(), (std::vector<std::string>{"Zusammenfassung_1_1.csv", "Zusammenfassung_2_2.csv",
                                               "Zusammenfassung_3_3.csv"}));
  EXPECT_EQ(merged("Zusammenfassung_1_1.csv"), "[A]\r\none\r\n");
  EXPECT_EQ(merged("Zusammenfassung_3_3.csv"), "[A]\r\nthree\r\n");
  // The failed group keeps its place in the summary and still lists its inputs, so it can be seen
  // which files are in no merged file.
  EXPECT_EQ(
      summary_lines(report_),
      (std::vector<std::string>{
          "#### Summary:", "Zusammenfassung_1_1.csv merges 1 file (1 record):",
          "    ./one.txt (1 record)",
          "Zusammenfassung_2_2.csv was not written (" + cause + "); its files are not merged:",
          "    ./two.txt (1 record)",
          "Zusammenfassung_3_3.csv merges 1 file (1 record):", "    ./three.txt (1 record)"}));
}

// The system's file system, beside each other, counting the new files.
class CountingFiles final : public testutil::SystemFiles {
 public:
  bool concurrent() const override { return true; }
  Expected<std::unique_ptr<NewFile>, IoError> create(
      const platform::PathString& final_path) override {
    // Counted before the call is passed on, so a creation that fails would count too. The counter
    // is atomic because `concurrent` allows files to be created from several threads.
    ++created;
    return system_file_system().create(final_path);
  }

  std::atomic<int> created{0};
};

TEST_F(WriteFilesTest, AFileWrittenAheadIsTakenOnlyWhileItsGroupIsAsItWasWritten) {
  // Groups 1 and 2 are written ahead; then group 1 gains a file, which
  // drops its file written ahead. At the end group 1 and group 3, never
  // written ahead, are written; group 2 takes its file. The folder holds
  // what writing them all at the end gives, and no other file.
  GroupTable groups;
  groups.append(GroupKey{"1", "1"}, input_("[A]\r\none\r\n", "./one.txt"));
  groups.append(GroupKey{"2", "2"}, input_("[A]\r\ntwo\r\n", "./two.txt"));
  CountingFiles counting;
  BufferPool buffers;
  {
    // The inner block ends the WriteAhead before the folder is listed. `buffers` and `counting`
    // are declared outside it, so they outlive the object that uses them.
    WriteAhead ahead(dir_.native(), counting, buffers);
    // Files written ahead are of use only to a write into the same folder through the same file
    // system object. CountingFiles passes its calls on to the system's file system but is still a
    // different object, so the second question is answered with no.
    EXPECT_TRUE(ahead.writes_into(dir_.native(), counting));
    EXPECT_FALSE(ahead.writes_into(dir_.native(), system_file_system()));
    ahead.begin(*groups.find(GroupKey{"1", "1"}));
    ahead.begin(*groups.find(GroupKey{"2", "2"}));
    ahead.begin(*groups.find(GroupKey{"2", "2"}));  // written so already
    // The file written ahead holds group 1 as it was with one input. It has to be forgotten before
    // the group grows, or the content without "more" could be put in place.
    ahead.forget(*groups.find(GroupKey{"1", "1"}));
    groups.append(GroupKey{"1", "1"}, input_("[A]\r\nmore\r\n", "./more.csv"));
    groups.append(GroupKey{"3", "3"}, input_("[A]\r\nthree\r\n", "./three.txt"));
    testutil::LogCapture log;
    EXPECT_TRUE(
        Succeeded(write_merged_files(groups, dir_.native(), counting, report_, buffers, &ahead)));
  }
  // Two files are created ahead, for groups 1 and 2, and two at the end, for groups 1 and 3.
  // Neither the repeated begin for group 2 nor taking its finished file creates another.
  EXPECT_EQ(counting.created.load(), 4);
  // The second folder is the yardstick: the same table is written there without anything ahead, so
  // the expected bytes need not be spelt out.
  const testutil::TempDir all_at_the_end;
  RunReport report;
  {
    testutil::LogCapture log;
    EXPECT_TRUE(Succeeded(
        write_merged_files(groups, all_at_the_end.native(), system_file_system(), report)));
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"Zusammenfassung_1_1.csv", "Zusammenfassung_2_2.csv",
                                               "Zusammenfassung_3_3.csv"}));
  for (const std::string& name : files()) {
    EXPECT_EQ(merged(name), testutil::read_file(all_at_the_end.path() / name)) << name;
  }
  EXPECT_EQ(summary_lines(report_), summary_lines(report));
}

TEST_F(WriteFilesTest, EarlierOutputsOfTheNamesWrittenLeaveTheReport) {
  GroupTable groups;
  groups.append(GroupKey{"1", "2"}, input_("", "./a.txt", "txt"));
  // The third value is the name of the merged file that the entry once was; the last entry has
  // none. An entry leaves the report when that name is written in this run, because the old file
  // has then been replaced.
  report_.not_merged = {
      {"./Zusammenfassung_1_2.txt", "earlier", "Zusammenfassung_1_2.txt"},
      {"./Zusammenfassung_1_2.csv", "earlier", "Zusammenfassung_1_2.csv"},  // another extension
      {"./x.txt", "not an output"},
  };
  write(groups);
  std::vector<std::string> left;
  for (const RunReport::NotMerged& entry : report_.not_merged) left.push_back(entry.path);
  // The csv stays because this run writes group 1, 2 as txt: the same numbers under another
  // extension are another file.
  EXPECT_EQ(left, (std::vector<std::string>{"./Zusammenfassung_1_2.csv", "./x.txt"}));
}

// The system's file system, except that what a folder says of the identity
// of its entries comes from a table by name (nothing for a name not in it),
// for the new files as well: so a folder that ignores capitals, one that
// tells them apart, and one that cannot say stand side by side.
class IdentitiesByName final : public testutil::SystemFiles {
 public:
  explicit IdentitiesByName(std::map<std::string, platform::FileIdentity> identities)
      : identities_(std::move(identities)) {}

  Expected<std::unique_ptr<NewFile>, IoError> create(
      const platform::PathString& final_path) override {
    // The system creates the real file, and the wrapper changes only what it says of its identity.
    // A failed creation is handed back as it is, since there is then no file to wrap.
    auto file = system_file_system().create(final_path);
    if (!file) return file;
    return std::unique_ptr<NewFile>(
        std::make_unique<File>(std::move(*file), identity(fs::path(final_path))));
  }
  // Answers for files already in the folder from the same table as for new ones, so the two can be
  // compared.
  std::optional<platform::FileIdentity> identity_of(const platform::PathString& path) override {
    return identity(fs::path(path));
  }

 private:
  // Passes every step of writing on to the real file, so the folder changes as usual. The identity
  // is fixed at creation and looked up under the final name, not under the name of any temporary
  // file.
  class File final : public NewFile {
   public:
    File(std::unique_ptr<NewFile> file, std::optional<platform::FileIdentity> identity)
        : file_(std::move(file)), identity_(identity) {}
    Status<IoError> write(std::string_view bytes) override { return file_->write(bytes); }
    Status<IoError> finish() override { return file_->finish(); }
    Status<IoError> sync() override { return file_->sync(); }
    Status<IoError> replace() override { return file_->replace(); }
    std::optional<platform::FileIdentity> identity() const override { return identity_; }

   private:
    std::unique_ptr<NewFile> file_;
    std::optional<platform::FileIdentity> identity_;
  };

  // Looks at the last part of the path alone, so the table works in whichever temporary folder a
  // case uses. A name without an entry gives no identity, which stands for a system that cannot
  // say.
  std::optional<platform::FileIdentity> identity(const fs::path& path) const {
    const auto found = identities_.find(path.filename().string());
    if (found == identities_.end()) return std::nullopt;
    return found->second;
  }

  std::map<std::string, platform::FileIdentity> identities_;
};

TEST(EarlierOutputsTest, AnEntryInOtherCapitalsLeavesTheReportOnlyWhenItIsTheMergedFile) {
  const std::string merged = "Zusammenfassung_1_2.txt";
  const std::string capitals = "ZUSAMMENFASSUNG_1_2.TXT";
  // "01" and "1" are different names under any rule about capitals, so this entry has to stay in
  // every case.
  const std::string other_digits = "./Zusammenfassung_01_2.txt";
#ifdef _WIN32
  const bool names_ignore_capitals = true;
#else
  const bool names_ignore_capitals = false;
#endif
  // Each case runs in a folder of its own. `identities` plays the part of the folder, so a case
  // does not depend on how the real file system treats capitals.
  struct Case {
    const char* title;
    bool written;  // or the merged file cannot be written: a folder stands at its name
    std::map<std::string, platform::FileIdentity> identities;
    std::vector<std::string> left;  // what stays of the entries named like merged files
  };
  // Two entries are the same file when both numbers of their identities agree: {1, 7} twice means
  // one file, {1, 7} and {1, 8} mean two. The numbers have no further meaning. With an empty table
  // the names decide, and then the expected list depends on the platform.
  const std::vector<Case> cases = {
      {"a folder that ignores capitals: the entry is the file put in place",
       true,
       {{merged, {1, 7}}, {capitals, {1, 7}}},
       {other_digits}},
      {"a folder that tells capitals apart: the entry is another file",
       true,
       {{merged, {1, 7}}, {capitals, {1, 8}}},
       {"./" + capitals, other_digits}},
      {"not written, and the merged file's name leads to the entry",
       false,
       {{merged, {1, 9}}, {capitals, {1, 9}}},
       {other_digits}},
      {"not written, in a folder that tells capitals apart",
       false,
       {{merged, {1, 9}}, {capitals, {1, 10}}},
       {"./" + capitals, other_digits}},
      {"the system cannot say: the platform's rule for names",
       true,
       {},
       names_ignore_capitals ? std::vector<std::string>{other_digits}
                             : std::vector<std::string>{"./" + capitals, other_digits}},
  };
  for (const Case& c : cases) {
    testutil::TempDir dir;
    // The folder blocks the merged file's name, so the write fails and the identity can no longer
    // come from a new file; it has to be asked for by name.
    if (!c.written) fs::create_directory(dir.path() / merged);
    Inputs input;
    GroupTable groups;
    groups.append(GroupKey{"1", "2"}, input("[A]\r\nnew\r\n", "./a.txt", "txt"));
    RunReport report;
    // substr(2) cuts off the leading "./", since the output is a bare file name while the path is
    // shown relative to the folder.
    report.not_merged = {
        {"./" + capitals, "earlier", capitals},
        {other_digits, "earlier", other_digits.substr(2)},
        {"./" + merged, "earlier", merged},  // the merged file's own name: always this run's
    };
    IdentitiesByName files(c.identities);
    const testutil::LogCapture log;
    const Outcome outcome = write_merged_files(groups, dir.native(), files, report);
    EXPECT_EQ(outcome.failed(), !c.written) << c.title;
    std::vector<std::string> left;
    for (const RunReport::NotMerged& entry : report.not_merged) left.push_back(entry.path);
    // Order counts in this comparison: the entries that stay keep the order they had in the
    // report.
    EXPECT_EQ(left, c.left) << c.title;
  }
}

}  // namespace
}  // namespace converter::formats::datev_lodas
