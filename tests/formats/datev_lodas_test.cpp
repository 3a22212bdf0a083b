#include "formats/datev_lodas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;
using testutil::Succeeded;

TEST(EntryHeaderTest, DisplayEqualityAndHash) {
  const EntryHeader key{"1234567", "00042"};
  EXPECT_EQ(key.display(), "Beraternummer: 1234567; Mandantennummer: 00042");
  EXPECT_EQ(key, (EntryHeader{"1234567", "00042"}));
  EXPECT_EQ(EntryHeaderHash()(key), EntryHeaderHash()(EntryHeader{"1234567", "00042"}));
  EXPECT_NE(key, (EntryHeader{"1234567", "42"}));  // leading zeros count
  EXPECT_NE((EntryHeader{"0123", "1"}), (EntryHeader{"123", "1"}));
  EXPECT_NE((EntryHeader{"1", "2"}), (EntryHeader{"2", "1"}));
}

TEST(GroupTableTest, KeysKeepTheOrderTheyWereFirstMetFilesTheirOrderOfAddition) {
  DatevLodas lodas;
  const EntryHeader b{"2", "2"};
  const EntryHeader a{"1", "1"};
  lodas.add_parsed(b, ParsedFile{{DatevSection::raw("first of b", "")}});
  lodas.add_parsed(a, ParsedFile{});
  lodas.add_parsed(b, ParsedFile{{DatevSection::raw("second of b", "")}});
  std::vector<std::string> order;
  for (const Group& group : lodas.groups) order.push_back(group.key().display());
  EXPECT_EQ(order, (std::vector<std::string>{b.display(), a.display()}));
  ASSERT_EQ(lodas.groups.find(b)->files().size(), 2u);
  EXPECT_EQ(lodas.groups.find(b)->files()[1].sections[0].name, "second of b");
  EXPECT_EQ(lodas.groups.find(EntryHeader{"3", "3"}), nullptr);
}

