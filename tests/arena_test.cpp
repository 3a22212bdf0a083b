#include "arena.hpp"

#include <gtest/gtest.h>

#include <string>

namespace converter {
namespace {

TEST(ByteArenaTest, StoredCopiesStayValidAndIndependentOfTheSource) {
  ByteArena arena;
  std::string source = "Bewegungsdaten";
  const std::string_view copy = arena.store(source);
  source.assign(source.size(), 'x');
  EXPECT_EQ(copy, "Bewegungsdaten");
  EXPECT_TRUE(arena.store("").empty());

  // Small and large pieces interleaved: the small ones after a large one
  // still land beside the earlier small ones, and nothing overlaps.
  const std::string large(20u << 20, 'L');
  std::vector<std::string_view> small;
  for (int i = 0; i < 1000; ++i) {
    small.push_back(arena.store("piece " + std::to_string(i)));
    if (i == 500) {
      EXPECT_EQ(arena.store(large), large);
    }
  }
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(small[static_cast<std::size_t>(i)], "piece " + std::to_string(i));
  EXPECT_EQ(copy, "Bewegungsdaten");

  ByteArena moved = std::move(arena);
  EXPECT_EQ(copy, "Bewegungsdaten");
  EXPECT_GE(moved.reserved(), large.size());
}

}  // namespace
}  // namespace converter
