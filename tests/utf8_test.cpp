/*
 * Pins down the UTF-8 helpers by tables and literals of exact bytes: decoding one character,
 * validity, lossy repair, UTF-16 and cp1252 conversion, and white space. Malformed input is
 * expected to yield U+FFFD and a length to skip, and the lossy conversions must follow the same
 * split into bad pieces. The cp1252 test leans on decode() to count characters, so a fault there
 * can surface in both tests.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace converter::utf8 {
namespace {

TEST(Utf8Test, DecodeTakesWellFormedSequencesAndMaximalSubpartsOfBadOnes) {
  struct Case {
    std::string_view bytes;
    char32_t scalar;
    // Bytes consumed, on bad input too: E2 82 could still begin a character, so both go as one
    // piece (2), while A0 can never follow ED, so only the ED goes (1).
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA4", U'\u00E4', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xC0\x80", 0xFFFD, 1, false},          // overlong lead byte
      {"\xE0\x80\x80", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xE2\x82", 0xFFFD, 2, false},          // truncated at the end
      {"\xE2\x82X", 0xFFFD, 2, false},         // cut short by an ASCII byte
      {"\x80", 0xFFFD, 1, false},              // a lone continuation byte
      {"\xFF", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.scalar, c.scalar) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Test, LossyConversionReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Lohn M\xC3\xA4rz.txt", "Lohn M\xC3\xA4rz.txt"},
      {"Lohn M\xE4rz.txt", "Lohn M\xEF\xBF\xBDrz.txt"},  // cp1252 umlaut
      {"\xE2\x82.txt", "\xEF\xBF\xBD.txt"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"a\x80\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_valid_lossy(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(is_valid(to_valid_lossy(c.bytes)));
  }
  EXPECT_FALSE(is_valid("M\xE4rz"));
}

TEST(Utf8Test, Utf16ConversionsRoundTripAndReplaceUnpairedSurrogates) {
  const std::string text = "Lohn M\xC3\xA4rz \xF0\x9F\x98\x80.txt";
  EXPECT_EQ(from_utf16_lossy(to_utf16(text)), text);
  EXPECT_EQ(to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");

  const char16_t lone_high[] = {u'a', 0xD800, u'b'};
  // Octal escapes stop after three digits; a hex escape would swallow the following "b" as another
  // digit.
  EXPECT_EQ(from_utf16_lossy(std::u16string_view(lone_high, 3)), "a\357\277\275b");
  const char16_t lone_low_at_end[] = {u'a', 0xDC00};
  EXPECT_EQ(from_utf16_lossy(std::u16string_view(lone_low_at_end, 2)), "a\xEF\xBF\xBD");
}

TEST(Utf8Test, Cp1252AsWindowsReadsIt) {
  EXPECT_EQ(from_cp1252("Lohn M\xE4rz.txt"), "Lohn M\xC3\xA4rz.txt");
  EXPECT_EQ(from_cp1252("\x80\x9F\xA0\xFF"), "\xE2\x82\xAC\xC5\xB8\xC2\xA0\xC3\xBF");
  EXPECT_EQ(from_cp1252("\x81\x8D"), "\xC2\x81\xC2\x8D");  // unassigned: C1 controls
  // Every byte its own character: no two byte strings alike.
  std::string all;
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = from_cp1252(all);
  EXPECT_TRUE(is_valid(text));
  std::size_t characters = 0;
  // Ends only if decode() reports at least one byte for non-empty input.
  for (std::string_view rest = text; !rest.empty(); ++characters)
    rest.remove_prefix(decode(rest).length);
  EXPECT_EQ(characters, 255u);
}

TEST(Utf8Test, WhiteSpaceIsTheUnicodeProperty) {
  for (const char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u,
                           0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // U+200B, U+180E and U+FEFF are invisible yet lack the property.
  for (const char32_t c : {0x00u, 0x1Cu, 0x41u, 0x200Bu, 0x180Eu, 0xFEFFu}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace converter::utf8
