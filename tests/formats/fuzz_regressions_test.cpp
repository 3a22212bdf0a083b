// Replays every input kept in tests/data/fuzz/ (inputs the fuzz target once
// broke, and hand-made edge cases) through the fuzz target's checks, and pins
// down the reference matchers those checks compare against.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/section_invariants.hpp"

#ifndef CONVERTER_FUZZ_DATA_DIR
#error "CONVERTER_FUZZ_DATA_DIR must name tests/data/fuzz"
#endif

namespace converter::testutil::lodas {
namespace {

std::vector<std::filesystem::path> kept_inputs() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(CONVERTER_FUZZ_DATA_DIR)) {
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegressionsTest, EveryKeptInputPassesTheFuzzChecks) {
  const std::vector<std::filesystem::path> files = kept_inputs();
  // The hand-made cases alone are more than this; fewer means a wrong folder.
  ASSERT_GE(files.size(), 10u) << CONVERTER_FUZZ_DATA_DIR;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A buffer of exactly the input's size, as the fuzzer gives it, so that the
    // sanitizer build catches a read past the end.
    const auto buffer = std::make_unique<char[]>(read.size());
    if (!read.empty()) std::memcpy(buffer.get(), read.data(), read.size());
    const std::vector<std::string> problems = check_lodas_input({buffer.get(), read.size()});
    std::string report;
    for (const std::string& problem : problems) report += "\n  " + problem;
    EXPECT_TRUE(problems.empty()) << file.filename().string() << report;
  }
}

// The checks are only as good as the references: these cases fix what the
// references find on the points where a naive matcher most easily goes wrong.
TEST(FuzzRegressionsTest, ReferenceHeaderMatcherFollowsTheHeaderRules) {
  struct Header {
    std::size_t start;
    std::size_t end;
    std::string_view name;
  };
  struct Case {
    std::string_view bytes;
    std::vector<Header> headers;
  };
  const Case cases[] = {
      {"[A]\r\n[B]\nx", {{0, 5, "A"}, {5, 9, "B"}}},
      {"[a\n[b]\n", {{3, 7, "b"}}},                   // a name never spans lines
      {"[a\xFF]\n[b]\n", {{5, 9, "b"}}},              // invalid UTF-8: no header
      {"[A]\r[B]\n", {}},                             // a lone CR is no line break
      {"[A] \n [B]\t", {{0, 5, "A"}, {5, 10, "B"}}},  // blanks around; the end ends a line
      {"[]\n[ ]\n[[]\n", {{7, 11, "["}}},             // empty or blank names; "[" is a name
      {"\xEF\xBB\xBF[A]\n", {{3, 7, "A"}}},           // byte-order mark at the start
      {"x\xEF\xBB\xBF[A]\n\xEF\xBB[B]\n", {}},        // ... and nowhere else
      {"[\xF4\x8F\xBF\xBF]\n", {{0, 7, "\xF4\x8F\xBF\xBF"}}},  // U+10FFFF
      // a surrogate, an overlong form, a value above U+10FFFF, a cut-off form
      {"[\xED\xA0\x80]\n[\xC0\xAF]\n[\xF4\x90\x80\x80]\n[\xF0\x9F\x98]\n", {}},
  };
  for (const Case& c : cases) {
    const std::vector<RefMatch> found = ref_headers(c.bytes);
    ASSERT_EQ(found.size(), c.headers.size()) << ::testing::PrintToString(c.bytes);
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start, c.headers[i].start) << ::testing::PrintToString(c.bytes);
      EXPECT_EQ(found[i].end, c.headers[i].end) << ::testing::PrintToString(c.bytes);
      EXPECT_EQ(found[i].group, c.headers[i].name) << ::testing::PrintToString(c.bytes);
    }
  }
}

}  // namespace
}  // namespace converter::testutil::lodas
