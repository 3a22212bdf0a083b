/*
 * Tests an index from hashes to positions in a list the caller keeps, and the hash functions that
 * feed it.
 */
#include "flat_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter {
namespace {

TEST(FlatIndexTest, FindsTheFirstItemOfEachKeyAmongMany) {
  std::vector<std::string> items;
  FlatIndex index;
  // The index is given no keys, so the callback settles a match by comparing the item itself.
  const auto find = [&](const std::string& key) {
    return index.find(hash_bytes(key), [&](std::size_t at) { return items[at] == key; });
  };
  // Keys repeat after 20000: the first round adds each at the position push_back then fills, and
  // the other 30000 turns find it and skip.
  for (int i = 0; i < 50000; ++i) {
    const std::string key = "key " + std::to_string(i % 20000);
    if (find(key) != FlatIndex::npos) continue;
    index.add(hash_bytes(key), items.size());
    items.push_back(key);
  }
  EXPECT_EQ(index.size(), 20000u);
  EXPECT_EQ(find("key 0"), 0u);
  EXPECT_EQ(find("key 19999"), 19999u);
  EXPECT_EQ(find("key 20000"), FlatIndex::npos);
  EXPECT_EQ(FlatIndex().find(1, [](std::size_t) { return true; }), FlatIndex::npos);
}

TEST(FlatIndexTest, ReservedCapacityAndHashesThatAgreeWithTheirComparison) {
  FlatIndex index;
  index.reserve(1000);
  // With equal hashes the callback alone tells entries apart.
  for (std::size_t i = 0; i < 1000; ++i) index.add(7, i);  // one hash for all: long probe runs
  EXPECT_EQ(index.find(7, [](std::size_t at) { return at == 999; }), 999u);
  EXPECT_THROW(index.add(1, 0xFFFFFFFFu), std::length_error);

  // Keys that compare equal without case must hash alike, or a lookup would miss them.
  EXPECT_EQ(hash_bytes_ignoring_ascii_case("Bewegungsdaten"),
            hash_bytes_ignoring_ascii_case("BEWEGUNGSDATEN"));
  EXPECT_EQ(hash_bytes("a"), hash_bytes(std::string("a")));
  EXPECT_NE(hash_bytes("Bewegungsdaten"), hash_bytes("BEWEGUNGSDATEN"));
  EXPECT_NE(hash_bytes("ab"), hash_bytes("ba"));
  EXPECT_NE(hash_bytes(""), hash_bytes(std::string(1, '\0')));
}

}  // namespace
}  // namespace converter
