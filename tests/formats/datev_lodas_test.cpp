#include "formats/datev_lodas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;
using testutil::Succeeded;

TEST(EntryHeaderTest, DisplayEqualityAndHash) {
  const EntryHeader key{"1234567", "00042"};
  EXPECT_EQ(key.display(), "Beraternummer: 1234567; Mandantennummer: 00042");
  EXPECT_EQ(key, (EntryHeader{"1234567", "00042"}));
  EXPECT_EQ(EntryHeaderHash()(key), EntryHeaderHash()(EntryHeader{"1234567", "00042"}));
  EXPECT_NE(key, (EntryHeader{"1234567", "42"}));  // leading zeros count
  EXPECT_NE((EntryHeader{"0123", "1"}), (EntryHeader{"123", "1"}));
  EXPECT_NE((EntryHeader{"1", "2"}), (EntryHeader{"2", "1"}));
}

TEST(ParsedFileTest, EntriesAreTheLineFeedsOfEveryDataSection) {
  struct Case {
    const char* what;
    ParsedFile file;
    std::size_t entries;
  };
  const Case cases[] = {
      {"no sections", {}, 0},
      {"no data section", {{DatevSection::raw("Allgemein", "a\r\nb\r\n")}}, 0},
      {"two records", {{DatevSection::raw("Bewegungsdaten", "r1\r\nr2\r\n")}}, 2},
      {"last record without break", {{DatevSection::raw("Bewegungsdaten", "r1\r\nr2")}}, 1},
      {"two empty lines", {{DatevSection::raw("Bewegungsdaten", "\r\n\r\n")}}, 2},
      {"empty", {{DatevSection::raw("Bewegungsdaten", "")}}, 0},
      {"other case", {{DatevSection::raw("bewegungsdaten", "r1\n")}}, 0},
      {"trailing blank in name", {{DatevSection::raw("Bewegungsdaten ", "r1\n")}}, 0},
      {"every data section counts",
       {{DatevSection::raw("Bewegungsdaten", "r1\n"), DatevSection::raw("Hinweisdaten", "h\n"),
         DatevSection::raw("Bewegungsdaten", "r2\nr3\n")}},
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(count_entries(c.file), c.entries) << c.what;
}

TEST(GroupTableTest, KeysKeepTheOrderTheyWereFirstMetFilesTheirOrderOfAddition) {
  DatevLodas lodas;
  const EntryHeader b{"2", "2"};
  const EntryHeader a{"1", "1"};
  lodas.add_parsed(b, ParsedFile{{DatevSection::raw("first of b", "")}});
  lodas.add_parsed(a, ParsedFile{});
  lodas.add_parsed(b, ParsedFile{{DatevSection::raw("second of b", "")}});
  std::vector<std::string> order;
  for (const Group& group : lodas.groups) order.push_back(group.key().display());
  EXPECT_EQ(order, (std::vector<std::string>{b.display(), a.display()}));
  ASSERT_EQ(lodas.groups.find(b)->files().size(), 2u);
  EXPECT_EQ(lodas.groups.find(b)->files()[1].sections[0].name, "second of b");
  EXPECT_EQ(lodas.groups.find(EntryHeader{"3", "3"}), nullptr);
}

TEST(DescriptionListTest, DescriptionLinesWithTheCommentsBeforeThem) {
  struct Case {
    std::string_view content;
    std::vector<Satzbeschreibung> expected;
  };
  const Case cases[] = {
      {"\r\n*c1\r\n\r\n*c2\r\n10;u_lod;x\r\n20;y\r\n*lost\r\n",
       {{"10", {"*c1", "*c2"}, "10;u_lod;x"}, {"20", {}, "20;y"}}},
      {"no semicolon\n;starts empty\n 7;blank kept\n",
       {{"no semicolon", {}, "no semicolon"},
        {"", {}, ";starts empty"},
        {" 7", {}, " 7;blank kept"}}},
      {"10;a\r\r\n20;b",
       {{"10", {}, "10;a\r"}, {"20", {}, "20;b"}}},  // one CR removed; last line kept
      {"\r\n\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_descriptions(c.content), c.expected) << PrintToString(c.content);
  }
}

TEST(ExtractSectionsTest, SectionsRunFromHeaderToHeader) {
  const std::string_view file =
      "dropped before the first header BeraterNr=1\r\n"
      "[Allgemein]\r\nBeraterNr=1\r\n"
      "[Satzbeschreibung]\r\n*c\r\n10;x\r\n"
      "[Leer]\n"
      "[Bewegungsdaten]\r\n10;r1\r\n[not a header] \r\n10;r2";
  const std::vector<DatevSection> expected = {
      DatevSection::raw("Allgemein", "BeraterNr=1\r\n"),
      DatevSection::with_records("Satzbeschreibung", {{"10", {"*c"}, "10;x"}}),
      DatevSection::raw("Leer", ""),
      DatevSection::raw("Bewegungsdaten", "10;r1\r\n[not a header] \r\n10;r2"),
  };
  EXPECT_EQ(DatevLodas::extract_sections(file), expected);
  EXPECT_TRUE(DatevLodas::extract_sections("no header at all\r\n").empty());
  // Only the exact name is parsed into descriptions.
  EXPECT_EQ(DatevLodas::extract_sections("[SATZBESCHREIBUNG]\n10;x\n"),
            (std::vector<DatevSection>{DatevSection::raw("SATZBESCHREIBUNG", "10;x\n")}));
}

const std::string kAllgemein = "[Allgemein]\r\nBeraterNr=123\r\nMandantenNr=045\r\n";

TEST(ParseBytesTest, MissingNumbersAreErrorsInTheirOrder) {
  struct Case {
    std::string bytes;
    FormatError::Kind kind;
  };
  const Case cases[] = {
      {"", FormatError::Kind::BeraternummerNotFound},
      {"MandantenNr=1\r\n", FormatError::Kind::BeraternummerNotFound},
      {"BeraterNr=x\r\nMandantenNr=1\r\n", FormatError::Kind::BeraternummerNotFound},
      {"BeraterNr=1\r\n", FormatError::Kind::MandantennummerNotFound},
      {"BeraterNr=1\r\nMandantenNr= 2\r\n", FormatError::Kind::MandantennummerNotFound},
  };
  testutil::LogCapture log;
  for (const Case& c : cases) {
    DatevLodas lodas;
    const Outcome error = lodas.parse_bytes(c.bytes);
    ASSERT_TRUE(error.failed()) << PrintToString(c.bytes);
    EXPECT_EQ(error.error().kind(), c.kind) << PrintToString(c.bytes);
    EXPECT_TRUE(lodas.groups.empty());
  }
  EXPECT_TRUE(log.messages().empty());  // failures log nothing themselves
}

TEST(ParseBytesTest, GoodFilesAreCountedLoggedAndFiledUnderTheirNumbers) {
  testutil::LogCapture log;
  DatevLodas lodas;
  std::string bytes = "MandantenNr=045\r\n" + kAllgemein +
                      "[Bewegungsdaten]\r\n10;r1\r\n10;r2\r\n[Bewegungsdaten]\r\n10;r3\r\n";
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(bytes)));
  ASSERT_TRUE(Succeeded(lodas.parse_bytes("BeraterNr=123 MandantenNr=045")));  // no sections at all
  bytes.assign(bytes.size(), '#');  // the converter holds copies, not views of the input

  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"    Found 3 entries", "    Found 0 entries"}));
  const Group* group = lodas.groups.find(EntryHeader{"123", "045"});
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->files().size(), 2u);
  const std::vector<DatevSection> expected = {
      DatevSection::raw("Allgemein", "BeraterNr=123\r\nMandantenNr=045\r\n"),
      DatevSection::raw("Bewegungsdaten", "10;r1\r\n10;r2\r\n"),
      DatevSection::raw("Bewegungsdaten", "10;r3\r\n"),
  };
  EXPECT_EQ(group->files()[0].sections, expected);
  EXPECT_TRUE(group->files()[1].sections.empty());
}