TEST(DescriptionListTest, DescriptionLinesWithTheCommentsBeforeThem) {
  struct Case {
    std::string_view content;
    std::vector<Satzbeschreibung> expected;
  };
  const Case cases[] = {
      {"\r\n*c1\r\n\r\n*c2\r\n10;u_lod;x\r\n20;y\r\n*lost\r\n",
       {{"10", {"*c1", "*c2"}, "10;u_lod;x"}, {"20", {}, "20;y"}}},
      {"no semicolon\n;starts empty\n 7;blank kept\n",
       {{"no semicolon", {}, "no semicolon"},
        {"", {}, ";starts empty"},
        {" 7", {}, " 7;blank kept"}}},
      {"10;a\r\r\n20;b",
       {{"10", {}, "10;a\r"}, {"20", {}, "20;b"}}},  // one CR removed; last line kept
      {"\r\n\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_descriptions(c.content), c.expected) << PrintToString(c.content);
  }
  // Another field separator: numbers end at it, not at ";".
  EXPECT_EQ(parse_descriptions("10;a|b\n 20 |c;d\n", '|'),
            (std::vector<Satzbeschreibung>{{"10;a", {}, "10;a|b"}, {" 20 ", {}, " 20 |c;d"}}));
}

TEST(ExtractSectionsTest, SectionsRunFromHeaderLineToHeaderLine) {
  const std::string_view file =
      "dropped before the first header BeraterNr=1\r\n"
      "[Allgemein]\r\nBeraterNr=1\r\n"
      "[Satzbeschreibung]\r\n*c\r\n10;x\r\n"
      "[Leer]\n"
      " \t[ Bewegungsdaten ]\t \r\n10;r1\r\n[not a header] x\r\n10;r2\r\n"
      "[Hinweisdaten]";
  const std::vector<DatevSection> expected = {
      DatevSection::raw("Allgemein", "BeraterNr=1\r\n"),
      DatevSection::with_records("Satzbeschreibung", {{"10", {"*c"}, "10;x"}}),
      DatevSection::raw("Leer", ""),
      DatevSection::raw(" Bewegungsdaten ", "10;r1\r\n[not a header] x\r\n10;r2\r\n"),
      DatevSection::raw("Hinweisdaten", ""),  // a header on the last line, without a break
  };
  EXPECT_EQ(DatevLodas::extract_sections(file), expected);
  EXPECT_TRUE(DatevLodas::extract_sections("no header at all\r\n").empty());
}

TEST(ExtractSectionsTest, DescriptionSectionsInAnyCaseSplitAtTheStatedSeparator) {
  // The separator that "[Allgemein]" states counts for every description
  // section of the file, also those before it.
  EXPECT_EQ(DatevLodas::extract_sections("[SATZBESCHREIBUNG]\n10|x;y\n"
                                         "[allgemein]\nfeldtrennzeichen = |\n"
                                         "[ satzbeschreibung ]\n20|z\n"),
            (std::vector<DatevSection>{
                DatevSection::with_records("SATZBESCHREIBUNG", {{"10", {}, "10|x;y"}}),
                DatevSection::raw("allgemein", "feldtrennzeichen = |\n"),
                DatevSection::with_records(" satzbeschreibung ", {{"20", {}, "20|z"}}),
            }));
  // A separator of more than one byte is no separator: ";" stays.
  EXPECT_EQ(DatevLodas::extract_sections("[Allgemein]\nFeldtrennzeichen=||\n"
                                         "[Satzbeschreibung]\n10;x|y\n")[1],
            DatevSection::with_records("Satzbeschreibung", {{"10", {}, "10;x|y"}}));
}

const std::string kAllgemein = "[Allgemein]\r\nBeraterNr=123\r\nMandantenNr=045\r\n";

TEST(ParseBytesTest, NumbersFromTheSettingsOrElseTheFirstMatchAnywhere) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<EntryHeader> key;  // none: refused
    std::optional<FormatError::Kind> error;
  };
  const Case cases[] = {
      {"empty", "", std::nullopt, FormatError::Kind::BeraternummerNotFound},
      {"client only", "[Allgemein]\r\nMandantenNr=1\r\n", std::nullopt,
       FormatError::Kind::BeraternummerNotFound},
      {"no digits", "[Allgemein]\r\nBeraterNr=x\r\nMandantenNr=1\r\n", std::nullopt,
       FormatError::Kind::BeraternummerNotFound},
      {"advisor only", "[Allgemein]\r\nBeraterNr=1\r\n", std::nullopt,
       FormatError::Kind::MandantennummerNotFound},
      {"client without digits", "[Allgemein]\r\nBeraterNr=1\r\nMandantenNr= x\r\n", std::nullopt,
       FormatError::Kind::MandantennummerNotFound},
      {"blanks around the stated values",
       "[Allgemein]\r\nMandantenNr = 42\r\n beraternr=\t7 \r\n[Hinweisdaten]\r\n"
       "R\xFC"
       "ckfrage an MandantenNr=43, BeraterNr=8\r\n",
       EntryHeader{"7", "42"}, std::nullopt},
      {"a stated value that is not digits alone: the first match anywhere",
       "[Allgemein]\r\nBeraterNr=7a\r\nMandantenNr=\r\n[Hinweisdaten]\r\nBeraterNr=8 "
       "MandantenNr=9\r\n",
       EntryHeader{"7", "9"}, std::nullopt},
      {"numbers in notes, no [Allgemein]", "Anleitung: BeraterNr=1 und MandantenNr=2 eintragen\r\n",
       std::nullopt, FormatError::Kind::SectionNotFound},
      {"CR-only line breaks: no header at all",
       "[Allgemein]\rBeraterNr=1\rMandantenNr=2\r[Bewegungsdaten]\r10;1\r", std::nullopt,
       FormatError::Kind::SectionNotFound},
  };
  for (const Case& c : cases) {
    testutil::LogCapture log;
    DatevLodas lodas;
    const Outcome outcome = lodas.parse_bytes(c.bytes);
    if (c.error) {
      ASSERT_TRUE(outcome.failed()) << c.what;
      EXPECT_EQ(outcome.error().kind(), *c.error) << c.what;
      EXPECT_TRUE(lodas.groups.empty()) << c.what;
      EXPECT_TRUE(log.messages().empty()) << c.what;  // failures log nothing themselves
    } else {
      ASSERT_TRUE(Succeeded(outcome)) << c.what;
      EXPECT_NE(lodas.groups.find(*c.key), nullptr) << c.what;
    }
  }
  DatevLodas lodas;
  const Outcome missing = lodas.parse_bytes("BeraterNr=1 MandantenNr=2");
  ASSERT_TRUE(missing.failed());
  EXPECT_EQ(skip_message(missing.error()),
            "    Section Allgemein not found: SectionNotFound(\"Allgemein\")");
}

