// Which files are refused, through parse_bytes as the run calls it.
#include "formats/datev_lodas_refusals.hpp"

#include "formats/datev_lodas.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

using testutil::Succeeded;

// A file of the group 123/045: its "[Allgemein]" with `settings`, then `rest`.
std::string file(std::string_view settings, std::string_view rest = "") {
  return "[Allgemein]\r\nBeraterNr=123\r\nMandantenNr=045\r\n" + std::string(settings) +
         std::string(rest);
}

// Descriptions and bookings after the settings.
std::string data(std::string_view descriptions, std::string_view bookings) {
  return "[Satzbeschreibung]\r\n" + std::string(descriptions) + "[Bewegungsdaten]\r\n" +
         std::string(bookings);
}

struct Case {
  std::string what;
  std::vector<std::string> earlier;  // all accepted, read as "./0.txt", "./1.txt" ...
  std::string later;
  std::optional<std::string> error;  // the InvalidLine text; none: accepted
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    testutil::LogCapture log;
    DatevLodas lodas;
    for (std::size_t i = 0; i < c.earlier.size(); ++i) {
      ASSERT_TRUE(Succeeded(lodas.parse_bytes(c.earlier[i], "./" + std::to_string(i) + ".txt")))
          << c.what << ", file " << i;
    }
    const Outcome outcome = lodas.parse_bytes(c.later, "./later.txt");
    const Group* group = lodas.groups().find(EntryHeader{"123", "045"});
    const std::size_t before = c.earlier.size();
    if (c.error) {
      ASSERT_TRUE(outcome.failed()) << c.what;
      EXPECT_EQ(outcome.error().kind(), FormatError::Kind::InvalidLine) << c.what;
      EXPECT_EQ(outcome.error().text(), *c.error) << c.what;
      EXPECT_EQ(group == nullptr ? 0 : group->files().size(), before) << c.what;
      EXPECT_EQ(log.messages().size(), before) << c.what;  // nothing logged for the refused file
    } else {
      EXPECT_TRUE(Succeeded(outcome)) << c.what;
      ASSERT_NE(group, nullptr) << c.what;
      EXPECT_EQ(group->files().size(), before + 1) << c.what;
    }
  }
}

TEST(RefusalTest, KeyStatedTwiceWithDifferentValues) {
  const std::string bookings = data("10;x\r\n", "10;1\r\n");
  check({
      {"in one section",
       {},
       file("Datumsformat=TT.MM.JJJJ\r\ndatumsformat = JJJJ-MM-TT\r\n"),
       "Datumsformat is stated twice with different values"},
      {"in a second [Allgemein]",
       {},
       file("Datumsformat=TT.MM.JJJJ\r\n",
            bookings + "[ allgemein ]\r\nDatumsformat=JJJJ-MM-TT\r\n"),
       "Datumsformat is stated twice with different values"},
      {"the numbers too",
       {},
       file("BeraterNr=124\r\n"),
       "BeraterNr is stated twice with different values"},
      {"the key whose differing second statement comes first",
       {},
       file("Zahlenkomma=,\r\nDatumsformat=TT.MM.JJJJ\r\nDatumsformat=JJJJ-MM-TT\r\n"
            "Zahlenkomma=.\r\n"),
       "Datumsformat is stated twice with different values"},
      {"the same value twice",
       {},
       file("Zahlenkomma=,\r\nZahlenkomma = ,\r\n", bookings),
       std::nullopt},
      {"Ziel in another case", {}, file("Ziel=LODAS\r\nZiel=lodas\r\n", bookings), std::nullopt},
  });
}

TEST(RefusalTest, SameContentAsAnEarlierFileOfTheGroup) {
  const std::string a = file("", data("10;x\r\n", "10;1\r\n"));
  const std::string b = file("", data("10;x\r\n", "10;2\r\n"));  // same size as a
  const std::string c = file("", data("10;x\r\n", "10;3\r\n"));
  check({
      {"a copy of the one file",
       {a},
       a,
       "same content as ./0.txt, an earlier file of the same group"},
      {"a copy among files of the same size",
       {a, b, c},
       b,
       "same content as ./1.txt, an earlier file of the same group"},
      {"same size, other bytes", {a, b}, c, std::nullopt},
  });
  // A copy in another group is no copy of a file of its group.
  testutil::LogCapture log;
  DatevLodas lodas;
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(a)));
  std::string other = a;
  other.replace(other.find("045"), 3, "046");
  EXPECT_TRUE(Succeeded(lodas.parse_bytes(other)));
}

