#include "formats/datev_lodas_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;

TEST(SettingsTest, FirstStatementOfEachKeyInEveryAllgemeinSection) {
  const Settings settings = Settings::read({
      "BeraterNr=123\r\n"
      " datumsformat \t= \tTT.MM.JJJJ \r\n"
      "Zahlenkomma=\r\n"         // empty, but stated
      "Stringbegrenzer=\"=\"\n"  // the value may hold "="
      "no statement\r\n"
      "Feldtrennzeichen=\t\r\n"                // a value of blanks alone stays
      "StammdatenGueltigAb=01.01.2026\r\r\n",  // one CR is the line break
      "Datumsformat=JJJJ-MM-TT\r\nZiel=LODAS\r\n",
  });
  const std::pair<std::string_view, std::optional<Bytes>> expected[] = {
      {"BeraterNr", "123"},
      {"Datumsformat", "TT.MM.JJJJ"},  // the first statement counts
      {"zahlenkomma", ""},
      {"Stringbegrenzer", "\"=\""},
      {"Feldtrennzeichen", "\t"},
      {"StammdatenGueltigAb", "01.01.2026\r"},
      {"ziel", "LODAS"},  // from the second section
      {"Kommentarzeichen", std::nullopt},
      {"MandantenNr", std::nullopt},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(settings.value(key), value) << key;
  ASSERT_NE(settings.stated_twice(), nullptr);
  EXPECT_EQ(settings.stated_twice()->key, Bytes("datumsformat"));  // as first written
  std::vector<std::string> keys;
  for (const Statement& statement : settings.statements()) keys.emplace_back(statement.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"BeraterNr", "datumsformat", "Zahlenkomma", "Stringbegrenzer",
                                      "Feldtrennzeichen", "StammdatenGueltigAb", "Ziel"}));
  EXPECT_EQ(Settings().value("Ziel"), std::nullopt);
}

TEST(SettingsTest, ValuesSeparatorsAndWhatTheyMean) {
  EXPECT_TRUE(same_value("Ziel", "LODAS", "lodas"));
  EXPECT_TRUE(same_value("ziel", "LODAS", "Lodas"));
  EXPECT_FALSE(same_value("Datumsformat", "tt.mm.jjjj", "TT.MM.JJJJ"));
  EXPECT_FALSE(same_value("Ziel", "LODAS", "LODAS "));

  struct Case {
    std::string_view allgemein;
    std::optional<char> separator;
    char comment_marker;
    std::optional<Bytes> stated_twice;
  };
  const Case cases[] = {
      {"", ';', '*', std::nullopt},
      {"Feldtrennzeichen=|\nKommentarzeichen=#\n", '|', '#', std::nullopt},
      {"feldtrennzeichen=,\nFeldtrennzeichen=|\n", ',', '*', "feldtrennzeichen"},
      {"Feldtrennzeichen=||\nKommentarzeichen=//\n", std::nullopt, '*', std::nullopt},
      {"Feldtrennzeichen=\n", std::nullopt, '*', std::nullopt},
      {"Feldtrennzeichen=\t\nFeldtrennzeichen= \n", '\t', '*', "Feldtrennzeichen"},
      {"Feldtrennzeichen= ; \n", ';', '*', std::nullopt},
      {"Ziel=LODAS\nZiel=lodas\nZahlenkomma=,\nZahlenkomma= , \n", ';', '*', std::nullopt},
      {"A=1\nB=1\nB=2\nA=2\n", ';', '*', "B"},  // the differing statement that comes first
  };
  for (const Case& c : cases) {
    const Settings settings = Settings::read({c.allgemein});
    EXPECT_EQ(settings.field_separator(), c.separator) << PrintToString(c.allgemein);
    EXPECT_EQ(settings.comment_marker(), c.comment_marker) << PrintToString(c.allgemein);
    EXPECT_EQ(
        settings.stated_twice() ? std::optional<Bytes>(settings.stated_twice()->key) : std::nullopt,
        c.stated_twice)
        << PrintToString(c.allgemein);
  }
}

TEST(SettingsTest, ManyDistinctKeysAreReadLikeAnyOther) {
  std::string allgemein;
  for (int i = 0; i < 100000; ++i) allgemein += "Schluessel" + std::to_string(i) + "=1\n";
  allgemein += "schluessel99999=2\nZiel=LODAS\n";
  const Settings settings = Settings::read({allgemein});
  ASSERT_NE(settings.stated_twice(), nullptr);
  EXPECT_EQ(settings.stated_twice()->key, Bytes("Schluessel99999"));
  EXPECT_EQ(settings.value("Ziel"), Bytes("LODAS"));
  EXPECT_EQ(settings.statements().size(), 100001u);
}

TEST(SettingsTest, CommentLinesAreNoStatements) {
  const Settings settings = Settings::read({
      "* Hinweis: Datumsformat=TT.MM.JJJJ\r\n"
      "Datumsformat=JJJJ-MM-TT\r\n"
      "# Kommentar=1\r\n",
      "Kommentarzeichen=#\r\n"
      "=ohne Schluessel\r\n",
  });
  std::vector<std::string> keys;
  for (const Statement& statement : settings.statements()) keys.emplace_back(statement.key);
  // The comment character is "#": a line starting with "*" is a statement.
  EXPECT_EQ(keys, (std::vector<std::string>{"* Hinweis: Datumsformat", "Datumsformat",
                                            "Kommentarzeichen", ""}));
  EXPECT_EQ(settings.stated_twice(), nullptr);
  EXPECT_EQ(
      Settings::read({"* Datumsformat=TT.MM.JJJJ\r\nDatumsformat=JJJJ\r\n"}).value("Datumsformat"),
      Bytes("JJJJ"));
  EXPECT_EQ(settings.find("KOMMENTARZEICHEN")->value, Bytes("#"));
}

}  // namespace
}  // namespace converter::formats::datev_lodas
