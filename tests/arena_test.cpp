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
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(small[static_cast<std::size_t>(i)], "piece " + std::to_string(i));
  EXPECT_EQ(copy, "Bewegungsdaten");

  ByteArena moved = std::move(arena);
  EXPECT_EQ(copy, "Bewegungsdaten");
  EXPECT_GE(moved.reserved(), large.size());
}

TEST(ByteArenaTest, PiecesSpreadOverManyBlocksStayIntact) {
  // More than three blocks' worth, in pieces that do not fill a block evenly.
  ByteArena arena;
  std::vector<std::string_view> pieces;
  pieces.reserve(120);
  for (int i = 0; i < 120; ++i) {
    pieces.push_back(arena.store(std::string(1 << 20, static_cast<char>('a' + i % 26))));
  }
  for (int i = 0; i < 120; ++i) {
    const std::string_view piece = pieces[static_cast<std::size_t>(i)];
    ASSERT_EQ(piece.size(), 1u << 20);
    EXPECT_EQ(piece.front(), 'a' + i % 26);
    EXPECT_EQ(piece.back(), 'a' + i % 26);
  }
  EXPECT_GE(arena.reserved(), 120u << 20);
}

}  // namespace
}  // namespace converter