TEST(RefusalTest, NumberDescribedTwiceInTheFile) {
  const std::string twice = "Satzbeschreibung 1400 is described twice in the file";
  check({
      {"used", {}, file("", data("1400;a;b\r\n1400;a;c\r\n", "1400;1\r\n")), twice},
      {"unused: every description is the file's own",
       {},
       file("", data("1400;a;b\r\n1400;a;c\r\n10;x\r\n", "10;1\r\n")),
       twice},
      {"the same layout but for trailing separators and blanks",
       {},
       file("", data("1400;a;b\r\n 1400;a;b; \t\r\n", "1400;1\r\n")),
       std::nullopt},
      {"one number in two spellings",
       {},
       file("", data("01400;a;b\r\n1400;a;c\r\n", "1400;1\r\n")),
       "Satzbeschreibung 01400 is described twice in the file"},
      {"used by a record spelled otherwise",
       {},
       file("", data("1400;a;b\r\n1400;a;c\r\n", " 01400 ;1\r\n")),
       twice},
      {"in two description sections",
       {},
       file("", data("1400;a;b\r\n", "1400;1\r\n") + "[satzbeschreibung]\r\n1400;a;c\r\n"),
       twice},
      {"the number whose second description differs first",
       {},
       file("", data("20;a\r\n1400;a\r\n1400;b\r\n20;b\r\n", "20;1\r\n1400;1\r\n")),
       twice},
      {"also when it joins a group",
       {file("", data("1400;a;b\r\n", "1400;1\r\n"))},
       file("", data("1400;a;b\r\n1400;a;c\r\n", "1400;2\r\n")),
       twice},
  });
}

