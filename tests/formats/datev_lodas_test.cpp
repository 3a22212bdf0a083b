/*
 * Drives DatevLodas through parse_bytes and parse_file and checks what it files, logs and refuses.
 * An accepted input is added to the group of its advisor and client number, both taken from
 * [Allgemein]; a refused one comes back as a failed Outcome and creates no group. Later inputs are
 * judged against earlier ones of the same converter, so the order of calls matters within a test.
 * Each test, and each case of the table, starts with a converter of its own.
 */
#include "formats/datev_lodas.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/datev_lodas_parse.hpp"
#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;
using testutil::Succeeded;

// The numbers are compared as text, not as integers, so "00042" and "42" name different clients.
// For the hash, the test asks just that equal keys hash alike.
TEST(GroupKeyTest, DisplayEqualityAndHash) {
  const GroupKey key{"1234567", "00042"};
  EXPECT_EQ(key.display(), "Beraternummer: 1234567; Mandantennummer: 00042");
  EXPECT_EQ(key, (GroupKey{"1234567", "00042"}));
  EXPECT_EQ(GroupKeyHash()(key), GroupKeyHash()(GroupKey{"1234567", "00042"}));
  EXPECT_NE(key, (GroupKey{"1234567", "42"}));  // leading zeros count
  EXPECT_NE((GroupKey{"0123", "1"}), (GroupKey{"123", "1"}));
  EXPECT_NE((GroupKey{"1", "2"}), (GroupKey{"2", "1"}));
}

TEST(GroupTableTest, KeysKeepTheOrderTheyWereFirstMetFilesTheirOrderOfAddition) {
  testutil::LogCapture log;
  DatevLodas lodas;
  ASSERT_TRUE(Succeeded(lodas.parse_bytes("[Allgemein]\nBeraterNr=2\nMandantenNr=2\n", "b1")));
  ASSERT_TRUE(Succeeded(lodas.parse_bytes("[Allgemein]\nBeraterNr=1\nMandantenNr=1\n", "a")));
  // Same numbers as b1, so no third group appears; the added blank line makes the bytes differ
  // from those of b1.
  ASSERT_TRUE(Succeeded(lodas.parse_bytes("[Allgemein]\nBeraterNr=2\nMandantenNr=2\n\n", "b2")));
  std::vector<std::string> order;
  for (const Group& group : lodas.groups()) order.push_back(group.key().display());
  const GroupKey b{"2", "2"};
  const GroupKey a{"1", "1"};
  EXPECT_EQ(order, (std::vector<std::string>{b.display(), a.display()}));
  ASSERT_EQ(lodas.groups().find(b)->files().size(), 2u);
  EXPECT_EQ(lodas.groups().find(b)->files()[1].path, "b2");
  EXPECT_EQ(lodas.groups().find(GroupKey{"3", "3"}), nullptr);
}

// The smallest input these tests accept: both numbers and no records. It files under {"123",
// "045"}, with the leading zero kept.
const std::string kAllgemein = "[Allgemein]\r\nBeraterNr=123\r\nMandantenNr=045\r\n";

TEST(ParseBytesTest, NumbersOnlyFromTheSettings) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<GroupKey> key;  // none: refused
    std::optional<FormatError::Kind> error;
  };
  // A number counts if the value stated in [Allgemein], once trimmed, is digits alone: "\t7 "
  // gives 7, while "7a" gives none, and a number in [Hinweisdaten] does not step in. The advisor
  // number is reported first when it is missing, and the two statements may come in either order.
  // The literal with \xFC is split because the "c" after it would otherwise be read as another hex
  // digit of the escape.
  const Case cases[] = {
      {"empty: no LODAS file", "", std::nullopt, FormatError::Kind::SectionNotFound},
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
       GroupKey{"7", "42"}, std::nullopt},
      {"a stated value that is not digits alone is no number, whatever a note says",
       "[Allgemein]\r\nBeraterNr=7a\r\nMandantenNr=9\r\n[Hinweisdaten]\r\nBeraterNr=8\r\n",
       std::nullopt, FormatError::Kind::BeraternummerNotFound},
      {"an empty statement is no number, whatever a note says",
       "[Allgemein]\r\nBeraterNr=7\r\nMandantenNr=\r\n[Hinweisdaten]\r\nMandantenNr=43\r\n",
       std::nullopt, FormatError::Kind::MandantennummerNotFound},
      {"numbers in notes, no [Allgemein]", "Anleitung: BeraterNr=1 und MandantenNr=2 eintragen\r\n",
       std::nullopt, FormatError::Kind::SectionNotFound},
      {"CR-only line breaks: no header for the pattern, but a LODAS file, refused for them",
       "[Allgemein]\rBeraterNr=1\rMandantenNr=2\r[Bewegungsdaten]\r10;1\r", std::nullopt,
       FormatError::Kind::InvalidLine},
  };
  for (const Case& c : cases) {
    testutil::LogCapture log;
    DatevLodas lodas;
    const Outcome outcome = lodas.parse_bytes(c.bytes);
    // Each case sets either error or key, so the else branch may dereference key.
    if (c.error) {
      ASSERT_TRUE(outcome.failed()) << c.what;
      EXPECT_EQ(outcome.error().kind(), *c.error) << c.what;
      // A file without "[Allgemein]" is no LODAS file at all, listed so.
      EXPECT_EQ(outcome.error().listing() == Listing::NotInput,
                *c.error == FormatError::Kind::SectionNotFound)
          << c.what;
      // Being refused must leave no empty group behind, even where one of the two numbers was
      // read.
      EXPECT_TRUE(lodas.groups().empty()) << c.what;
      EXPECT_TRUE(log.messages().empty()) << c.what;  // failures log nothing themselves
    } else {
      ASSERT_TRUE(Succeeded(outcome)) << c.what;
      EXPECT_NE(lodas.groups().find(*c.key), nullptr) << c.what;
    }
  }
}

