#include "formats/datev_lodas_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;

TEST(SectionNameTest, SameSectionWhateverTheCaseAndTheBlanksAround) {
  struct Case {
    Bytes a;
    Bytes b;
    bool same;
  };
  const Case cases[] = {
      {"Bewegungsdaten", "Bewegungsdaten", true},
      {"Bewegungsdaten", "bewegungsdaten", true},
      {"Bewegungsdaten", " BEWEGUNGSDATEN\t", true},
      {"Bewegungsdaten", "Bewegungs daten", false},  // blanks inside count
      {"Bewegungsdaten", "Bewegungsdaten1", false},
      {"M\xC3\xA4rz", "M\xC3\x84rz", false},  // only ASCII letters ignore case
      {"", " ", true},
  };
  const CaselessNameHash hash;
  for (const Case& c : cases) {
    EXPECT_EQ(same_section(c.a, c.b), c.same) << PrintToString(c.a) << " " << PrintToString(c.b);
    if (c.same) {
      EXPECT_EQ(hash(c.a), hash(c.b)) << PrintToString(c.a);
    }
  }
  EXPECT_EQ(section_role(" allgemein "), SectionRole::Allgemein);
  EXPECT_EQ(section_role("SATZBESCHREIBUNG"), SectionRole::Satzbeschreibung);
  EXPECT_EQ(section_role("Stammdaten"), SectionRole::Data);
  EXPECT_EQ(section_role("Hinweisdaten"), SectionRole::Data);
  EXPECT_EQ(section_role("Entfernen"), SectionRole::Data);
}

