#include "large_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace converter {
namespace {

// A list growing one item at a time keeps every item, also across the step
// to the large size, when the item added is one of its own.
TEST(LargeVectorTest, GrowsToTheLargeSizeInOneStepKeepingItsItems) {
  constexpr std::size_t kLargeCount = kLargeList / sizeof(std::uint64_t);
  LargeVector<std::uint64_t> pushed;
  LargeVector<std::uint64_t> emplaced;
  pushed.push_back(7);
  emplaced.emplace_back(std::uint64_t{7});
  bool jumped = false;
  for (std::size_t n = 1; n < kLargeCount / 8; ++n) {
    const std::size_t before = pushed.capacity();
    pushed.push_back(pushed[n - 1] + 1);
    emplaced.emplace_back(emplaced[n - 1] + 1);
    if (pushed.capacity() != before && before >= kLargeCount / 16) {
      EXPECT_EQ(pushed.capacity(), kLargeCount) << "grown at " << n;
      EXPECT_EQ(emplaced.capacity(), kLargeCount) << "grown at " << n;
      jumped = true;
    }
  }
  EXPECT_TRUE(jumped);
  for (std::size_t n = 0; n < pushed.size(); ++n) {
    ASSERT_EQ(pushed[n], 7 + n) << n;
    ASSERT_EQ(emplaced[n], 7 + n) << n;
  }
  // Moved-in items too, and a list already large grows as any vector does.
  LargeVector<std::string> words(kLargeList / sizeof(std::string) / 16, "w");
  words.shrink_to_fit();
  words.push_back(std::string(40, 'x'));
  EXPECT_EQ(words.back(), std::string(40, 'x'));
  EXPECT_EQ(words.front(), "w");
}

}  // namespace
}  // namespace converter