TEST(ParseBytesTest, ByteOrderMarkDoesNotHideTheFirstHeader) {
  testutil::LogCapture log;
  DatevLodas lodas;
  ASSERT_TRUE(Succeeded(lodas.parse_bytes("\xEF\xBB\xBF" + kAllgemein)));
  const auto& sections = lodas.groups.find(EntryHeader{"123", "045"})->files()[0].sections;
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].name, "Allgemein");
}

// A file of the group 123/045 with one description and the given data.
std::string lodas_file(std::string_view descriptions, std::string_view data) {
  return kAllgemein + "[Satzbeschreibung]\r\n" + std::string(descriptions) +
         "[Bewegungsdaten]\r\n" + std::string(data);
}

TEST(ParseBytesTest, DescriptionContradictingTheGroupIsRefusedWhenTheDataUsesIt) {
  const std::string first = lodas_file("10;u_lod_bwd_buchung_brutto;a#bwd;\r\n", "10;1;2\r\n");
  struct Case {
    const char* what;
    std::string later;
    std::optional<std::string> error;
  };
  const std::string differs = "Satzbeschreibung 10 differs from an earlier file of the same group";
  const Case cases[] = {
      {"differs, used", lodas_file("10;u_lod_bwd_buchung_standard;b#bwd;\r\n", "10;3;4\r\n"),
       differs},
      {"differs, used by a line without fields", lodas_file("10;other\r\n", "10\r\n"), differs},
      {"differs, used in a later data section",
       lodas_file("10;other\r\n", "11;x\r\n") + "[Bewegungsdaten]\n10;y\n", differs},
      {"differs, used, LF only", lodas_file("10;other\n", "\n10;y"), differs},
      {"differs, unused", lodas_file("10;other\r\n11;new\r\n", "11;x\r\n"), std::nullopt},
      {"differs, only a comment mentions it", lodas_file("10;other\r\n", "*10;x\r\n\r\n"),
       std::nullopt},
      {"differs, used only by master data",
       lodas_file("10;other\r\n", "") + "[Stammdaten]\r\n*\r\n10;x\r\n", differs},
      {"differs, used only in another section",
       lodas_file("10;other\r\n", "") + "[Hinweisdaten]\r\n10;x\r\n", std::nullopt},
      {"equal", lodas_file("10;u_lod_bwd_buchung_brutto;a#bwd;\r\n", "10;5\r\n"), std::nullopt},
      {"differs only in the final run of semicolons, blanks and tabs",
       lodas_file("10;u_lod_bwd_buchung_brutto;a#bwd ;;\t\r\n", "10;5\r\n"), std::nullopt},
      {"without the final semicolon",
       lodas_file("10;u_lod_bwd_buchung_brutto;a#bwd\r\n", "10;5\r\n"), std::nullopt},
      {"an empty field lost inside the line",
       lodas_file("10;u_lod_bwd_buchung_brutto;;a#bwd;\r\n", "10;5\r\n"), differs},
      {"a different final field", lodas_file("10;u_lod_bwd_buchung_brutto;a#bw;\r\n", "10;5\r\n"),
       differs},
      {"first of a duplicate pair agrees",
       lodas_file("10;u_lod_bwd_buchung_brutto;a#bwd;\r\n10;other\r\n", "10;5\r\n"), std::nullopt},
      {"new number beside an unused difference", lodas_file("10;other\r\n11;x\r\n", "11;1\r\n"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    testutil::LogCapture log;
    DatevLodas lodas;
    ASSERT_TRUE(Succeeded(lodas.parse_bytes(first))) << c.what;
    const Outcome error = lodas.parse_bytes(c.later);
    if (c.error) {
      ASSERT_TRUE(error.failed()) << c.what;
      EXPECT_EQ(error.error().kind(), FormatError::Kind::InvalidLine) << c.what;
      EXPECT_EQ(error.error().text(), *c.error) << c.what;
      EXPECT_EQ(lodas.groups.find(EntryHeader{"123", "045"})->files().size(), 1u) << c.what;
      EXPECT_EQ(log.messages(), std::vector<std::string>{"    Found 1 entries"}) << c.what;
    } else {
      EXPECT_TRUE(Succeeded(error)) << c.what;
      EXPECT_EQ(lodas.groups.find(EntryHeader{"123", "045"})->files().size(), 2u) << c.what;
    }
  }
}

TEST(ParseBytesTest, ConflictNamesTheFirstUsedNumberAndShowsInvalidBytesReplaced) {
  DatevLodas lodas;
  testutil::LogCapture log;
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(lodas_file("1\xE4;a\r\n20;a\r\n30;a\r\n", ""))));
  const Outcome error =
      lodas.parse_bytes(lodas_file("20;b\r\n1\xE4;b\r\n30;b\r\n", "30;x\r\n1\xE4;y\r\n"));
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(error.error().text(),
            "Satzbeschreibung 1\xEF\xBF\xBD differs from an earlier file of the same group");
}

