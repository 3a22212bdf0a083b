/*
 * Ties the title constant to the guide in the source tree, then checks the two tests that
 * recognise a guide, by its first bytes and by its file name. The guide is read from the path in
 * CONVERTER_GUIDE, so a changed title line there fails the first test.
 */
#include "shipped_guide.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

#ifndef CONVERTER_GUIDE
#error "CONVERTER_GUIDE must name the LIESMICH.txt of the source tree"
#endif

namespace converter {
namespace {

TEST(ShippedGuideTest, TheTitleIsTheFirstLineOfTheGuideThatShips) {
  const std::string guide = testutil::read_file(CONVERTER_GUIDE);
  // An unreadable guide reads as empty and fails here as well.
  EXPECT_EQ(guide.substr(0, guide.find("\r\n")), "\xEF\xBB\xBF" + std::string(kGuideTitle));
  EXPECT_TRUE(starts_as_guide(guide.substr(0, kGuideStartSize)));
}

TEST(ShippedGuideTest, KnownByItsFirstLineNeverByItsNameAlone) {
  const std::string title(kGuideTitle);
  struct Case {
    std::string start;
    bool guide;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" + title + "\r\n", true},
      {title + "\r\n", true},  // saved without the byte-order mark
      {title + "\n", true},    // ... or with LF
      {title, true},           // the title alone
      {title + " 2\r\n", false},
      {title + "\r", false},
      {title.substr(0, title.size() - 1), false},
      {" " + title + "\r\n", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + title + "\r\n", false},
      {"OLVEX DATEV-LODAS-ZUSAMMENF\xDCHRUNG - ANLEITUNG\r\n", false},  // in cp1252
      {"[Allgemein]\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_as_guide(c.start), c.guide) << testing::PrintToString(c.start);
  }
  // The longest accepted start: mark, title and CRLF. One byte less would end in a lone CR, an
  // ending refused above.
  EXPECT_EQ(kGuideStartSize, ("\xEF\xBB\xBF" + title + "\r\n").size());
  // Case is ignored, but the whole name has to match.
  for (const char* name : {"LIESMICH.txt", "liesmich.txt", "LIESMICH.TXT"}) {
    EXPECT_TRUE(named_as_guide(name)) << name;
  }
  for (const char* name : {"LIESMICH.csv", "LIESMICH.txt.txt", "LIESMICH", "LIESMICH 2.txt"}) {
    EXPECT_FALSE(named_as_guide(name)) << name;
  }
}

}  // namespace
}  // namespace converter
