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
  for (const PatternMatch& m : section_header_pattern().find_all(bytes)) {
    found.push_back({m.start, m.end, std::string(m.group)});
  }
  return found;
}

TEST(SectionHeaderPatternTest, FindsWholeHeaderLines) {
  struct Case {
    std::string_view bytes;
    std::vector<Header> expected;
  };
  const Case cases[] = {
      {"[A]\r\nx\r\n[B]\n", {{0, 5, "A"}, {8, 12, "B"}}},
      {"[A]\r\n[B]\r\n", {{0, 5, "A"}, {5, 10, "B"}}},  // back to back
      {"pre\n[A]\n", {{4, 8, "A"}}},                    // after text
      {" \t[A]\t \r\nx", {{0, 9, "A"}}},                // blanks and tabs around
      {"[ A ]\n", {{0, 6, " A "}}},                     // the name as written
      {"[A]", {{0, 3, "A"}}},                           // the last line, no break
      {"x\n  [A] ", {{2, 8, "A"}}},                     // ... also with blanks
      {"x[A]\n", {}},                                   // not at a line start
      {"x [A]\n", {}},
      {"\r[A]\n", {}},                 // CR alone starts no line
      {"[A]x\n[B]\n", {{5, 9, "B"}}},  // text after "]"
      {"[A] x\n", {}},
      {"[A]]\n", {}},  // second "]"
      {"[A]\r", {}},   // CR without LF at the end
      {"[A] \r", {}},
      {"[A]\rx\n", {}},                   // CR without LF
      {"[]\n[B]\n", {{3, 7, "B"}}},       // empty name
      {"[ \t ]\n[B]\n", {{6, 10, "B"}}},  // blanks alone are no name
      {"[Satz\nbeschreibung]\r\nx", {}},  // a name never spans lines
      {"[Satz\rbeschreibung]\r\nx", {}},
      {"[a\n[b\n[c]\n", {{6, 10, "c"}}},
      {"[a[b]\n", {{0, 6, "a[b"}}},                  // "[" inside a name
      {"[M\xC3\xA4rz]\n", {{0, 8, "M\xC3\xA4rz"}}},  // UTF-8 name
      {"[M\xE4rz]\n[B]\n", {{7, 11, "B"}}},          // cp1252 byte: no header
      {std::string_view("[\0]\n", 4), {{0, 4, std::string("\0", 1)}}},
      {"\xEF\xBB\xBF[Allgemein]\r\nZiel=LODAS\r\n", {{3, 16, "Allgemein"}}},  // byte-order mark
      {"\xEF\xBB\xBF [A]\n", {{3, 8, "A"}}},
      {"\xEF\xBB[A]\n", {}},       // only a whole mark counts
      {"x\xEF\xBB\xBF[A]\n", {}},  // only at the very start
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(headers(c.bytes), c.expected) << PrintToString(c.bytes);
}

TEST(SectionHeaderPatternTest, HeaderWhenACrAloneEndsALine) {
  struct Case {
    std::string_view bytes;
    bool found;  // a header of [Allgemein]
  };
  const Case cases[] = {
      {"[Allgemein]\rBeraterNr=1\r", true},         // CR line breaks
      {"BeraterNr=1\r [ allgemein ]\t\r", true},    // a later line, any capitals
      {"[Allgemein]\r\r\nZiel=LODAS\r\r\n", true},  // CR CR LF
      {"x\n[Allgemein]", true},                     // LF, the last line
      {"x\r\n[Allgemein]\r\n", true},               // CR LF
      {"\xEF\xBB\xBF[Allgemein]\rx\r", true},       // after the byte-order mark
      {"x\r\xEF\xBB\xBF[Allgemein]\r", false},      // the mark only at the start
      {"[Allgemein] x\r", false},                   // text after "]"
      {"x [Allgemein]\r", false},                   // not at a line start
      {"[Bewegungsdaten]\r10;1\r", false},          // another section
      {"Notizen\rEinkauf\r", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_header_when_cr_ends_lines(c.bytes, "Allgemein"), c.found)
        << PrintToString(c.bytes);
  }
}

TEST(SectionHeaderPatternTest, ManyUnclosedBracketLinesStillFindTheLaterHeader) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "  [never closed\r\n";
  const std::size_t start = bytes.size();
  bytes += "[Bewegungsdaten]\r\n";
  EXPECT_EQ(headers(bytes), (std::vector<Header>{{start, bytes.size(), "Bewegungsdaten"}}));
  const std::string invalid = "[x\xFF\n" + bytes;
  EXPECT_EQ(headers(invalid), (std::vector<Header>{{start + 4, invalid.size(), "Bewegungsdaten"}}));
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
    EXPECT_TRUE(headers("[" + name + "\xE4]\n").empty()) << length;  // invalid byte
    EXPECT_TRUE(headers("[" + name + "\r]\n").empty()) << length;    // a line break
    EXPECT_TRUE(headers("[" + name + "\n]\n").empty()) << length;
    std::string text_after = "[" + name + "]";  // and text after the "]"
    text_after.append(name).append("\n");
    EXPECT_TRUE(headers(text_after).empty()) << length;
  }
}

}  // namespace
}  // namespace converter::formats::datev_lodas
