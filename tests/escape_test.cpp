/*
 * Checks two ways of making text visible on one line: quote_debug adds quotes and escapes quotes,
 * backslashes and invisible characters, while escape_controls rewrites control characters and
 * replaces invalid UTF-8.
 */
#include "escape.hpp"

#include <gtest/gtest.h>

namespace converter {
namespace {

TEST(EscapeTest, QuoteDebugEscapesWhatAReaderCannotSee) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The explicit length 4 keeps the final NUL, which a view built from the bare literal would
  // drop. Escapes name code points, not bytes: CC 81 decodes to 0x0C * 64 + 1 = 0x301.
  const Case cases[] = {
      {"Bewegungsdaten", R"("Bewegungsdaten")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01\x1B\x7F", R"("\u{1}\u{1b}\u{7f}")"},
      {"M\xC3\xA4rz \xE2\x82\xAC", "\"M\xC3\xA4rz \xE2\x82\xAC\""},  // letters stay
      {"e\xCC\x81", R"("e\u{301}")"},                                // a combining mark
      {"\xC2\xA0|\xE2\x80\x8B|\xEF\xBB\xBF", R"("\u{a0}|\u{200b}|\u{feff}")"},
      {"\xE2\x80\xA8", R"("\u{2028}")"},
      {"\xEF\xBF\xBE", R"("\u{fffe}")"},
      {"\xFF", R"("\u{fffd}")"},  // invalid UTF-8 shows as what a lossy conversion makes of it
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote_debug(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

TEST(EscapeTest, EscapeControlsKeepsEveryLineOneLine) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Backslashes pass through, so a real newline and a typed backslash with n give the same output.
  // The lone byte E4 becomes U+FFFD itself, where quote_debug writes that character as an escape.
  const Case cases[] = {
      {"Reading file lohn.txt", "Reading file lohn.txt"},
      {"a\nb\r\n", R"(a\nb\r\n)"},
      {std::string_view("\t\0", 2), R"(\t\0)"},
      {"\x1B[31mrot\x1B[0m", R"(\u{1b}[31mrot\u{1b}[0m)"},
      {"\x7F\xC2\x85\xC2\x9F\xC2\xA0", "\\u{7f}\\u{85}\\u{9f}\xC2\xA0"},  // C1 controls; NBSP stays
      {"\\ \"M\xC3\xA4rz\"", "\\ \"M\xC3\xA4rz\""},  // backslashes and quotes as they are
      {"\xE4", "\xEF\xBF\xBD"},                      // invalid UTF-8
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.text), c.expected) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace converter
