// What a merged file holds, in which order: write_merged_content for a
// group of files given as bytes, without a mark.
#include "formats/datev_lodas_layout.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "formats/datev_lodas_parse.hpp"

namespace converter::formats::datev_lodas {
namespace {

// A new file whose bytes go into a string.
class Captured final : public FileSystem::NewFile {
 public:
  // Keeps a reference, so the caller's string must outlive the object; what was written stays in
  // it afterwards.
  explicit Captured(std::string& bytes) : bytes_(bytes) {}
  Status<IoError> write(std::string_view bytes) override {
    // Appends, so that the pieces of successive writes stand one after another as they would in a
    // file.
    bytes_.append(bytes);
    return kSuccess;
  }
  // Finishing, syncing and replacing succeed without touching the string, so the comparison sees
  // exactly the bytes written.
  Status<IoError> finish() override { return kSuccess; }
  Status<IoError> sync() override { return kSuccess; }
  Status<IoError> replace() override { return kSuccess; }
  std::optional<platform::FileIdentity> identity() const override { return std::nullopt; }

 private:
  std::string& bytes_;
};

// The merged content of the group of `files`, filed in their order.
std::string merged(const std::vector<std::string>& files) {
  // One key for every file, so that they all land in the one group that find(key) gives back
  // below.
  const GroupKey key{"123", "045"};
  GroupTable groups;
  // A parsed file views the bytes it was parsed from. `file` is a reference into `files`, not a
  // copy, so those bytes are still there when the content is written.
  for (const std::string& file : files) groups.append(key, parse_lodas(file));
  std::string bytes;
  Captured out(bytes);
  ReadBuffer buffer;
  std::optional<std::size_t> failed;
  // A failed write is reported here, and the bytes written up to then are still returned and
  // compared.
  EXPECT_FALSE(write_merged_content(out, *groups.find(key), {}, buffer, failed).failed());
  return bytes;
}

TEST(LayoutTest, WhatAMergedFileHoldsInWhichOrder) {
  const std::string settings = "[Allgemein]\r\nZiel=LODAS\r\n";
  // Numbers are ordered by value at any length: 18446744073709551615, the largest of 64 bits,
  // comes before 18446744073709551616, and the 20 digits of 99999999999999999999 before the 21 of
  // 100000000000000000000. `x` is no number and goes last, although it stood first in the file.
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::string merged;
  } cases[] = {
      {"numbers beyond 64 bits by their digits, then what is no number",
       {"[Satzbeschreibung]\r\nx;t\r\n100000000000000000000;a\r\n18446744073709551616;b\r\n"
        "10;c\r\n18446744073709551615;d\r\n99999999999999999999;e\r\n"},
       "[Satzbeschreibung]\r\n10;c\r\n18446744073709551615;d\r\n18446744073709551616;b\r\n"
       "99999999999999999999;e\r\n100000000000000000000;a\r\nx;t\r\n"},
      {"the byte-order mark of the first file",
       {"\xEF\xBB\xBF" + settings, settings},
       "\xEF\xBB\xBF" + settings},
      {"none where only a later file has one", {settings, "\xEF\xBB\xBF" + settings}, settings},
      {"the descriptions of a later file where the first has none",
       {settings + "[Hinweisdaten]\r\nh\r\n",
        "[Satzbeschreibung]\r\n10;x\r\n[Bewegungsdaten]\r\n10;1\r\n"},
       settings +
           "[Satzbeschreibung]\r\n10;x\r\n[Hinweisdaten]\r\nh\r\n[Bewegungsdaten]\r\n10;1\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(merged(c.files), c.merged) << c.what;
}

}  // namespace
}  // namespace converter::formats::datev_lodas
