// Files read again: as the run judged them, or not at all; the files that
// compares ask for again are read once while they fit.
#include "formats/datev_lodas_source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "digest.hpp"
#include "platform/paths.hpp"
#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

class ComparedFilesTest : public ::testing::Test {
 protected:
  // A file of `bytes` beneath the test folder, and where it lies.
  FileSource file(const std::string& name, const std::string& bytes) {
    testutil::write_file(dir_.path() / name, bytes);
    return FileSource::beneath(root_, platform::path_join(*root_, platform::path_from_utf8(name)));
  }
  static std::string read(ComparedFiles& files, const FileSource& source,
                          const std::string& judged) {
    auto bytes = files.bytes_of(source, xxh64(judged));
    return bytes ? std::string(*bytes) : "error: " + bytes.error().message();
  }

  testutil::TempDir dir_;
  std::shared_ptr<const platform::PathString> root_ =
      std::make_shared<const platform::PathString>(dir_.native());
};

TEST_F(ComparedFilesTest, AFileIsReadOnceMoreWhileItFits) {
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  const std::string big(200, 'c');
  ComparedFiles files(100);
  const FileSource in_a = file("a.txt", a);
  const FileSource in_b = file("b.txt", b);
  const FileSource in_big = file("big.txt", big);
  EXPECT_EQ(read(files, in_a, a), a);
  // Changed on disk since: the bytes kept are what the run judged.
  testutil::write_file(dir_.path() / "a.txt", "changed");
  EXPECT_EQ(read(files, in_a, a), a);
  EXPECT_EQ(read(files, in_b, b), b);
  // Larger than all that is kept: read each time, and kept never.
  EXPECT_EQ(read(files, in_big, big), big);
  testutil::write_file(dir_.path() / "big.txt", "changed");
  EXPECT_EQ(read(files, in_big, big), "error: changed while the run read it; start again");
  // A third file beyond the bound: the earliest kept goes, and is read
  // again when asked for, as it now is.
  const std::string c(40, 'd');
  EXPECT_EQ(read(files, file("c.txt", c), c), c);
  EXPECT_EQ(read(files, in_b, b), b);
  EXPECT_EQ(read(files, in_a, a), "error: changed while the run read it; start again");
  // Bytes held in memory are given as they are.
  const FileSource held = FileSource::in_memory("held");
  EXPECT_EQ(read(files, held, "held"), "held");
  EXPECT_EQ(read(files, held, "other"), "error: changed while the run read it; start again");
}

}  // namespace
}  // namespace converter::formats::datev_lodas
