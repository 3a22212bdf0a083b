#include "formats/datev_lodas_names.hpp"

#include "formats/datev_lodas_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

using Kind = NameVerdict::Kind;

std::string kind_text(Kind kind) {
  switch (kind) {
    case Kind::Ignored: return "ignored";
    case Kind::Input: return "input";
    case Kind::LeftOut: return "left out";
    case Kind::NeverRead: return "never read";
    case Kind::EarlierOutput: return "earlier output";
    case Kind::ReadFirst: return "read first";
  }
  return "?";
}

TEST(NamesTest, WhatANameBeneathTheWorkingFolderIs) {
  const std::string zusammenfassung = "its name contains Zusammenfassung, so it is never read";
  const std::string log_file = "a log file by its name, never read";
  const std::string earlier = "a merged file this run did not write, so it is not up to date";
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  struct Case {
    std::string_view name;
    bool in_working_folder;
    Kind kind;
    std::string reason = {};
  };
  const Case cases[] = {
      {"lohn.txt", true, Kind::Input},
      {"DATEN.CSV", false, Kind::Input},
      {"Gehalt.Txt", true, Kind::Input},
      {"log.txt.txt", true, Kind::Input},
      {".txt", true, Kind::Input},
      {"lohn.txt.bak", true, Kind::Ignored},
      {"readme", true, Kind::Ignored},
      {"csv", true, Kind::Ignored},
      {"log.txt", true, Kind::LeftOut},
      {"LOG.TXT", true, windows ? Kind::LeftOut : Kind::NeverRead, windows ? "" : log_file},
      {"log.txt", false, Kind::NeverRead, log_file},
      {"Log.Txt", false, Kind::NeverRead, log_file},
      {"Zusammenfassung_1234_42.txt", true, Kind::EarlierOutput, earlier},
      {"zusammenfassung_1234_00042.CSV", true, Kind::EarlierOutput, earlier},
      {"Zusammenfassung_1234_42.txt", false, Kind::NeverRead, zusammenfassung},
      {"Zusammenfassung_1234_42 (2).txt", true, Kind::NeverRead, zusammenfassung},
      {"Zusammenfassung_1234.txt", true, Kind::NeverRead, zusammenfassung},
      {"Zusammenfassung_1234_42.txt.bak", true, Kind::Ignored},
      {"Lohnzusammenfassung_2026_02.txt", true, Kind::NeverRead, zusammenfassung},
      {"ZUSAMMENFASSUNG.CSV", false, Kind::NeverRead, zusammenfassung},
      // Imported by the payroll system, merged file or not: read first.
      {"Zusammenfassung_1234_42.sic", true, Kind::ReadFirst},
      {"lohn.SIC", false, Kind::ReadFirst},
      {"lohn.sic.txt", false, Kind::Input},
      {"sic", false, Kind::Ignored},
  };
  for (const Case& c : cases) {
    const NameVerdict verdict = judge_name(c.name, c.in_working_folder);
    EXPECT_EQ(kind_text(verdict.kind), kind_text(c.kind))
        << c.name << (c.in_working_folder ? " in the working folder" : " below it");
    EXPECT_EQ(verdict.reason, c.reason) << c.name;
  }
}

TEST(NamesTest, MergedFileNamesAndExtensions) {
  EXPECT_EQ(merged_file_name(GroupKey{"1234567", "00042"}, "txt"),
            "Zusammenfassung_1234567_00042.txt");
  for (const std::string_view name :
       {"Zusammenfassung_1_2.txt", "ZUSAMMENFASSUNG_0001_0.CSV", "zusammenfassung_1_2.Txt"}) {
    EXPECT_TRUE(is_merged_file_name(name)) << name;
  }
  for (const std::string_view name :
       {"Zusammenfassung_1_2.txt.bak", "Zusammenfassung_1_.txt", "Zusammenfassung__2.txt",
        "Zusammenfassung_1_2_3.txt", "Zusammenfassung_1_2.dat", "Zusammenfassung-1_2.txt",
        "Zusammenfassung_1a_2.txt", "Zusammenfassung_", "Zusammenfassung"}) {
    EXPECT_FALSE(is_merged_file_name(name)) << name;
  }
  EXPECT_EQ(extension_of("lohn.txt"), "txt");
  EXPECT_EQ(extension_of("LOHN.TXT"), "txt");
  EXPECT_EQ(extension_of("a.b.Csv"), "csv");
  EXPECT_EQ(extension_of("..txt"), "txt");
  EXPECT_EQ(extension_of(".txt"), std::nullopt);
  EXPECT_EQ(extension_of("README"), std::nullopt);
}

TEST(NamesTest, TheMarkOfAMergedFile) {
  const std::vector<RunReport::Input> inputs = {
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
  cp1252[3] = "*     ./M\xE4rz \x80 ?.txt (2 records, digest ffffffffffffffff)";
  EXPECT_EQ(merged_mark('*', inputs, true), cp1252);
  EXPECT_EQ(merged_mark('#', {{"./a.txt", 0, 0}}, false)[0],
            "# Merged by the Olvex DATEV LODAS converter from 1 file:");
  EXPECT_TRUE(is_merged_mark("* Merged by the Olvex DATEV LODAS converter from 2 files:", '*'));
  EXPECT_TRUE(is_merged_mark("# Merged by the Olvex DATEV LODAS converter", '#'));
  EXPECT_FALSE(is_merged_mark("#  Merged by the Olvex DATEV LODAS converter", '#'));
  EXPECT_FALSE(is_merged_mark("* Merged by the Olvex DATEV LODAS converter", '#'));
  EXPECT_FALSE(is_merged_mark("*Merged by the Olvex DATEV LODAS converter", '*'));
  EXPECT_FALSE(is_merged_mark("* merged by the Olvex DATEV LODAS converter", '*'));
}

TEST(NamesTest, TheDigestsAMarkLists) {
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
