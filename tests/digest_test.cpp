#include "digest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace converter {
namespace {

// The values the function's author publishes, and others found in
// independent implementations: every path of the function (under 4, 8 and
// 32 bytes, a stripe of 32 and more) is met.
TEST(DigestTest, PublishedValues) {
  const struct {
    std::string input;
    std::uint64_t digest;
  } cases[] = {
      {"", 0xEF46DB3751D8E999ULL},
      {"a", 0xD24EC4F1A98C6E5BULL},
      {"abc", 0x44BC2CF5AD770999ULL},
      {"12345678901234567890123456789012", 0x40FD1AA52D98274CULL},
      {"The quick brown fox jumps over the lazy dog", 0x0B242D361FDA71BCULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xxh64(c.input), c.digest) << '"' << c.input << '"';
  }
}

TEST(DigestTest, TextIsSixteenHexDigitsAndReadsBack) {
  EXPECT_EQ(digest_text(0x0B242D361FDA71BCULL), "0b242d361fda71bc");
  EXPECT_EQ(digest_text(0), "0000000000000000");
  EXPECT_EQ(parse_digest_text("0b242d361fda71bc"), 0x0B242D361FDA71BCULL);
  for (const std::string bad : {"", "0b242d361fda71b", "0b242d361fda71bcd", "0B242D361FDA71BC",
                                "0b242d361fda71bg", " b242d361fda71bc"}) {
    EXPECT_EQ(parse_digest_text(bad), std::nullopt) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace converter