TEST(EntryCountTest, LineFeedsOfEveryBookingsSectionInAnySpelling) {
  struct Case {
    const char* what;
    ParsedFile file;
    std::size_t entries;
  };
  const Case cases[] = {
      {"no sections", {}, 0},
      {"no bookings", {{DatevSection::raw("Allgemein", "a\r\nb\r\n")}}, 0},
      {"two records", {{DatevSection::raw("Bewegungsdaten", "r1\r\nr2\r\n")}}, 2},
      {"last record without break", {{DatevSection::raw("Bewegungsdaten", "r1\r\nr2")}}, 1},
      {"two empty lines", {{DatevSection::raw("Bewegungsdaten", "\r\n\r\n")}}, 2},
      {"empty", {{DatevSection::raw("Bewegungsdaten", "")}}, 0},
      {"other spellings", {{DatevSection::raw(" bewegungsDATEN ", "r1\n")}}, 1},
      {"only bookings count",
       {{DatevSection::raw("Bewegungsdaten", "r1\n"), DatevSection::raw("Hinweisdaten", "h\n"),
         DatevSection::raw("Stammdaten", "m\n"), DatevSection::raw("BEWEGUNGSDATEN", "r2\nr3\n")}},
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(count_entries(c.file), c.entries) << c.what;
}

TEST(SettingsTest, FirstStatementOfEachKeyInEveryAllgemeinSection) {
  const Settings settings({
      DatevSection::raw("Satzbeschreibung", "Datumsformat=ignored\r\n"),
      DatevSection::raw("Allgemein",
                        "BeraterNr=123\r\n"
                        " datumsformat \t= \tTT.MM.JJJJ \r\n"
                        "Zahlenkomma=\r\n"         // empty, but stated
                        "Stringbegrenzer=\"=\"\n"  // the value may hold "="
                        "no statement\r\n"
                        "StammdatenGueltigAb=01.01.2026\r\r\n"),  // one CR is the line break
      DatevSection::raw("Bewegungsdaten", "Kommentarzeichen=ignored\r\n"),
      DatevSection::raw("[ ALLGEMEIN ]", "Feldtrennzeichen=ignored\r\n"),
      DatevSection::raw(" ALLGEMEIN ", "Datumsformat=JJJJ-MM-TT\r\nZiel=LODAS\r\n"),
  });
  const std::pair<std::string_view, std::optional<Bytes>> expected[] = {
      {"BeraterNr", "123"},
      {"Datumsformat", "TT.MM.JJJJ"},  // the first statement counts
      {"zahlenkomma", ""},
      {"Stringbegrenzer", "\"=\""},
      {"StammdatenGueltigAb", "01.01.2026\r"},
      {"ziel", "LODAS"},  // from the second section
      {"Kommentarzeichen", std::nullopt},
      {"Feldtrennzeichen", std::nullopt},
      {"no statement", std::nullopt},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(settings.value(key), value) << key;
  EXPECT_EQ(settings.stated_twice(), Bytes("datumsformat"));  // as first written
  EXPECT_EQ(Settings().value("Ziel"), std::nullopt);
}

TEST(SettingsTest, ValuesSeparatorsAndWhatTheyMean) {
  EXPECT_TRUE(same_value("Ziel", "LODAS", "lodas"));
  EXPECT_TRUE(same_value("ziel", "LODAS", "Lodas"));
  EXPECT_FALSE(same_value("Datumsformat", "tt.mm.jjjj", "TT.MM.JJJJ"));
  EXPECT_FALSE(same_value("Ziel", "LODAS", "LODAS "));

  struct Case {
    std::string_view allgemein;
    char separator;
    std::optional<Bytes> stated_twice;
  };
  const Case cases[] = {
      {"", ';', std::nullopt},
      {"Feldtrennzeichen=|\n", '|', std::nullopt},
      {"feldtrennzeichen=,\nFeldtrennzeichen=|\n", ',', "feldtrennzeichen"},  // the first counts
      {"Feldtrennzeichen=||\n", ';', std::nullopt},                           // one byte or none
      {"Feldtrennzeichen=\n", ';', std::nullopt},
      {"Ziel=LODAS\nZiel=lodas\nZahlenkomma=,\nZahlenkomma= , \n", ';', std::nullopt},
      {"A=1\nB=1\nB=2\nA=2\n", ';', "B"},  // the differing statement that comes first
  };
  for (const Case& c : cases) {
    const Settings settings({DatevSection::raw("Allgemein", c.allgemein)});
    EXPECT_EQ(settings.field_separator(), c.separator) << PrintToString(c.allgemein);
    EXPECT_EQ(settings.stated_twice(), c.stated_twice) << PrintToString(c.allgemein);
  }
}

TEST(RecordNumberTest, NumbersIdentitiesAndLayouts) {
  struct Case {
    Bytes line;
    char separator;
    Bytes number;
    Bytes identity;
    Bytes layout;
  };
  const Case cases[] = {
      {"10;u_lod;a#bwd;", ';', "10", "10", "u_lod;a#bwd"},
      {" 010 ;u_lod;a#bwd ;;\t", ';', "010", "10", "u_lod;a#bwd"},
      {"0;x", ';', "0", "0", "x"},
      {"000;x", ';', "000", "0", "x"},
      {"+10;x", ';', "+10", "+10", "x"},  // not digits alone: its own text
      {"10 a;x", ';', "10 a", "10 a", "x"},
      {"10", ';', "10", "10", ""},
      {";x", ';', "", "", "x"},
      {"10|a;b|", '|', "10", "10", "a;b"},
      {"10;a|b", '|', "10;a", "10;a", "b"},
      {"10;;a", ';', "10", "10", ";a"},  // an empty field inside stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_number(c.line, c.separator), c.number) << PrintToString(c.line);
    EXPECT_EQ(number_identity(c.number), c.identity) << PrintToString(c.line);
    EXPECT_EQ(description_layout(c.line, c.separator), c.layout) << PrintToString(c.line);
  }
}

TEST(DataRecordTest, LinesOfDataSectionsThatAreNeitherEmptyNorComments) {
  const ParsedFile file{{
      DatevSection::raw("Allgemein", "BeraterNr=1\r\n"),
      DatevSection::with_records("Satzbeschreibung", {{"10", {}, "10;x"}}),
      DatevSection::raw("Bewegungsdaten", "10;a\r\n\r\n* comment\r\n  \r\n"),
      DatevSection::raw("hinweisdaten", "20;b\n21;c"),
  }};
  std::vector<std::string> records;
  for_each_data_record(file, [&](Bytes line) { records.emplace_back(line); });
  EXPECT_EQ(records, (std::vector<std::string>{"10;a", "  ", "20;b", "21;c"}));

  EXPECT_TRUE(has_data_record(file));
  EXPECT_TRUE(has_data_record(file, Bytes("Hinweisdaten")));
  EXPECT_FALSE(has_data_record(file, kStammdaten));
  const ParsedFile comments_only{{DatevSection::raw("Stammdaten", "\r\n*x\r\n")}};
  EXPECT_FALSE(has_data_record(comments_only));
  EXPECT_FALSE(has_data_record(comments_only, kStammdaten));
}

}  // namespace
}  // namespace converter::formats::datev_lodas
