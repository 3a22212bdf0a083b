#include "formats/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace converter::formats {
namespace {

TEST(TextTest, QuotedTextIsValidUtf8OfAtMost40Characters) {
  EXPECT_EQ(quote_text("M\xC3\xBCller"), "M\xC3\xBCller");
  EXPECT_EQ(quote_text(std::string(40, 'x')), std::string(40, 'x'));
  // Characters, not bytes, are counted, and none is cut in two.
  EXPECT_EQ(quote_text(std::string(39, 'x') + "\xC3\xBC\xC3\xBC"),
            std::string(39, 'x') + "\xC3\xBC...");
  // Bytes that are no UTF-8 show as U+FFFD.
  EXPECT_EQ(quote_text("M\xFCller"), "M\xEF\xBF\xBDller");
}

TEST(TextTest, RecordsCounted) {
  EXPECT_EQ(records_text(0), "0 records");
  EXPECT_EQ(records_text(1), "1 record");
  EXPECT_EQ(records_text(17), "17 records");
}

}  // namespace
}  // namespace converter::formats