TEST(SettingsTest, FirstLineOfEachKeyInTheFirstAllgemeinSectionTrimmed) {
  const std::vector<DatevSection> sections = DatevLodas::extract_sections(
      "[Satzbeschreibung]\r\n10;x\r\n"
      "[Allgemein]\r\n"
      "BeraterNr=123\r\n"
      "Datumsformat= \tTT.MM.JJJJ \r\n"
      "Datumsformat=JJJJ-MM-TT\r\n"        // the first line of a key counts
      "Zahlenkomma=\r\n"                   // empty, but stated
      "Stringbegrenzer=\"=\"\n"            // the value may hold "="
      "feldtrennzeichen=,\r\n"             // keys are exact: not stated
      "Kommentarzeichen =#\r\n"            // neither is this one
      "* BetrieblichePNrVerwenden=Ja\r\n"  // nor this
      "StammdatenGueltigAb=01.01.2026\r\r\n"
      "[Allgemein]\r\nFeldtrennzeichen=;\r\n");  // only the first section counts
  Settings expected;
  expected[1] = "";
  expected[2] = "TT.MM.JJJJ";
  expected[3] = "\"=\"";
  expected[kStammdatenGueltigAb] = "01.01.2026\r";  // one CR removed, the other kept
  EXPECT_EQ(read_settings(sections), expected);
  EXPECT_EQ(read_settings({}), Settings{});
  EXPECT_EQ(kSettingKeys[1], "Zahlenkomma");
  EXPECT_EQ(kSettingKeys[kStammdatenGueltigAb], "StammdatenGueltigAb");
}