TEST(ParseBytesTest, GoodFilesAreCountedLoggedAndFiledUnderTheirNumbers) {
  testutil::LogCapture log;
  DatevLodas lodas;
  std::string bytes = "MandantenNr=045\r\n" + kAllgemein +
                      "[Bewegungsdaten]\r\n10;r1\r\n10;r2\r\n[bewegungsdaten ]\r\n10;r3\r\n";
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(bytes, "./a.txt")));
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(kAllgemein, "./b.txt")));
  bytes.assign(bytes.size(), '#');  // the converter holds copies, not views of the input

  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"    Found 3 entries", "    Found 0 entries"}));
  const Group* group = lodas.groups.find(EntryHeader{"123", "045"});
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->files().size(), 2u);
  const std::vector<DatevSection> expected = {
      DatevSection::raw("Allgemein", "BeraterNr=123\r\nMandantenNr=045\r\n"),
      DatevSection::raw("Bewegungsdaten", "10;r1\r\n10;r2\r\n"),
      DatevSection::raw("bewegungsdaten ", "10;r3\r\n"),
  };
  EXPECT_EQ(group->files()[0].sections, expected);
  EXPECT_EQ(group->files()[0].path, "./a.txt");
  EXPECT_EQ(group->files()[0].bytes, "MandantenNr=045\r\n" + kAllgemein +
                                         "[Bewegungsdaten]\r\n10;r1\r\n10;r2\r\n"
                                         "[bewegungsdaten ]\r\n10;r3\r\n");
  EXPECT_EQ(group->files()[1].sections,
            (std::vector<DatevSection>{DatevSection::raw("Allgemein", expected[0].content)}));
}

TEST(ParseBytesTest, ByteOrderMarkDoesNotHideTheFirstHeader) {
  testutil::LogCapture log;
  DatevLodas lodas;
  ASSERT_TRUE(Succeeded(lodas.parse_bytes("\xEF\xBB\xBF" + kAllgemein)));
  const auto& sections = lodas.groups.find(EntryHeader{"123", "045"})->files()[0].sections;
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].name, "Allgemein");
}

TEST(ParseFileTest, UnreadableFileIsAnIoError) {
  testutil::TempDir dir;
  DatevLodas lodas;
  const Outcome error = lodas.parse_file(*testutil::CandidateAt(dir.native("missing.txt")));
  ASSERT_TRUE(error.failed());
  ASSERT_EQ(error.error().kind(), FormatError::Kind::IoError);
  EXPECT_EQ(error.error().cause()->kind(), IoErrorKind::NotFound);

  testutil::write_file(dir.path() / "lohn.txt", kAllgemein + "[Bewegungsdaten]\r\n10;1\r\n");
  testutil::LogCapture log;
  EXPECT_TRUE(Succeeded(lodas.parse_file(*testutil::CandidateAt(dir.native("lohn.txt")))));
  ASSERT_EQ(lodas.groups.size(), 1u);
  EXPECT_EQ(lodas.groups.begin()->files()[0].path,
            platform::path_to_utf8_lossy(dir.native("lohn.txt")));
}

}  // namespace
}  // namespace converter::formats::datev_lodas
