#include "file_system.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace converter {
namespace {

namespace fs = std::filesystem;
using testutil::Succeeded;

// Small pieces are gathered in a buffer, large ones written directly: in
// every mix the file holds the pieces in order, and nothing shows at the
// final name before replace().
TEST(SystemFileSystemTest, PiecesOfEverySizeArriveInOrder) {
  constexpr std::size_t kBuffer = std::size_t{64} * 1024;
  const std::vector<std::vector<std::size_t>> mixes = {
      {},
      {0, 1, 0},
      {kBuffer},
      {kBuffer - 1, 1, 1},
      {1, kBuffer - 1, kBuffer + 1, 2},
      {10, 3 * kBuffer, 10, kBuffer / 2, kBuffer / 2 + 1},
  };
  for (const std::vector<std::size_t>& sizes : mixes) {
    testutil::TempDir dir;
    testutil::write_file(dir.path() / "out.txt", "earlier");
    auto file = system_file_system().create(dir.native("out.txt"));
    ASSERT_TRUE(file.has_value()) << file.error().message();
    std::string expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string piece(sizes[i], static_cast<char>('a' + i));
      expected += piece;
      ASSERT_TRUE(Succeeded((*file)->write(piece)));
    }
    ASSERT_TRUE(Succeeded((*file)->finish()));
    ASSERT_TRUE(Succeeded((*file)->sync()));
    EXPECT_EQ(testutil::read_file(dir.path() / "out.txt"), "earlier");
    ASSERT_TRUE(Succeeded((*file)->replace()));
    EXPECT_EQ(testutil::read_file(dir.path() / "out.txt"), expected) << sizes.size() << " pieces";
  }
}

}  // namespace
}  // namespace converter
