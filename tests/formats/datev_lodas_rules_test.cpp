#include "formats/datev_lodas_rules.hpp"

#include "formats/datev_lodas_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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
  for (const Case& c : cases) {
    EXPECT_EQ(same_section(c.a, c.b), c.same) << PrintToString(c.a) << " " << PrintToString(c.b);
    if (c.same) {
      EXPECT_EQ(section_name_hash(c.a), section_name_hash(c.b)) << PrintToString(c.a);
      EXPECT_EQ(section_tag(c.a), section_tag(c.b)) << PrintToString(c.a);
    }
  }
  EXPECT_EQ(section_role(" allgemein "), SectionRole::Allgemein);
  EXPECT_EQ(section_role("SATZBESCHREIBUNG"), SectionRole::Satzbeschreibung);
  EXPECT_EQ(section_role("Stammdaten"), SectionRole::Data);
  EXPECT_EQ(section_role("Hinweisdaten"), SectionRole::Data);
  EXPECT_EQ(section_role("Entfernen"), SectionRole::Data);
  EXPECT_EQ(section_tag(" allgemein "), 0u);
  EXPECT_EQ(section_tag("Satzbeschreibung"), 0u);
  EXPECT_NE(section_tag("Stammdaten"), 0u);
  EXPECT_NE(section_tag(""), 0u);
  EXPECT_NE(section_tag("Stammdaten"), section_tag("Bewegungsdaten"));
  EXPECT_TRUE(is_described_section(" stammdaten"));
  EXPECT_TRUE(is_described_section("BEWEGUNGSDATEN"));
  EXPECT_FALSE(is_described_section("Hinweisdaten"));
}

TEST(RecordNumberTest, TextIdentityAndOrderOfANumber) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    Bytes field;
    Bytes text;
    Bytes identity;
    std::uint64_t order;
  };
  const Case cases[] = {
      {"10", "10", "10", 10},
      {"+10", "+10", "10", 10},
      {"010", "010", "10", 10},
      {" 10\t", "10", "10", 10},
      {"\302\24010\343\200\200", "10", "10", 10},  // Unicode white space at both ends
      {"\r\n7\x0B\x0C", "7", "7", 7},
      {"0", "0", "0", 0},
      {"000", "000", "0", 0},
      {"+0", "+0", "0", 0},
      {"18446744073709551614", "18446744073709551614", "18446744073709551614", kMax - 1},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615", kMax},
      // Too large to order, but still a number by its value.
      {"018446744073709551616", "018446744073709551616", "18446744073709551616", kMax},
      {"", "", "", kMax},
      {"   ", "", "", kMax},
      {"+", "+", "+", kMax},
      {"-", "-", "-", kMax},
      {"-1", "-1", "-1", kMax},
      {"++1", "++1", "++1", kMax},
      {"A1", "A1", "A1", kMax},
      {"1 0", "1 0", "1 0", kMax},
      {"1\xE4", "1\xE4", "1\xE4", kMax},               // not UTF-8
      {" \xA0" "10 ", "\xA0" "10", "\xA0" "10", kMax},            // a cp1252 blank is no UTF-8 blank
      {"\xEF\xBC\x91", "\xEF\xBC\x91", "\xEF\xBC\x91", kMax},  // a full-width digit is no ASCII digit
      {"\342\200\2131", "\342\200\2131", "\342\200\2131", kMax},  // zero width space is not white space
  };
  for (const Case& c : cases) {
    const RecordNumber number(c.field);
    EXPECT_EQ(number.text(), c.text) << PrintToString(c.field);
    EXPECT_EQ(number.identity(), c.identity) << PrintToString(c.field);
    EXPECT_EQ(number.order(), c.order) << PrintToString(c.field);
  }
}

TEST(RecordNumberTest, NumbersAndLayoutsOfLines) {
  struct Case {
    Bytes line;
    char separator;
    Bytes number;
    Bytes layout;
  };
  const Case cases[] = {
      {"10;u_lod;a#bwd;", ';', "10", "u_lod;a#bwd"},
      {" 010 ;u_lod;a#bwd ;;\t", ';', "010", "u_lod;a#bwd"},
      {"10 a;x", ';', "10 a", "x"},
      {"10", ';', "10", ""},
      {";x", ';', "", "x"},
      {"10|a;b|", '|', "10", "a;b"},
      {"10;a|b", '|', "10;a", "b"},
      {"10\ta", '\t', "10", "a"},
      {"10;;a", ';', "10", ";a"},  // an empty field inside stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordNumber::of_line(c.line, c.separator).text(), c.number) << PrintToString(c.line);
    EXPECT_EQ(description_layout(c.line, c.separator), c.layout) << PrintToString(c.line);
  }
}

TEST(LineRulesTest, CommentMarkersSeparatorsAndLines) {
  EXPECT_EQ(comment_marker(std::nullopt), '*');
  EXPECT_EQ(comment_marker(Bytes("#")), '#');
  EXPECT_EQ(comment_marker(Bytes("//")), '*');
  EXPECT_EQ(comment_marker(Bytes("")), '*');
  EXPECT_EQ(field_separator(std::nullopt), ';');
  EXPECT_EQ(field_separator(Bytes("\t")), '\t');
  EXPECT_EQ(field_separator(Bytes(" ")), ' ');
  EXPECT_EQ(field_separator(Bytes("||")), std::nullopt);
  EXPECT_EQ(field_separator(Bytes("\xC2\xA7")), std::nullopt);  // a UTF-8 section sign
  EXPECT_EQ(field_separator(Bytes("")), std::nullopt);

  std::vector<std::string> lines;
  for_each_line("\r\na\r\n\nb\r\r\nc", [&](Bytes line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\r", "c"}));
}

TEST(DataRecordTest, LinesOfDataSectionsThatAreNeitherEmptyNorComments) {
  ParsedFile file;
  file.sections = {
      {"Allgemein", "BeraterNr=1\r\n"},
      {"Satzbeschreibung", "10;x\r\n"},
      {"Bewegungsdaten", "10;a\r\n\r\n* comment\r\n  \r\n# not one here\r\n"},
      {"hinweisdaten", "20;b\n21;c"},
  };
  std::vector<std::string> records;
  for_each_data_record(file, [&](const DatevSection& section, Bytes line) {
    records.push_back(std::string(section.name) + ": " + std::string(line));
  });
  EXPECT_EQ(records, (std::vector<std::string>{"Bewegungsdaten: 10;a", "Bewegungsdaten:   ",
                                               "Bewegungsdaten: # not one here",
                                               "hinweisdaten: 20;b", "hinweisdaten: 21;c"}));
  file.comment_marker = '#';
  records.clear();
  for_each_data_record(file, [&](const DatevSection&, Bytes line) {
    records.emplace_back(line);
    return records.size() < 3;  // a walk ended early
  });
  EXPECT_EQ(records, (std::vector<std::string>{"10;a", "* comment", "  "}));
}

}  // namespace
}  // namespace converter::formats::datev_lodas