TEST(RefusalTest, SettingsThatDifferFromTheFirstFile) {
  // Each later file has records of its own: the same records would be a
  // re-export, refused before its settings are looked at.
  const std::string bookings = data("10;x\r\n", "10;1;2\r\n");
  const std::string bookings_2 = data("10;x\r\n", "10;3;4\r\n");
  const std::string master = "[Satzbeschreibung]\r\n20;p\r\n[Stammdaten]\r\n\r\n20;1;x\r\n";
  const std::string master_2 = "[Satzbeschreibung]\r\n20;p\r\n[Stammdaten]\r\n\r\n20;2;y\r\n";
  auto differs = [](std::string_view key) {
    return std::string(key) + " differs from the first file of the same group";
  };
  std::vector<Case> cases;
  for (const std::string_view key : kComparedSettings) {
    const std::string stated(key);
    // Values the records can be read with: a separator other than ";" must
    // not be stated by the first file, whose records use ";".
    const bool separator = key == kFeldtrennzeichen;
    const std::string a = stated + (separator ? "=;\r\n" : "=a\r\n");
    const std::string b = stated + (separator ? "=|\r\n" : "=b\r\n");
    const bool master_data = key == kStammdatenGueltigAb;
    const std::string& records = master_data ? master : bookings;
    const std::string& later_records = master_data ? master_2 : bookings_2;
    cases.push_back({stated + " differs",
                     {file(a, records)},
                     file(b, later_records),
                     differs(key)});
    cases.push_back({stated + " stated by the later file only",
                     {file("", records)},
                     file(a, later_records),
                     differs(key)});
    cases.push_back({stated + " stated by the first file only",
                     {file(a, records)},
                     file("", later_records),
                     differs(key)});
  }
  const std::vector<Case> more = {
      {"equal once blanks and tabs are trimmed",
       {file("Datumsformat=JJJJ-MM-TT\r\n", bookings)},
       file("datumsformat =\t JJJJ-MM-TT \n", bookings_2),
       std::nullopt},
      {"Ziel in another case",
       {file("Ziel=LODAS\r\n", bookings)},
       file("Ziel=Lodas\r\n", bookings_2),
       std::nullopt},
      {"an empty value is a stated value",
       {file("Zahlenkomma=,\r\n", bookings)},
       file("Zahlenkomma=\r\n", bookings_2),
       differs("Zahlenkomma")},
      {"a blank and a TAB are two field separators",
       {file("Feldtrennzeichen=\t\r\n", data("10\tx\r\n", "10\t1\r\n"))},
       file("Feldtrennzeichen= \r\n", data("10 x\r\n", "10 2\r\n")),
       differs("Feldtrennzeichen")},
      {"the first file decides, not the earliest file that states it",
       {file("", bookings), file("Datumsformat=TT.MM.JJJJ\r\n")},
       file("Datumsformat=TT.MM.JJJJ\r\n", bookings_2),
       differs("Datumsformat")},
      {"a file that matches the first file after one that did not join",
       {file("", bookings)},
       file("", data("10;x\r\n", "10;5\r\n")),
       std::nullopt},
      {"a file without descriptions or data records is not compared",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\n",
            "[Bewegungsdaten]\r\n\r\n* nichts\r\n[Stammdaten]\r\n\r\n[Hinweisdaten]\r\n"),
       std::nullopt},
      {"descriptions alone are compared",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\n", "[Satzbeschreibung]\r\n11;y\r\n"),
       differs("Datumsformat")},
      {"the byte-order mark before the settings",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       "\xEF\xBB\xBF" + file("Datumsformat=JJJJ-MM-TT\r\n", bookings_2),
       "Byte-order mark differs from the first file of the same group"},
      {"a byte-order mark where the first file has none either way",
       {"\xEF\xBB\xBF" + file("", bookings)},
       file("", bookings_2),
       "Byte-order mark differs from the first file of the same group"},
      {"a byte-order mark in both",
       {"\xEF\xBB\xBF" + file("", bookings)},
       "\xEF\xBB\xBF" + file("", bookings_2),
       std::nullopt},
      {"records of any data section are compared",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\n", "[Hinweisdaten]\r\n10;1\r\n"),
       differs("Datumsformat")},
      {"StammdatenGueltigAb without master data in the file",
       {file("StammdatenGueltigAb=01.01.2026\r\n", master)},
       file("StammdatenGueltigAb=01.02.2026\r\n", bookings),
       std::nullopt},
      {"the first differing key in the order of the keys",
       {file("Zahlenkomma=,\r\nDatumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\nZahlenkomma=.\r\n", bookings_2),
       differs("Zahlenkomma")},
      {"Kommentarzeichen before BetrieblichePNrVerwenden",
       {file("BetrieblichePNrVerwenden=ja\r\nKommentarzeichen=#\r\n", bookings)},
       file("BetrieblichePNrVerwenden=nein\r\n", bookings_2),
       differs("Kommentarzeichen")},
      {"settings before descriptions",
       {file("Datumsformat=TT.MM.JJJJ\r\n", data("10;a\r\n", "10;1\r\n"))},
       file("Datumsformat=JJJJ-MM-TT\r\n", data("10;b\r\n", "10;2\r\n")),
       differs("Datumsformat")},
      {"a file that starts a group is not compared",
       {},
       file("Datumsformat=JJJJ-MM-TT\r\n", bookings),
       std::nullopt},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  check(cases);
}

TEST(RefusalTest, DescriptionThatDiffersFromTheGroupsWhenTheDataUseIt) {
  const std::string first = file("", data("10;u_lod_bwd_buchung_brutto;a#bwd;\r\n", "10;1;2\r\n"));
  const std::string differs = "Satzbeschreibung 10 differs from an earlier file of the same group";
  auto later = [](std::string_view descriptions, std::string_view bookings) {
    return file("", data(descriptions, bookings));
  };
  check({
      {"differs, used",
       {first},
       later("10;u_lod_bwd_buchung_standard;b#bwd;\r\n", "10;3;4\r\n"),
       differs},
      {"differs, used by a line without fields", {first}, later("10;other\r\n", "10\r\n"), differs},
      {"differs, used in a later data section",
       {first},
       later("10;other\r\n11;y\r\n", "11;x\r\n") + "[Bewegungsdaten]\n10;y\n",
       differs},
      {"differs, used, LF only", {first}, later("10;other\n", "\n10;y"), differs},
      {"differs, used by master data",
       {first},
       later("10;other\r\n", "") + "[Stammdaten]\r\n*\r\n10;x\r\n",
       differs},
      {"differs, used in any other data section",
       {first},
       later("10;other\r\n", "") + "[Hinweisdaten]\r\n10;x\r\n",
       differs},
      {"differs, used by a record spelled otherwise",
       {first},
       later("10;other\r\n", " 010;x\r\n"),
       differs},
      {"differs, described with another spelling",
       {first},
       later(" 010 ;other\r\n", "10;x\r\n"),
       "Satzbeschreibung 010 differs from an earlier file of the same group"},
      {"equal, described with another spelling",
       {first},
       later("010;u_lod_bwd_buchung_brutto;a#bwd\r\n", "10;x\r\n"),
       std::nullopt},
      {"differs, unused", {first}, later("10;other\r\n11;new\r\n", "11;x\r\n"), std::nullopt},
      {"differs, only a comment mentions it",
       {first},
       later("10;other\r\n", "*10;x\r\n\r\n"),
       std::nullopt},
      {"differs only in the final run of semicolons, blanks and tabs",
       {first},
       later("10;u_lod_bwd_buchung_brutto;a#bwd ;;\t\r\n", "10;5\r\n"),
       std::nullopt},
      {"an empty field lost inside the line",
       {first},
       later("10;u_lod_bwd_buchung_brutto;;a#bwd;\r\n", "10;5\r\n"),
       differs},
      {"a different final field",
       {first},
       later("10;u_lod_bwd_buchung_brutto;a#bw;\r\n", "10;5\r\n"),
       differs},
      {"the number the file describes first",
       {file("", data("20;a\r\n30;a\r\n", ""))},
       later("30;b\r\n20;b\r\n", "20;x\r\n30;y\r\n"),
       "Satzbeschreibung 30 differs from an earlier file of the same group"},
      {"another field separator",
       {file("Feldtrennzeichen=|\r\n", data("10|a|b\r\n", "10|1\r\n"))},
       file("Feldtrennzeichen=|\r\n", data("10|a|c\r\n", "10|2\r\n")),
       differs},
      {"another field separator, the same layout",
       {file("Feldtrennzeichen=|\r\n", data("10|a;b\r\n", "10|1\r\n"))},
       file("Feldtrennzeichen=|\r\n", data("10|a;b|\r\n", "10|2\r\n")),
       std::nullopt},
  });
}

TEST(RefusalTest, SameRecordsAsAnEarlierFileOfTheGroup) {
  const std::string a = file("", data("* Buchungen\r\n10;x\r\n", "10;1\r\n10;2\r\n")) +
                        "[Hinweisdaten]\r\nRueckfrage\r\n";
  check({
      {"a re-export with other comments, blank lines, line breaks and descriptions",
       {a},
       "\xEF\xBB\xBF[Allgemein]\nBeraterNr=123\nMandantenNr=045\n* exportiert am 2.3.\n"
       "[Satzbeschreibung]\n10;x;\n11;y\n[BEWEGUNGSDATEN]\n\n10;1\n* Korrektur\n"
       "[Bewegungsdaten]\n10;2\n[Hinweisdaten]\nRueckfrage",
       "same records as ./0.txt, an earlier file of the same group"},
      {"a record that differs",
       {a},
       file("", data("10;x\r\n", "10;1\r\n10;3\r\n")) + "[Hinweisdaten]\r\nRueckfrage\r\n",
       std::nullopt},
      {"the same records in another section",
       {a},
       file("", data("10;x\r\n", "10;1\r\n")) + "[Stammdaten]\r\n10;2\r\n" +
           "[Hinweisdaten]\r\nRueckfrage\r\n",
       std::nullopt},
      {"the same records in another order",
       {a},
       file("", data("10;x\r\n", "10;2\r\n10;1\r\n")) + "[Hinweisdaten]\r\nRueckfrage\r\n",
       std::nullopt},
      {"one record more",
       {a},
       file("", data("10;x\r\n", "10;1\r\n10;2\r\n")) + "[Hinweisdaten]\r\nRueckfrage\r\nx\r\n",
       std::nullopt},
      {"files without records are no copies",
       {file("", data("10;x\r\n", ""))},
       file("", data("11;y\r\n", "")),
       std::nullopt},
  });
}

TEST(RefusalTest, RecordsReadWithTheFilesOwnDescriptions) {
  const std::string not_found = "Satzbeschreibung 20 not found in the file";
  check({
      {"bookings of a number the file does not describe",
       {},
       file("", data("10;x\r\n", "10;1\r\n 20 ;2\r\n")),
       not_found},
      {"master data in another spelling",
       {},
       file("", data("10;x\r\n", "10;1\r\n") + "[ stammdaten ]\r\n20;1\r\n"),
       not_found},
      {"described elsewhere in the group, not in the file",
       {file("", data("20;x\r\n", "20;1\r\n"))},
       file("", data("10;x\r\n", "20;2\r\n")),
       not_found},
      {"a file without descriptions",
       {},
       file("", "[Bewegungsdaten]\r\n20;1\r\n"),
       not_found},
      {"numbers by their value",
       {},
       file("", data("020;x\r\n", "+20;1\r\n20;2\r\n 0020;3\r\n")),
       std::nullopt},
      {"free-text sections are not read with descriptions",
       {},
       file("", data("10;x\r\n", "10;1\r\n") + "[Hinweisdaten]\r\n20;Krankenkasse\r\n"),
       std::nullopt},
      {"the comment character the file states",
       {},
       file("Kommentarzeichen=#\r\n", data("10;x\r\n", "#20;1\r\n10;1\r\n")),
       std::nullopt},
  });
}

TEST(RefusalTest, FieldSeparatorOfOneCharacter) {
  const std::string refused = "Feldtrennzeichen is not one character";
  check({
      {"two bytes", {}, file("Feldtrennzeichen=||\r\n", data("10||x\r\n", "10||1\r\n")), refused},
      {"a UTF-8 section sign", {}, file("Feldtrennzeichen=\xC2\xA7\r\n"), refused},
      {"stated empty", {}, file("Feldtrennzeichen=\r\n"), refused},
      {"a TAB", {}, file("Feldtrennzeichen=\t\r\n", data("10\tx\r\n", "10\t1\r\n")), std::nullopt},
  });
}

TEST(RefusalTest, MergedFilesAreNeverReadAgain) {
  const std::string merged =
      file("* Merged by the Olvex DATEV LODAS converter from 2 files:\r\n"
           "*     ./a.txt (1 record)\r\n",
           data("10;x\r\n", "10;1\r\n"));
  testutil::LogCapture log;
  const Outcome outcome = DatevLodas().parse_bytes(merged);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().text(), "a merged file written by this tool, so it is never read again");
  // Only in [Allgemein], and only with the file's own comment character.
  for (const std::string& bytes :
       {file("", data("10;x\r\n", "10;1\r\n* Merged by the Olvex DATEV LODAS converter\r\n")),
        file("Kommentarzeichen=#\r\n* Merged by the Olvex DATEV LODAS converter\r\n",
             data("10;x\r\n", "10;2\r\n"))}) {
    EXPECT_TRUE(Succeeded(DatevLodas().parse_bytes(bytes))) << bytes;
  }
}

TEST(RefusalTest, InvalidBytesInANumberAreShownReplaced) {
  check({{"cp1252",
          {file("", data("1\xE4;a\r\n20;a\r\n", ""))},
          file("", data("20;a\r\n1\xE4;b\r\n", "1\xE4;y\r\n")),
          "Satzbeschreibung 1\xEF\xBF\xBD differs from an earlier file of the same group"}});
}

}  // namespace
}  // namespace converter::formats::datev_lodas