// A file of the group 123/045 with the given lines in its [Allgemein] section.
std::string with_settings(std::string_view settings, std::string_view rest) {
  return kAllgemein + std::string(settings) + std::string(rest);
}

TEST(ParseBytesTest, SettingsContradictingTheGroupAreRefusedWhenTheFileHasData) {
  const std::string bookings = "[Bewegungsdaten]\r\n10;1;2\r\n";
  const std::string master = "[Stammdaten]\r\n\r\n20;1;x\r\n";
  auto differs = [](std::string_view key) {
    return std::string(key) + " differs from an earlier file of the same group";
  };
  struct Case {
    std::string what;
    std::vector<std::string> earlier;  // all accepted
    std::string later;
    std::optional<std::string> error;
  };
  std::vector<Case> cases;
  for (std::size_t i = 0; i < kStammdatenGueltigAb; ++i) {
    const std::string key(kSettingKeys[i]);
    cases.push_back({key + " differs",
                     {with_settings(key + "=a\r\n", bookings)},
                     with_settings(key + "=b\r\n", bookings),
                     differs(key)});
  }
  const std::vector<Case> more = {
      {"equal once blanks and tabs are trimmed",
       {with_settings("Datumsformat=JJJJ-MM-TT\r\n", bookings)},
       with_settings("Datumsformat=\t JJJJ-MM-TT \n", bookings),
       std::nullopt},
      {"an empty value is a stated value",
       {with_settings("Zahlenkomma=,\r\n", bookings)},
       with_settings("Zahlenkomma=\r\n", bookings),
       differs("Zahlenkomma")},
      {"stated by the later file only",
       {with_settings("", bookings)},
       with_settings("Datumsformat=TT.MM.JJJJ\r\n", bookings),
       std::nullopt},
      {"stated by the group only",
       {with_settings("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       with_settings("", bookings),
       std::nullopt},
      {"not stated by the first file: the earliest file that states it counts",
       {with_settings("", bookings), with_settings("Datumsformat=TT.MM.JJJJ\r\n", ""),
        with_settings("Datumsformat=JJJJ-MM-TT\r\n", "")},
       with_settings("Datumsformat=JJJJ-MM-TT\r\n", bookings),
       differs("Datumsformat")},
      {"a file without data records is not compared",
       {with_settings("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       with_settings("Datumsformat=JJJJ-MM-TT\r\n",
                     "[Satzbeschreibung]\r\n10;x\r\n[Bewegungsdaten]\r\n\r\n* nichts\r\n") +
           "[Stammdaten]\r\n\r\n[Hinweisdaten]\r\n10;1\r\n",
       std::nullopt},
      {"master data alone are data records",
       {with_settings("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       with_settings("Datumsformat=JJJJ-MM-TT\r\n", master),
       differs("Datumsformat")},
      {"StammdatenGueltigAb without master data in the file",
       {with_settings("StammdatenGueltigAb=01.01.2026\r\n", master)},
       with_settings("StammdatenGueltigAb=01.02.2026\r\n", bookings),
       std::nullopt},
      {"StammdatenGueltigAb with master data in the file",
       {with_settings("StammdatenGueltigAb=01.01.2026\r\n", bookings)},
       with_settings("StammdatenGueltigAb=01.02.2026\r\n", master),
       differs("StammdatenGueltigAb")},
      {"the first differing key in the order of the keys",
       {with_settings("Zahlenkomma=,\r\nDatumsformat=TT.MM.JJJJ\r\n", bookings)},
       with_settings("Datumsformat=JJJJ-MM-TT\r\nZahlenkomma=.\r\n", bookings),
       differs("Zahlenkomma")},
      {"settings before descriptions",
       {with_settings("Datumsformat=TT.MM.JJJJ\r\n", "[Satzbeschreibung]\r\n10;a\r\n" + bookings)},
       with_settings("Datumsformat=JJJJ-MM-TT\r\n", "[Satzbeschreibung]\r\n10;b\r\n" + bookings),
       differs("Datumsformat")},
      {"a file that starts a group is not compared",
       {},
       with_settings("Datumsformat=JJJJ-MM-TT\r\n", bookings),
       std::nullopt},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const Case& c : cases) {
    testutil::LogCapture log;
    DatevLodas lodas;
    for (const std::string& file : c.earlier)
      ASSERT_TRUE(Succeeded(lodas.parse_bytes(file))) << c.what;
    const Outcome outcome = lodas.parse_bytes(c.later);
    const Group* group = lodas.groups.find(EntryHeader{"123", "045"});
    ASSERT_NE(group, nullptr) << c.what;
    if (c.error) {
      ASSERT_TRUE(outcome.failed()) << c.what;
      EXPECT_EQ(outcome.error().kind(), FormatError::Kind::InvalidLine) << c.what;
      EXPECT_EQ(outcome.error().text(), *c.error) << c.what;
      EXPECT_EQ(group->files().size(), c.earlier.size()) << c.what;
    } else {
      EXPECT_TRUE(Succeeded(outcome)) << c.what;
      EXPECT_EQ(group->files().size(), c.earlier.size() + 1) << c.what;
    }
  }
}

TEST(GroupTest, SettingsAreTheFirstStatedOfTheAcceptedFiles) {
  DatevLodas lodas;
  const EntryHeader key{"1", "2"};
  lodas.add_parsed(key, ParsedFile{{DatevSection::raw("Allgemein", "Zahlenkomma=,\r\n")}});
  lodas.add_parsed(
      key,
      ParsedFile{{DatevSection::raw("Allgemein", "Zahlenkomma=.\r\nDatumsformat=TT.MM.JJJJ\n")}});
  lodas.add_parsed(key, ParsedFile{{DatevSection::raw("Allgemein", "Datumsformat=JJJJ-MM-TT\n")}});
  Settings expected;
  expected[1] = ",";
  expected[2] = "TT.MM.JJJJ";
  EXPECT_EQ(lodas.groups.find(key)->settings(), expected);
}

TEST(ParseFileTest, UnreadableFileIsAnIoError) {
  testutil::TempDir dir;
  DatevLodas lodas;
  const Outcome error = lodas.parse_file(dir.native("missing.txt"));
  ASSERT_TRUE(error.failed());
  ASSERT_EQ(error.error().kind(), FormatError::Kind::IoError);
  EXPECT_EQ(error.error().cause()->kind(), IoErrorKind::NotFound);

  testutil::write_file(dir.path() / "lohn.txt", lodas_file("10;a\r\n", "10;1\r\n"));
  testutil::LogCapture log;
  EXPECT_TRUE(Succeeded(lodas.parse_file(dir.native("lohn.txt"))));
  EXPECT_EQ(lodas.groups.size(), 1u);
}

}  // namespace
}  // namespace converter::formats::datev_lodas
