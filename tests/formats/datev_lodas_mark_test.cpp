/*
 * Checks the comment lines that name a merged file's inputs, in both directions. merged_mark
 * writes a heading and one line an input, is_merged_mark recognises the heading, and mark_digests
 * reads the digests back out of a parsed file. Writer and reader must agree on the wording to the
 * byte, as a line that differs ends the list.
 */
#include "formats/datev_lodas_mark.hpp"

#include "formats/datev_lodas_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

TEST(MarkTest, TheMarkOfAMergedFile) {
  const std::vector<MarkedFile> inputs = {
      {"./Mandant 00042/lohn_2026_01.txt", 17, 0x9f2c51d07a3e8b46ULL},
      {"./b\x1b.txt", 1, 0x1ULL},
      {"./M\xC3\xA4rz \xE2\x82\xAC \xE2\x9C\x93.txt", 2, 0xffffffffffffffffULL}};
  const std::vector<std::string> utf8 = {
      "* Merged by the Olvex DATEV LODAS converter from 3 files:",
      "*     ./Mandant 00042/lohn_2026_01.txt (17 records, digest 9f2c51d07a3e8b46)",
      "*     ./b\\u{1b}.txt (1 record, digest 0000000000000001)",
      "*     ./M\xC3\xA4rz \xE2\x82\xAC \xE2\x9C\x93.txt (2 records, digest ffffffffffffffff)"};
  EXPECT_EQ(merged_mark('*', inputs, false), utf8);
  std::vector<std::string> cp1252 = utf8;
  // In Windows-1252 the two bytes of ä become E4 and the three of the euro sign 80; the check mark
  // has no place there and becomes a question mark.
  cp1252[3] = "*     ./M\xE4rz \x80 ?.txt (2 records, digest ffffffffffffffff)";
  EXPECT_EQ(merged_mark('*', inputs, true), cp1252);
  EXPECT_EQ(merged_mark('#', {{"./a.txt", 0, 0}}, false)[0],
            "# Merged by the Olvex DATEV LODAS converter from 1 file:");
  EXPECT_TRUE(is_merged_mark("* Merged by the Olvex DATEV LODAS converter from 2 files:", '*'));
  EXPECT_TRUE(is_merged_mark("# Merged by the Olvex DATEV LODAS converter", '#'));
  // The heading must match exactly: the file's own comment character, a single blank, then the
  // wording in its own case. What follows the wording is free.
  EXPECT_FALSE(is_merged_mark("#  Merged by the Olvex DATEV LODAS converter", '#'));
  EXPECT_FALSE(is_merged_mark("* Merged by the Olvex DATEV LODAS converter", '#'));
  EXPECT_FALSE(is_merged_mark("*Merged by the Olvex DATEV LODAS converter", '*'));
  EXPECT_FALSE(is_merged_mark("* merged by the Olvex DATEV LODAS converter", '*'));
}

TEST(MarkTest, TheDigestsAMarkLists) {
  // The first path itself contains "(x, digest 0)", so the digest has to be taken from the end of
  // the line. The digest in capitals ends the list, which leaves out ./d.txt, though its line is
  // well formed.
  const std::string marked =
      "[Allgemein]\r\nKommentarzeichen=#\r\n"
      "# Merged by the Olvex DATEV LODAS converter from 3 files:\r\n"
      "#     ./a (x, digest 0).txt (1 record, digest 0123456789abcdef)\r\n"
      "#     ./b.txt (2 records, digest fedcba9876543210)\r\n"
      "#     ./c.txt (2 records, digest FEDCBA9876543210)\r\n"  // not as written: the mark ends
      "#     ./d.txt (2 records, digest 1111111111111111)\r\n"
      "[Bewegungsdaten]\r\n"
      "#     ./e.txt (2 records, digest 2222222222222222)\r\n";
  EXPECT_EQ(mark_digests(parse_lodas(marked)),
            (std::vector<std::uint64_t>{0x0123456789abcdefULL, 0xfedcba9876543210ULL}));
  EXPECT_TRUE(mark_digests(parse_lodas("[Allgemein]\r\n*     ./a.txt (1 record, digest "
                                       "0123456789abcdef)\r\n"))
                  .empty());  // no mark before it
}

}  // namespace
}  // namespace converter::formats::datev_lodas
