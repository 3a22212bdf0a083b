/*
 * Feeds the text of [Allgemein] sections, without their header lines, to Settings::read and checks
 * the outcome through its lookups. Sections passed in one call act as one run of lines: the first
 * statement of a key gives its value, and a later one with another value is reported by
 * stated_twice. Key names match whatever their case, yet are listed as first written. The tests
 * share no state.
 */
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
  // std::nullopt stands for a key that is not stated, which differs from one stated empty:
  // Zahlenkomma gives "", Kommentarzeichen gives nothing.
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
  // The two sections disagree on Datumsformat, so there is a conflict to report. The pointer is
  // null without one, hence ASSERT before it is dereferenced.
  ASSERT_NE(settings.stated_twice(), nullptr);
  EXPECT_EQ(settings.stated_twice()->key, Bytes("datumsformat"));  // as first written
  // One entry per key: the second Datumsformat adds none, and "no statement" is dropped because it
  // has no "=".
  std::vector<std::string> keys;
  for (const Statement& statement : settings.statements()) keys.emplace_back(statement.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"BeraterNr", "datumsformat", "Zahlenkomma", "Stringbegrenzer",
                                      "Feldtrennzeichen", "StammdatenGueltigAb", "Ziel"}));
  EXPECT_EQ(Settings().value("Ziel"), std::nullopt);
}

TEST(SettingsTest, ValuesSeparatorsAndWhatTheyMean) {
  // Case is ignored in the value of Ziel but counts in that of Datumsformat. Blanks count even for
  // Ziel, since trimming is the reader's work, not the comparison's.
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
  // An unstated separator falls back to ';', but a stated one that is not a single character gives
  // none; an unusable comment marker falls back to '*'. Repeats conflict by trimmed value, so ","
  // and " , " agree, while a tab and a space, being blanks alone, stay as they are and differ.
  const Case cases[] = {
      {"", ';', '*', std::nullopt},
      {"Feldtrennzeichen=|\nKommentarzeichen=#\n", '|', '#', std::nullopt},
      {"feldtrennzeichen=,\nFeldtrennzeichen=|\n", ',', '*', "feldtrennzeichen"},
      {"Feldtrennzeichen=||\nKommentarzeichen=//\n", std::nullopt, '*', std::nullopt},
      {"Feldtrennzeichen=\n", std::nullopt, '*', std::nullopt},
      {"Feldtrennzeichen=\t\nFeldtrennzeichen= \n", '\t', '*', "Feldtrennzeichen"},
      {"kommentarzeichen=#\n#x=1\n#x=2\n", ';', '#', std::nullopt},  // comment lines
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
  // Repeats the last generated key in other letters and with another value: a conflict, but no new
  // entry. The 100000 generated keys and Ziel make 100001.
  allgemein += "schluessel99999=2\nZiel=LODAS\n";
  const Settings settings = Settings::read({allgemein});
  ASSERT_NE(settings.stated_twice(), nullptr);
  EXPECT_EQ(settings.stated_twice()->key, Bytes("Schluessel99999"));
  EXPECT_EQ(settings.value("Ziel"), Bytes("LODAS"));
  EXPECT_EQ(settings.statements().size(), 100001u);
}

// Keys again near and far, in runs and in another section: each key's first
// statement in file order, and the first one stated again otherwise.
TEST(SettingsTest, KeysStatedAgainNearAndFar) {
  std::string first;
  for (int i = 0; i < 10; ++i) first += "K" + std::to_string(i) + "=1\n";
  // Repeating K3 with the same value is harmless; K5=2 contradicts K5=1 and comes before the K12
  // conflict of the second section.
  first += "k3=1\nK3=1\nK5=2\n";
  const std::string second = "K11=1\nK0=1\nK12=2\nK12=3\n";
  const Settings settings = Settings::read({first, second});
  std::vector<std::string> keys;
  for (const Statement& statement : settings.statements()) keys.emplace_back(statement.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"K0", "K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8",
                                            "K9", "K11", "K12"}));
  ASSERT_NE(settings.stated_twice(), nullptr);
  EXPECT_EQ(settings.stated_twice()->key, Bytes("K5"));
  EXPECT_EQ(settings.value("k12"), Bytes("2"));
  // Cuts the 5 bytes "K5=2\n" off the end, which leaves K12 as the first conflict.
  const Settings later = Settings::read({first.substr(0, first.size() - 5), second});
  ASSERT_NE(later.stated_twice(), nullptr);
  EXPECT_EQ(later.stated_twice()->key, Bytes("K12"));
}

TEST(SettingsTest, CommentLinesAreNoStatements) {
  // The marker stated in the second section governs the first as well: "# Kommentar=1" is dropped
  // there before "Kommentarzeichen=#" is reached.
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
  // With no marker stated, '*' applies, so the first line is a comment and does not supply the
  // value.
  EXPECT_EQ(
      Settings::read({"* Datumsformat=TT.MM.JJJJ\r\nDatumsformat=JJJJ\r\n"}).value("Datumsformat"),
      Bytes("JJJJ"));
  EXPECT_EQ(settings.find("KOMMENTARZEICHEN")->value, Bytes("#"));
}

}  // namespace
}  // namespace converter::formats::datev_lodas
