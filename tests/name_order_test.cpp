#include "name_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace converter::name_order {
namespace {

TEST(NameOrderTest, UpperCaseOfTheFirstRangeIsTheSimpleMapping) {
  // Every code unit below U+0180 whose simple uppercase differs from it,
  // from the Unicode character database; all others map to themselves.
  // U+00DF (sharp s), U+0138 (kra) and U+0149 (n after apostrophe) have no
  // simple uppercase; U+0130 is a capital already.
  const std::map<char16_t, char16_t> changed = {
      {0x0061, 0x0041}, {0x0062, 0x0042}, {0x0063, 0x0043}, {0x0064, 0x0044}, {0x0065, 0x0045},
      {0x0066, 0x0046}, {0x0067, 0x0047}, {0x0068, 0x0048}, {0x0069, 0x0049}, {0x006A, 0x004A},
      {0x006B, 0x004B}, {0x006C, 0x004C}, {0x006D, 0x004D}, {0x006E, 0x004E}, {0x006F, 0x004F},
      {0x0070, 0x0050}, {0x0071, 0x0051}, {0x0072, 0x0052}, {0x0073, 0x0053}, {0x0074, 0x0054},
      {0x0075, 0x0055}, {0x0076, 0x0056}, {0x0077, 0x0057}, {0x0078, 0x0058}, {0x0079, 0x0059},
      {0x007A, 0x005A}, {0x00B5, 0x039C}, {0x00E0, 0x00C0}, {0x00E1, 0x00C1}, {0x00E2, 0x00C2},
      {0x00E3, 0x00C3}, {0x00E4, 0x00C4}, {0x00E5, 0x00C5}, {0x00E6, 0x00C6}, {0x00E7, 0x00C7},
      {0x00E8, 0x00C8}, {0x00E9, 0x00C9}, {0x00EA, 0x00CA}, {0x00EB, 0x00CB}, {0x00EC, 0x00CC},
      {0x00ED, 0x00CD}, {0x00EE, 0x00CE}, {0x00EF, 0x00CF}, {0x00F0, 0x00D0}, {0x00F1, 0x00D1},
      {0x00F2, 0x00D2}, {0x00F3, 0x00D3}, {0x00F4, 0x00D4}, {0x00F5, 0x00D5}, {0x00F6, 0x00D6},
      {0x00F8, 0x00D8}, {0x00F9, 0x00D9}, {0x00FA, 0x00DA}, {0x00FB, 0x00DB}, {0x00FC, 0x00DC},
      {0x00FD, 0x00DD}, {0x00FE, 0x00DE}, {0x00FF, 0x0178}, {0x0101, 0x0100}, {0x0103, 0x0102},
      {0x0105, 0x0104}, {0x0107, 0x0106}, {0x0109, 0x0108}, {0x010B, 0x010A}, {0x010D, 0x010C},
      {0x010F, 0x010E}, {0x0111, 0x0110}, {0x0113, 0x0112}, {0x0115, 0x0114}, {0x0117, 0x0116},
      {0x0119, 0x0118}, {0x011B, 0x011A}, {0x011D, 0x011C}, {0x011F, 0x011E}, {0x0121, 0x0120},
      {0x0123, 0x0122}, {0x0125, 0x0124}, {0x0127, 0x0126}, {0x0129, 0x0128}, {0x012B, 0x012A},
      {0x012D, 0x012C}, {0x012F, 0x012E}, {0x0131, 0x0049}, {0x0133, 0x0132}, {0x0135, 0x0134},
      {0x0137, 0x0136}, {0x013A, 0x0139}, {0x013C, 0x013B}, {0x013E, 0x013D}, {0x0140, 0x013F},
      {0x0142, 0x0141}, {0x0144, 0x0143}, {0x0146, 0x0145}, {0x0148, 0x0147}, {0x014B, 0x014A},
      {0x014D, 0x014C}, {0x014F, 0x014E}, {0x0151, 0x0150}, {0x0153, 0x0152}, {0x0155, 0x0154},
      {0x0157, 0x0156}, {0x0159, 0x0158}, {0x015B, 0x015A}, {0x015D, 0x015C}, {0x015F, 0x015E},
      {0x0161, 0x0160}, {0x0163, 0x0162}, {0x0165, 0x0164}, {0x0167, 0x0166}, {0x0169, 0x0168},
      {0x016B, 0x016A}, {0x016D, 0x016C}, {0x016F, 0x016E}, {0x0171, 0x0170}, {0x0173, 0x0172},
      {0x0175, 0x0174}, {0x0177, 0x0176}, {0x017A, 0x0179}, {0x017C, 0x017B}, {0x017E, 0x017D},
      {0x017F, 0x0053},
  };
  for (char16_t unit = 0; unit < 0x180; ++unit) {
    const auto found = changed.find(unit);
    const char16_t expected = found == changed.end() ? unit : found->second;
    EXPECT_EQ(int{to_upper(unit)}, int{expected}) << "U+" << std::hex << int{unit};
  }
  // Beyond the range nothing changes: Latin Extended-B, Greek, Cyrillic, a
  // high surrogate, the replacement character.
  for (const int unit : {0x0180, 0x01C6, 0x03BC, 0x0434, 0xD83D, 0xFFFD}) {
    EXPECT_EQ(int{to_upper(static_cast<char16_t>(unit))}, unit) << "U+" << std::hex << unit;
  }
}

TEST(NameOrderTest, KeysAreUpperCasedUtf16WithInvalidBytesReplaced) {
  EXPECT_EQ(key("lohn_2026_01.txt"), u"LOHN_2026_01.TXT");
  EXPECT_EQ(key("M\xC3\xA4rz \xC3\x9F \xC5\xBF"), u"M\u00C4RZ \u00DF S");
  EXPECT_EQ(key("M\xE4rz"), u"M\uFFFDRZ");              // a cp1252 byte is no UTF-8
  EXPECT_EQ(key("\xF0\x9F\x98\x80"), u"\U0001F600");    // a surrogate pair, unchanged
  EXPECT_EQ(key("\xD0\xB4\xC8\x80"), u"\u0434\u0200");  // beyond U+017F: unchanged
  EXPECT_EQ(key(""), u"");
}

TEST(NameOrderTest, NamesSortByTheirKeysThenByTheirRawBytes) {
  // Each list in the expected order; sorting any shuffle of it gives it back.
  const std::vector<std::vector<std::string>> cases = {
      {"lohn_2026_01.txt", "Lohn_2026_02.txt", "lohn_2026_10.txt", "lohn_2026_2.txt"},
      // Upper-casing puts "_" (U+005F) after the letters, "." before them.
      {"a.txt", "ab.txt", "B.txt", "b_a", "b_c.txt", "_x.txt"},
      // Equal keys: the raw bytes decide, capitals (smaller bytes) first.
      {"LOHN.TXT", "LOHN.txt", "Lohn.txt", "lohn.TXT", "lohn.txt"},
      // Latin-1 letters after ASCII, by their capitals: a with diaeresis
      // (U+00C4) before o with diaeresis (U+00D6) before sharp s (U+00DF,
      // which stays small); y with diaeresis goes with its capital U+0178.
      {"Z.txt", "\xC3\xA4pfel.txt", "\xC3\x96l.txt", "\xC3\xB6l2.txt", "\xC3\x9F.txt",
       "\xC3\xBF.txt"},
      // Dotless i and long s equal I and S; the raw bytes then decide.
      {"I.txt", "i.txt", "\xC4\xB1.txt", "S.txt", "s.txt", "\xC5\xBF.txt"},
      // U+FFFD for a byte that is no UTF-8 sorts after every letter of the
      // range (z with caron, U+017E, goes as U+017D), and two such names go
      // by their bytes.
      {"M\xC3\xA4rz.txt", "M\xC3\xBC.txt", "M\xC5\xBE.txt", "M\xE4rz.txt", "M\xFCrz.txt"},
      // UTF-16 code units, not code points: a character beyond U+FFFF
      // (surrogates from U+D800) before a full-width letter (U+FF21).
      {"\xE2\x82\xAC.txt", "\xF0\x9F\x98\x80.txt", "\xEF\xBC\xA1.txt"},
  };
  for (const std::vector<std::string>& expected : cases) {
    std::vector<std::string> names(expected.rbegin(), expected.rend());
    std::rotate(names.begin(), names.begin() + 1, names.end());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return before(key(a), a, key(b), b);
    });
    EXPECT_EQ(names, expected) << testing::PrintToString(expected);
  }
}

}  // namespace
}  // namespace converter::name_order
