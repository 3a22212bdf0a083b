#include "formats/datev_lodas_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;

TEST(ParseLodasTest, SectionsRunFromHeaderLineToHeaderLine) {
  const std::string_view file =
      "dropped before the first header BeraterNr=1\r\n"
      "[Allgemein]\r\nBeraterNr=1\r\n"
      "[Satzbeschreibung]\r\n*c\r\n10;x\r\n"
      "[Leer]\n"
      " \t[ Bewegungsdaten ]\t \r\n10;r1\r\n[not a header] x\r\n10;r2\r\n"
      "[Hinweisdaten]";
  const LargeVector<DatevSection> expected = {
      {"Allgemein", "BeraterNr=1\r\n"},
      {"Satzbeschreibung", "*c\r\n10;x\r\n"},
      {"Leer", ""},
      {" Bewegungsdaten ", "10;r1\r\n[not a header] x\r\n10;r2\r\n"},
      {"Hinweisdaten", ""},  // a header on the last line, without a break
  };
  const ParsedFile parsed = parse_lodas(file, "./a.txt");
  EXPECT_EQ(parsed.sections, expected);
  EXPECT_EQ(parsed.descriptions, (LargeVector<Satzbeschreibung>{{"*c\r\n", "10;x"}}));
  EXPECT_EQ(parsed.entries, 3u);  // the line feeds of the bookings
  EXPECT_EQ(parsed.records, 3u);  // "[not a header] x" is a record
  EXPECT_EQ(parsed.path, "./a.txt");
  EXPECT_EQ(parsed.bytes.data(), file.data());
  EXPECT_FALSE(parsed.byte_order_mark);
  EXPECT_TRUE(parse_lodas("no header at all\r\n").sections.empty());
}

TEST(ParseLodasTest, ByteOrderMarkIsNotedAndHidesNoHeader) {
  const ParsedFile parsed = parse_lodas("\xEF\xBB\xBF[Allgemein]\r\nZiel=LODAS\r\n");
  EXPECT_TRUE(parsed.byte_order_mark);
  ASSERT_EQ(parsed.sections.size(), 1u);
  EXPECT_EQ(parsed.sections[0].name, "Allgemein");
}

TEST(ParseLodasTest, TheFileSettingsSayHowItsLinesAreRead) {
  struct Case {
    const char* what;
    std::string_view bytes;
    char separator;
    char comment_marker;
    LargeVector<Satzbeschreibung> descriptions;
    std::size_t records;
  };
  const Case cases[] = {
      {"defaults", "[Satzbeschreibung]\n*c\n10;a|b\n[Bewegungsdaten]\n*x\n10;1\n", ';', '*',
       {{"*c\n", "10;a|b"}}, 1},
      {"a separator and a comment character of its own, also before [Allgemein]",
       "[SATZBESCHREIBUNG]\n#c\n10|x;y\n[allgemein]\nfeldtrennzeichen = |\nKommentarzeichen=#\n"
       "[Bewegungsdaten]\n#x\n*10|1\n",
       '|', '#', {{"#c\n", "10|x;y"}}, 1},
      {"a TAB is a separator", "[Allgemein]\nFeldtrennzeichen=\t\n", '\t', '*', {}, 0},
      {"more than one byte is no separator: \";\" is read, and the file refused later",
       "[Allgemein]\nFeldtrennzeichen=||\nKommentarzeichen=//\n", ';', '*', {}, 0},
  };
  for (const Case& c : cases) {
    const ParsedFile parsed = parse_lodas(c.bytes);
    EXPECT_EQ(parsed.separator, c.separator) << c.what;
    EXPECT_EQ(parsed.comment_marker, c.comment_marker) << c.what;
    EXPECT_EQ(parsed.descriptions, c.descriptions) << c.what;
    EXPECT_EQ(parsed.records, c.records) << c.what;
  }
}

TEST(DescriptionListTest, DescriptionLinesWithTheCommentsBeforeThem) {
  struct Case {
    std::string_view content;
    LargeVector<Satzbeschreibung> expected;
  };
  const Case cases[] = {
      {"\r\n*c1\r\n\r\n*c2\r\n10;u_lod;x\r\n20;y\r\n*lost\r\n",
       {{"*c1\r\n\r\n*c2\r\n", "10;u_lod;x"}, {"", "20;y"}}},
      {"no semicolon\n;starts empty\n 7;blank kept\n",
       {{"", "no semicolon"}, {"", ";starts empty"}, {"", " 7;blank kept"}}},
      {"10;a\r\r\n20;b", {{"", "10;a\r"}, {"", "20;b"}}},  // one CR removed; last line kept
      {"\r\n\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    LargeVector<Satzbeschreibung> parsed;
    parse_descriptions(c.content, '*', parsed);
    EXPECT_EQ(parsed, c.expected) << PrintToString(c.content);
  }
}

TEST(LineFeedCountTest, LongByteStringsAreCountedAcrossEveryBlockBoundary) {
  // Line feeds at every distance from the counter's block and lane edges.
  std::string bytes(20000, 'x');
  std::size_t expected = 0;
  for (std::size_t at = 0; at < bytes.size(); at += (at % 97) + 1) {
    bytes[at] = '\n';
    ++expected;
  }
  for (std::size_t offset = 0; offset < 40; ++offset) {
    const std::string_view view = std::string_view(bytes).substr(offset);
    std::size_t naive = 0;
    for (const char c : view) naive += c == '\n' ? 1u : 0u;
    EXPECT_EQ(count_line_feeds(view), naive) << "offset " << offset;
  }
  EXPECT_EQ(count_line_feeds(std::string(20000, '\n')), 20000u);
  EXPECT_EQ(count_line_feeds(bytes), expected);
  EXPECT_EQ(count_line_feeds("r1\r\nr2"), 1u);
}

}  // namespace
}  // namespace converter::formats::datev_lodas
