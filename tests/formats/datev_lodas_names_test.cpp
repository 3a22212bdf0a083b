/*
 * Checks how a file's name alone decides what becomes of it. judge_name is run over a table of
 * names, each placed in the working folder or below it, and its kind and reason are compared with
 * those expected. The second test covers the helpers for building a merged file's name,
 * recognising one, and taking a name's extension.
 */
#include "formats/datev_lodas_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

using Kind = NameVerdict::Kind;

// Turns a kind into words, so that a failed comparison prints something readable instead of a bare
// enum value.
std::string kind_text(Kind kind) {
  switch (kind) {
    case Kind::Ignored: return "ignored";
    case Kind::Input: return "input";
    case Kind::LeftOut: return "left out";
    case Kind::NeverRead: return "never read";
    case Kind::EarlierOutput: return "earlier output";
    case Kind::ReadFirst: return "read first";
  }
  // Reached only by a value that no case above names.
  return "?";
}

TEST(NamesTest, WhatANameBeneathTheWorkingFolderIs) {
  const std::string zusammenfassung = "its name contains Zusammenfassung, so it is never read";
  const std::string log_file = "a log file by its name, never read";
  const std::string earlier = "a merged file this run did not write, so it is not up to date";
#ifdef _WIN32
  // Changes a single row: LOG.TXT in the working folder is LeftOut on Windows, as log.txt is, but
  // elsewhere it is another name and is NeverRead with a reason.
  const bool windows = true;
#else
  const bool windows = false;
#endif
  struct Case {
    std::string_view name;
    bool in_working_folder;
    Kind kind;
    // Empty by default: the rows for ignored, input and read-first names give no reason, and the
    // verdict's must then be empty too.
    std::string reason = {};
  };
  // The same name can be judged differently by its folder: Zusammenfassung_1234_42.txt is an
  // earlier output in the working folder, but below it is merely never read. Only the last
  // extension counts, so lohn.txt.bak is ignored and lohn.sic.txt is an input.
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
  // Neither the case of the letters nor leading zeros matter.
  for (const std::string_view name :
       {"Zusammenfassung_1_2.txt", "ZUSAMMENFASSUNG_0001_0.CSV", "zusammenfassung_1_2.Txt"}) {
    EXPECT_TRUE(is_merged_file_name(name)) << name;
  }
  // Each name breaks the pattern in one place or stops short of its end: a further or foreign
  // extension, an empty number, a third number, a hyphen for the underscore, a letter among the
  // digits.
  for (const std::string_view name :
       {"Zusammenfassung_1_2.txt.bak", "Zusammenfassung_1_.txt", "Zusammenfassung__2.txt",
        "Zusammenfassung_1_2_3.txt", "Zusammenfassung_1_2.dat", "Zusammenfassung-1_2.txt",
        "Zusammenfassung_1a_2.txt", "Zusammenfassung_", "Zusammenfassung"}) {
    EXPECT_FALSE(is_merged_file_name(name)) << name;
  }
  EXPECT_EQ(extension_of("lohn.txt"), "txt");
  EXPECT_EQ(extension_of("LOHN.TXT"), "txt");
  EXPECT_EQ(extension_of("a.b.Csv"), "csv");
  // The first dot belongs to the name and the second starts the extension.
  EXPECT_EQ(extension_of("..txt"), "txt");
  // A dot at the very start begins no extension here, although judge_name takes the same name as
  // an input.
  EXPECT_EQ(extension_of(".txt"), std::nullopt);
  EXPECT_EQ(extension_of("README"), std::nullopt);
}

}  // namespace
}  // namespace converter::formats::datev_lodas