TEST(ParseBytesTest, GoodFilesAreCountedLoggedAndFiledUnderTheirNumbers) {
  testutil::LogCapture log;
  DatevLodas lodas;
  const std::string described = kAllgemein + "[Satzbeschreibung]\r\n10;x\r\n";
  // The second header differs in case and has a blank before the bracket, yet its record counts: 2
  // + 1 = 3 entries. The "10;x" line of [Satzbeschreibung] is no entry.
  std::string bytes =
      described + "[Bewegungsdaten]\r\n10;r1\r\n10;r2\r\n[bewegungsdaten ]\r\n10;r3\r\n";
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(bytes, "./a.txt", "txt")));
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(kAllgemein, "./b.csv", "csv")));
  // The copy has to be taken before the next line overwrites the input; a view kept by the
  // converter would then show '#' and fail the comparison with held below.
  const std::string original = bytes;
  bytes.assign(bytes.size(), '#');  // the converter holds copies, not views of the input

  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"    Found 3 entries", "    Found 0 entries"}));
  const Group* group = lodas.groups().find(GroupKey{"123", "045"});
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->files().size(), 2u);
  ASSERT_NE(group->files()[0].source.held, nullptr);  // held to be read again
  EXPECT_EQ(*group->files()[0].source.held, original);
  EXPECT_EQ(group->files()[0].path, "./a.txt");
  EXPECT_EQ(group->files()[0].records, 3u);
  EXPECT_EQ(group->files()[1].extension, "csv");
}

// Two bookings whose identities are equal by chance are two bookings: their
// values decide, never the hash alone. The second value's two halves of 8
// bytes are the first's swapped, each XOR 0x477563b5d8094ce4 (as the words
// load, little-endian): the hash of a value of 16 bytes multiplies its two
// halves, and the product is the same in either order. Should the hash
// change, the same rule makes a new pair from one of its constants.
TEST(ParseBytesTest, NoFileIsRefusedForTheHashOfABookingAlone) {
  // Both files share these numbers and thus a group, and differ in the single value of their one
  // booking.
  const std::string head = kAllgemein +
                           "[Satzbeschreibung]\r\n10;u_lod_bwd_buchung_standard;text#bwd\r\n"
                           "[Bewegungsdaten]\r\n10;";
  const std::string a =
      head + "\x67\x01\x4a\x14\x14\x51\x38\x2d\xf3\x89\xbe\x8e\xd8\xa5\xcf\x8f\r\n";
  const std::string b =
      head + "\x17\xc5\xb7\x56\x6d\xc6\xba\xc8\x83\x4d\x43\xcc\xa1\x32\x4d\x6a\r\n";
  // Precondition of the whole test: with different identities, accepting both files would prove
  // nothing about how a collision is handled.
  ASSERT_EQ(parse_lodas(a).booking_identities, parse_lodas(b).booking_identities)
      << "the two bookings no longer share their identity: make a new pair as said above";
  testutil::LogCapture log;
  DatevLodas lodas;
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(a, "./a.txt")));
  EXPECT_TRUE(Succeeded(lodas.parse_bytes(b, "./b.txt")));
  // This file holds the booking of b.txt and a new one, "x", hence 1 of 2. Its first booking also
  // shares its identity with the one in a.txt, so naming b.txt shows that the values were
  // compared.
  const Outcome again = lodas.parse_bytes(b + "10;x\r\n", "./c.txt");
  ASSERT_TRUE(again.failed());
  EXPECT_EQ(again.error().text(),
            "1 of its 2 bookings is in ./b.txt, an earlier file of the same group");
}

TEST(ParseFileTest, UnreadableFileIsAnIoError) {
  testutil::TempDir dir;
  DatevLodas lodas;
  const Outcome error = lodas.parse_file(*testutil::CandidateAt(dir.native("missing.txt")));
  ASSERT_TRUE(error.failed());
  // The kind is asserted first because the next line dereferences the cause.
  ASSERT_EQ(error.error().kind(), FormatError::Kind::IoError);
  EXPECT_EQ(error.error().cause()->kind(), IoErrorKind::NotFound);

  // A [Bewegungsdaten] section without records is accepted.
  testutil::write_file(dir.path() / "LOHN.TXT", kAllgemein + "[Bewegungsdaten]\r\n");
  testutil::LogCapture log;
  EXPECT_TRUE(Succeeded(lodas.parse_file(*testutil::CandidateAt(dir.native("LOHN.TXT")))));
  // The same converter failed on missing.txt before, so a size of 1 also shows that the failure
  // left no group.
  ASSERT_EQ(lodas.groups().size(), 1u);
  const GroupFile& file = lodas.groups().begin()->files()[0];
  // The path keeps the case of the name on disk; the extension alone is lowered.
  EXPECT_EQ(file.path, platform::path_to_utf8_lossy(dir.native("LOHN.TXT")));
  EXPECT_EQ(file.extension, "txt");  // in small letters
}

}  // namespace
}  // namespace converter::formats::datev_lodas
