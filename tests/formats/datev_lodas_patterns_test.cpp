#include "formats/datev_lodas_patterns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;

struct Header {
  std::size_t start;
  std::size_t end;
  std::string name;
  bool operator==(const Header&) const = default;
};

void PrintTo(const Header& h, std::ostream* os) {
  *os << "{" << h.start << ", " << h.end << ", " << PrintToString(h.name) << "}";
}

std::vector<Header> headers(std::string_view bytes) {
  std::vector<Header> found;
  for (const PatternMatch& m : REGEX_SECTION_HEADER().find_all(bytes)) {
    found.push_back({m.start, m.end, std::string(m.group)});
  }
  return found;
}

TEST(SectionHeaderPatternTest, FindsHeaderLinesAsTheMultiLinePatternDoes) {
  struct Case {
    std::string_view bytes;
    std::vector<Header> expected;
  };
  const Case cases[] = {
      {"[A]\r\nx\r\n[B]\n", {{0, 5, "A"}, {8, 12, "B"}}},
      {"[A]\r\n[B]\r\n", {{0, 5, "A"}, {5, 10, "B"}}},                 // back to back
      {"pre\n[A]\n", {{4, 8, "A"}}},                                   // after text
      {"x[A]\n", {}},                                                  // not at a line start
      {"\r[A]\n", {}},                                                 // CR alone starts no line
      {"[A] \n", {}},                                                  // blank after "]"
      {"[A]x\n[B]\n", {{5, 9, "B"}}},                                  // text after "]"
      {"[A]]\n", {}},                                                  // second "]"
      {"[A]", {}},                                                     // end of file after "]"
      {"[A]\r", {}},                                                   // CR without LF at the end
      {"[A]\rx\n", {}},                                                // CR without LF
      {"[]\n[B]\n", {{3, 7, "B"}}},                                    // empty name
      {"[Satz\nbeschreibung]\r\nx", {{0, 21, "Satz\nbeschreibung"}}},  // a name spanning lines
      {"[a\n[b\n[c]\n", {{0, 10, "a\n[b\n[c"}}},                       // leftmost wins, "[" allowed
      {"[a\n[b]x\n[c]\n", {{8, 12, "c"}}},           // a failed span, search goes on
      {"[M\xC3\xA4rz]\n", {{0, 8, "M\xC3\xA4rz"}}},  // UTF-8 name
      {"[M\xE4rz]\n[B]\n", {{7, 11, "B"}}},          // cp1252 byte: no header
      {"[a\n\xFF\n[b]\n", {{5, 9, "b"}}},            // invalid byte ends a span
      {std::string_view("[\0]\n", 4), {{0, 4, std::string("\0", 1)}}},
      {"\xEF\xBB\xBF[Allgemein]\r\nZiel=LODAS\r\n", {{3, 16, "Allgemein"}}},  // byte-order mark
      {"\xEF\xBB[A]\n", {}},       // only a whole mark counts
      {"x\xEF\xBB\xBF[A]\n", {}},  // only at the very start
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(headers(c.bytes), c.expected) << PrintToString(c.bytes);
}

TEST(SectionHeaderPatternTest, ManyUnclosedBracketLinesStillFindTheLaterHeader) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "[never closed\r\n";
  const std::size_t start = bytes.size();
  bytes += "[Bewegungsdaten]\r\n";
  // The first "]" of the file closes one long name that began on the first
  // line: the whole stretch is the one header, as the pattern has it.
  const auto found = headers(bytes);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 0u);
  EXPECT_EQ(found[0].end, bytes.size());
  EXPECT_EQ(found[0].name.size(), start + 14);

  // A span cut short by an invalid byte is no header; the next line's span is.
  std::string invalid = "[x\xFF\n" + bytes;
  const auto after_invalid = headers(invalid);
  ASSERT_EQ(after_invalid.size(), 1u);
  EXPECT_EQ(after_invalid[0].start, 4u);
}

TEST(SectionHeaderPatternTest, NameEndIsFoundAtEveryPositionOfALongName) {
  // Long names are scanned several bytes at a time; whatever ends the name
  // must be seen at any position within such a stretch.
  for (std::size_t length = 1; length < 40; ++length) {
    const std::string name(length, 'n');
    EXPECT_EQ(headers("[" + name + "]\n"), (std::vector<Header>{{0, length + 3, name}})) << length;
    EXPECT_EQ(headers("[" + name + "\xC3\xA4]\n"),
              (std::vector<Header>{{0, length + 5, name + "\xC3\xA4"}}))
        << length;
    EXPECT_TRUE(headers("[" + name + "\xE4]\n").empty()) << length;          // invalid byte
    std::string text_after = "[" + name + "]";  // and text after the "]"
    text_after.append(name).append("\n");
    EXPECT_TRUE(headers(text_after).empty()) << length;
  }
}

TEST(NumberPatternTest, FirstKeyDirectlyFollowedByDigits) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string> advisor;
  };
  const Case cases[] = {
      {"BeraterNr=1234567\r\n", "1234567"},
      {"BeraterNr=0012345x", "0012345"},           // the run stops at a non-digit, zeros stay
      {"BeraterNr= 1\r\nBeraterNr=42\r\n", "42"},  // a blank: passed over
      {"BeraterNr=x BeraterNr=BeraterNr=7", "7"},
      {"a;BeraterNr=99;b BeraterNr=11", "99"},  // in the middle of a line, first wins
      {"beraterNr=1", std::nullopt},            // case-sensitive
      {"BeraterNr =1", std::nullopt},
      {"BeraterNr=", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = REGEX_BERATERNUMMER().find(c.bytes);
    ASSERT_EQ(found.has_value(), c.advisor.has_value()) << PrintToString(c.bytes);
    if (found) {
      EXPECT_EQ(std::string(found->group), *c.advisor) << PrintToString(c.bytes);
    }
  }
  const auto client = REGEX_MANDANTENNUMMER().find("MandantenNr=\r\nMandantenNr=00042\r\n");
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->group, "00042");
  EXPECT_EQ(client->start, 14u);
  EXPECT_EQ(client->end, 31u);
}

}  // namespace
}  // namespace converter::formats::datev_lodas
