// What a group keeps of its files to judge the later ones by: the first
// file of each kind, the first file's settings, and when two files hold the
// same records.
#include "formats/datev_lodas_group.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formats/datev_lodas_parse.hpp"

namespace converter::formats::datev_lodas {
namespace {

// The tests hand this key to append themselves, so the files need not state matching numbers; some
// state no BeraterNr at all.
const GroupKey kKey{"123", "045"};

// The group of `files`, filed in their order as "./0.txt", "./1.txt" ...
GroupTable filed(const std::vector<std::string>& files) {
  GroupTable groups;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The parsed file is a temporary, and the texts go with the caller's list once the table is
    // made. Whatever the table is asked for later must therefore be its own copy.
    groups.append(kKey, parse_lodas(files[i], "./" + std::to_string(i) + ".txt"));
  }
  return groups;
}

// A missing file becomes "none", so a wrong answer fails the comparison instead of dereferencing
// null.
std::string path_of(const GroupFile* file) { return file == nullptr ? "none" : file->path; }

TEST(GroupTest, TheFirstFileOfEachKindJudgesTheLaterOnes) {
  const auto with = [](std::string_view bookings, std::string_view rest) {
    return "[Allgemein]\r\nBeraterNr=123\r\n[Satzbeschreibung]\r\n10;u_lod;abrechnung_zeitraum\r\n"
           "[Bewegungsdaten]\r\n" +
           std::string(bookings) + std::string(rest);
  };
  // Gives a file two traits at once: a removal, and a byte beyond ASCII that shows its encoding.
  // The second and third files are alike, so "./1.txt" is right only if the earlier one is kept.
  const std::string removes = "[Entfernen]\r\n10;1\r\n[Hinweisdaten]\r\nM\xFCller\r\n";
  const GroupTable groups = filed({
      with("10;\r\n", ""),  // ASCII, without a period, removing nothing
      with("10;01.03.2026\r\n", removes),
      with("10;01.03.2026\r\n", removes),
  });
  const Group& group = *groups.find(kKey);
  EXPECT_EQ(path_of(group.line_break_file()), "./0.txt");
  EXPECT_EQ(path_of(group.period_file()), "./1.txt");
  EXPECT_EQ(path_of(group.removals_file()), "./1.txt");
  EXPECT_EQ(path_of(group.encoding_file()), "./1.txt");
}

TEST(GroupTest, TheFirstFilesSettingsOfEachOfItsAllgemeinSections) {
  const GroupTable groups = filed({
      "[Allgemein]\r\nBeraterNr=123\r\n[Satzbeschreibung]\r\n10;x\r\n"
      "[ allgemein ]\r\nDatumsformat=TT.MM.JJJJ\r\n[Bewegungsdaten]\r\n10;1\r\n",
      "[Allgemein]\r\nZiel=LODAS\r\n",
  });
  // Both [Allgemein] sections of the first file have to land in this one set, although another
  // section stands between them and the second is written "[ allgemein ]".
  const Settings& settings = groups.find(kKey)->first_head().settings;
  EXPECT_EQ(settings.value("BeraterNr"), Bytes("123"));
  EXPECT_EQ(settings.value("Datumsformat"), Bytes("TT.MM.JJJJ"));
  EXPECT_EQ(settings.value("Ziel"), std::nullopt);  // a later file's own
}

// Only the records count, and not those of [Satzbeschreibung]: the file written otherwise has no
// such section and is still equal. Its two [Bewegungsdaten] parts are read as one, 10;1 and then
// 10;2.
TEST(GroupTest, EqualRecordsSectionBySectionInOrder) {
  const std::string head = "[Allgemein]\r\nBeraterNr=123\r\n[Satzbeschreibung]\r\n10;x\r\n";
  const std::string records =
      head + "[Bewegungsdaten]\r\n10;1\r\n10;2\r\n[Hinweisdaten]\r\nNotiz\r\n";
  const struct {
    const char* what;
    std::string other;
    bool equal;
  } cases[] = {
      {"the same file", records, true},
      {"written otherwise: settings, comments, blank lines, LF, a section in two",
       "[Allgemein]\nZiel=LODAS\n[bewegungsdaten]\n* Jan\n10;1\n\n[Bewegungsdaten]\n10;2\n"
       "[ hinweisdaten ]\nNotiz",
       true},
      {"a record in another section",
       head + "[Bewegungsdaten]\r\n10;1\r\n[Stammdaten]\r\n10;2\r\n[Hinweisdaten]\r\nNotiz\r\n",
       false},
      {"fewer records", head + "[Bewegungsdaten]\r\n10;1\r\n10;2\r\n", false},
      {"another order", head + "[Bewegungsdaten]\r\n10;2\r\n10;1\r\n[Hinweisdaten]\r\nNotiz\r\n",
       false},
  };
  const ParsedFile file = parse_head(records);
  for (const auto& c : cases) {
    const ParsedFile other = parse_head(c.other);
    EXPECT_EQ(equal_records(file, other), c.equal) << c.what;
    // Asked both ways because a file with fewer records matches the other up to its end; a
    // comparison that stopped there would be wrong in one direction only.
    EXPECT_EQ(equal_records(other, file), c.equal) << c.what << ", the other way round";
  }
}

}  // namespace
}  // namespace converter::formats::datev_lodas
