#include "arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace converter {
namespace {

// Copies `bytes` into the arena as a run keeps a file it read: into a reservation,
// then kept.
std::string_view store(ByteArena& arena, std::string_view bytes) {
  char* place = arena.reserve(std::max<std::size_t>(bytes.size(), 1));
  if (place == nullptr) return {};
  std::copy(bytes.begin(), bytes.end(), place);
  return arena.commit(bytes.size());
}

TEST(ByteArenaTest, StoredCopiesStayValidAndIndependentOfTheSource) {
  ByteArena arena;
  std::string source = "Bewegungsdaten";
  const std::string_view copy = store(arena, source);
  source.assign(source.size(), 'x');
  EXPECT_EQ(copy, "Bewegungsdaten");
  EXPECT_TRUE(store(arena, "").empty());

  // Small and large pieces interleaved: the small ones after a large one
  // still land beside the earlier small ones, and nothing overlaps.
  const std::string large(20u << 20, 'L');
  std::vector<std::string_view> small;
  for (int i = 0; i < 1000; ++i) {
    small.push_back(store(arena, "piece " + std::to_string(i)));
    if (i == 500) {
      EXPECT_EQ(store(arena, large), large);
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
    pieces.push_back(store(arena, std::string(1 << 20, static_cast<char>('a' + i % 26))));
  }
  for (int i = 0; i < 120; ++i) {
    const std::string_view piece = pieces[static_cast<std::size_t>(i)];
    ASSERT_EQ(piece.size(), 1u << 20);
    EXPECT_EQ(piece.front(), 'a' + i % 26);
    EXPECT_EQ(piece.back(), 'a' + i % 26);
  }
  EXPECT_GE(arena.reserved(), 120u << 20);
}

TEST(ByteArenaTest, ReservationsAreKeptWithoutACopyOrGivenUp) {
  ByteArena arena;
  const std::string_view before = store(arena, "before");

  // A small reservation, given up: the next one is the same place.
  char* place = arena.reserve(100);
  ASSERT_NE(place, nullptr);
  arena.abandon();
  EXPECT_EQ(arena.reserve(50), place);

  // Kept: the bytes stay where they were read, and later pieces go behind.
  const std::string_view text = "kept";
  std::copy(text.begin(), text.end(), place);
  const std::string_view kept = arena.commit(4);
  EXPECT_EQ(kept.data(), place);
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(store(arena, "after"), "after");
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(before, "before");

  // A large reservation has a block of its own, which goes back when given up and
  // counts once kept.
  const std::size_t reserved = arena.reserved();
  const std::size_t large = std::size_t{40} << 20;
  place = arena.reserve(large);
  ASSERT_NE(place, nullptr);
  const std::string_view grow = "grow";
  std::copy(grow.begin(), grow.end(), place);
  // Grown, with what was read so far carried over, small again and large again.
  place = arena.reserve(large * 2, 4);
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(std::string_view(place, 4), "grow");
  place = arena.reserve(10, 4);
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(std::string_view(place, 4), "grow");
  place = arena.reserve(large, 4);
  ASSERT_NE(place, nullptr);
  EXPECT_EQ(std::string_view(place, 4), "grow");
  arena.abandon();
  EXPECT_EQ(arena.reserved(), reserved);
  place = arena.reserve(large);
  ASSERT_NE(place, nullptr);
  place[large - 1] = 'x';
  const std::string_view whole = arena.commit(large);
  EXPECT_EQ(whole.size(), large);
  EXPECT_EQ(whole.back(), 'x');
  EXPECT_EQ(arena.reserved(), reserved + large);
  EXPECT_EQ(kept, "kept");
}

// A file read and kept, then refused after all: its block of its own goes
// back; a small one stays among the others' bytes, which stay intact, and
// a reservation under way is left as it is.
TEST(ByteArenaTest, KeptBytesGivenBack) {
  ByteArena arena;
  const std::string_view small = store(arena, "small");
  const std::size_t large = std::size_t{40} << 20;
  char* place = arena.reserve(large);
  ASSERT_NE(place, nullptr);
  place[0] = 'L';
  const std::string_view big = arena.commit(large);
  const std::string_view after = store(arena, "after");
  const std::size_t held = arena.reserved();

  place = arena.reserve(100);
  ASSERT_NE(place, nullptr);
  place[0] = 'r';
  arena.release(big);
  EXPECT_EQ(arena.reserved(), held - large);
  arena.release(small);
  EXPECT_EQ(arena.reserved(), held - large);
  EXPECT_EQ(small, "small");
  EXPECT_EQ(after, "after");
  EXPECT_EQ(arena.commit(1), "r");
}

}  // namespace
}  // namespace converter
