// Which files are refused, through parse_bytes as the run calls it.
#include "formats/datev_lodas_refusals.hpp"

#include "formats/datev_lodas.hpp"
#include "formats/datev_lodas_parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "digest.hpp"
#include "test_support.hpp"

namespace converter::formats::datev_lodas {
namespace {

using testutil::Succeeded;

// A file of the group 123/045: its "[Allgemein]" with `settings`, then `rest`.
std::string file(std::string_view settings, std::string_view rest = "") {
  return "[Allgemein]\r\nBeraterNr=123\r\nMandantenNr=045\r\n" + std::string(settings) +
         std::string(rest);
}

// Descriptions and bookings after the settings.
std::string data(std::string_view descriptions, std::string_view bookings) {
  // Both headings are written even when an argument is empty. `descriptions` must end with its own
  // line break, or [Bewegungsdaten] would join its last line and be no heading.
  return "[Satzbeschreibung]\r\n" + std::string(descriptions) + "[Bewegungsdaten]\r\n" +
         std::string(bookings);
}

// `bytes` with LF line breaks instead of CR LF.
std::string lf(std::string bytes) {
  // Once the CR is erased, `at` is the position of the LF, which cannot begin another CR LF, so
  // the search may go on from the same place.
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at)) {
    bytes.erase(at, 1);
  }
  return bytes;
}

const std::string kFirst = " in ./0.txt, the first file of the same group";

// `bytes` with each CR LF made a CR alone, as "CSV (Macintosh)" saves it.
std::string cr(std::string bytes) {
  // Here the LF goes and the CR stays at `at`. CR LF CR LF first becomes CR CR LF, and the search
  // from `at` then finds the second pair one byte on.
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at)) {
    bytes.erase(at + 1, 1);
  }
  return bytes;
}

// `bytes` with each CR LF made CR CR LF.
std::string cr_cr_lf(std::string bytes) {
  // The step of 3 passes the CR CR LF just made. A search from `at` would find the same CR LF
  // again, one byte further, and the loop would not end.
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 3)) {
    bytes.insert(at, 1, '\r');
  }
  return bytes;
}

// One run of check(): the `earlier` files build up the group, then `later` is judged against it.
// The order of `earlier` matters, because the expected texts name a file by its index and tell the
// first file from the others.
struct Case {
  std::string what;
  std::vector<std::string> earlier;  // all accepted, read as "./0.txt", "./1.txt" ...
  std::string later;
  std::optional<std::string> error;  // the InvalidLine text; none: accepted
};

// Reads each case with a converter of its own, so no group or booking carries over to the next.
// The group is looked up by the numbers that file() writes, so an accepted `later` has to belong
// to 123/045.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    testutil::LogCapture log;
    DatevLodas lodas;
    for (std::size_t i = 0; i < c.earlier.size(); ++i) {
      ASSERT_TRUE(Succeeded(lodas.parse_bytes(c.earlier[i], "./" + std::to_string(i) + ".txt")))
          << c.what << ", file " << i;
    }
    const Outcome outcome = lodas.parse_bytes(c.later, "./later.txt");
    const Group* group = lodas.groups().find(GroupKey{"123", "045"});
    const std::size_t before = c.earlier.size();
    if (c.error) {
      ASSERT_TRUE(outcome.failed()) << c.what;
      EXPECT_EQ(outcome.error().kind(), FormatError::Kind::InvalidLine) << c.what;
      EXPECT_EQ(outcome.error().text(), *c.error) << c.what;
      // A missing group counts as 0 files, for a refused file that has none before it.
      EXPECT_EQ(group == nullptr ? 0 : group->files().size(), before) << c.what;
      // Each accepted earlier file has logged one message, hence the comparison with `before` and
      // not with 0.
      EXPECT_EQ(log.messages().size(), before) << c.what;  // nothing logged for the refused file
    } else {
      EXPECT_TRUE(Succeeded(outcome)) << c.what;
      ASSERT_NE(group, nullptr) << c.what;
      EXPECT_EQ(group->files().size(), before + 1) << c.what;
    }
  }
}

// A key may be repeated in a file when its value stays the same. Key names match in any capitals
// and with blanks around them, and the error gives the spelling written first: Datumsformat,
// although the second statement says datumsformat.
TEST(RefusalTest, KeyStatedTwiceWithDifferentValues) {
  const std::string bookings = data("10;x;p;q\r\n", "10;1\r\n");
  check({
      {"in one section",
       {},
       file("Datumsformat=TT.MM.JJJJ\r\ndatumsformat = JJJJ-MM-TT\r\n"),
       "Datumsformat is stated twice with different values"},
      {"in a second [Allgemein]",
       {},
       file("Datumsformat=TT.MM.JJJJ\r\n",
            bookings + "[ allgemein ]\r\nDatumsformat=JJJJ-MM-TT\r\n"),
       "Datumsformat is stated twice with different values"},
      {"the numbers too",
       {},
       file("BeraterNr=124\r\n"),
       "BeraterNr is stated twice with different values"},
      {"the key whose differing second statement comes first",
       {},
       file("Zahlenkomma=,\r\nDatumsformat=TT.MM.JJJJ\r\nDatumsformat=JJJJ-MM-TT\r\n"
            "Zahlenkomma=.\r\n"),
       "Datumsformat is stated twice with different values"},
      {"the same value twice",
       {},
       file("Zahlenkomma=,\r\nZahlenkomma = ,\r\n", bookings),
       std::nullopt},
      {"Ziel in another case", {}, file("Ziel=LODAS\r\nZiel=lodas\r\n", bookings), std::nullopt},
  });
}

TEST(RefusalTest, SameContentAsAnEarlierFileOfTheGroup) {
  const std::string a = file("", data("10;x;p;q\r\n", "10;1\r\n"));
  const std::string b = file("", data("10;x;p;q\r\n", "10;2\r\n"));  // same size as a
  const std::string c = file("", data("10;x;p;q\r\n", "10;3\r\n"));
  // With a, b and c in the group, the copy of b must be traced to ./1.txt, which its size alone
  // cannot do. The wording depends on the position: index 0 is "the first file", a later index "an
  // earlier file".
  check({
      {"a copy of the one file",
       {a},
       a,
       "same content as ./0.txt, the first file of the same group"},
      {"a copy among files of the same size",
       {a, b, c},
       b,
       "same content as ./1.txt, an earlier file of the same group"},
      {"same size, other bytes", {a, b}, c, std::nullopt},
  });
  // A copy in another group is no copy of a file of its group.
  testutil::LogCapture log;
  DatevLodas lodas;
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(a)));
  std::string other = a;
  // Replaces the first 045, which is the MandantenNr. The booking 10;1 stays the same but belongs
  // to another client, so neither the records nor the bookings may be compared across groups.
  other.replace(other.find("045"), 3, "046");
  EXPECT_TRUE(Succeeded(lodas.parse_bytes(other)));
}

// Numbers are compared by value and descriptions without their trailing separators, blanks and
// tabs. So 01400 and 1400 are one number, and 1400;a;b is the same layout with or without a final
// semicolon.
TEST(RefusalTest, NumberDescribedTwiceInTheFile) {
  const std::string twice = "Satzbeschreibung 1400 is described twice in the file";
  // When two numbers conflict, the contradiction met first decides: 20;a, 1400;a, 1400;b, 20;b
  // names 1400, contradicted in the third line, not 20, contradicted in the fourth. Whether a
  // record uses the number does not matter here, unlike in the comparison with the group's
  // descriptions further down.
  check({
      {"used", {}, file("", data("1400;a;b\r\n1400;a;c\r\n", "1400;1\r\n")), twice},
      {"unused: every description is the file's own",
       {},
       file("", data("1400;a;b\r\n1400;a;c\r\n10;x\r\n", "10;1\r\n")),
       twice},
      {"the same layout but for trailing separators and blanks",
       {},
       file("", data("1400;a;b\r\n 1400;a;b; \t\r\n", "1400;1\r\n")),
       std::nullopt},
      {"one number in two spellings",
       {},
       file("", data("01400;a;b\r\n1400;a;c\r\n", "1400;1\r\n")),
       "Satzbeschreibung 01400 is described twice in the file"},
      {"used by a record spelled otherwise",
       {},
       file("", data("1400;a;b\r\n1400;a;c\r\n", " 01400 ;1\r\n")),
       twice},
      {"in two description sections",
       {},
       file("", "[Satzbeschreibung]\r\n1400;a;b\r\n" + data("1400;a;c\r\n", "1400;1\r\n")),
       twice},
      {"the number whose second description differs first",
       {},
       file("", data("20;a\r\n1400;a\r\n1400;b\r\n20;b\r\n", "20;1\r\n1400;1\r\n")),
       twice},
      {"also when it joins a group",
       {file("", data("1400;a;b\r\n", "1400;1\r\n"))},
       file("", data("1400;a;b\r\n1400;a;c\r\n", "1400;2\r\n")),
       twice},
  });
}

TEST(RefusalTest, SettingsThatDifferFromTheFirstFile) {
  // Each later file has records of its own: the same records would be a
  // re-export, refused before its settings are looked at.
  const std::string bookings = data("10;x;p;q\r\n", "10;1;2\r\n");
  const std::string bookings_2 = data("10;x;p;q\r\n", "10;3;4\r\n");
  // StammdatenGueltigAb is not compared for a file without master data, so its cases need records
  // in [Stammdaten]; with bookings the difference would be passed over.
  const std::string master = "[Satzbeschreibung]\r\n20;p\r\n[Stammdaten]\r\n\r\n20;1;x\r\n";
  const std::string master_2 = "[Satzbeschreibung]\r\n20;p\r\n[Stammdaten]\r\n\r\n20;2;y\r\n";
  const std::string in_first = " in ./0.txt, the first file of the same group";
  // Builds the expected text: differs("Zahlenkomma", ".", ",") gives "Zahlenkomma is . here, , in
  // ./0.txt, the first file of the same group". A missing key is passed as the value "not stated".
  auto differs = [&](std::string_view key, std::string_view mine = "b",
                     std::string_view theirs = "a") {
    return std::string(key) + " is " + std::string(mine) + " here, " + std::string(theirs) +
           in_first;
  };
  std::vector<Case> cases;
  // Takes the keys from the converter's own list, so a key added there is tried without a change
  // here. A key whose value alters how records are read needs values that fit the records, as
  // Feldtrennzeichen has.
  for (const std::string_view key : kComparedSettings) {
    const std::string stated(key);
    // Values the records can be read with: a separator other than ";" must
    // not be stated by the first file, whose records use ";".
    const bool separator = key == kFeldtrennzeichen;
    const std::string a = stated + (separator ? "=;\r\n" : "=a\r\n");
    const std::string b = stated + (separator ? "=,\r\n" : "=b\r\n");
    const std::string_view value_a = separator ? ";" : "a";
    const std::string_view value_b = separator ? "," : "b";
    const bool master_data = key == kStammdatenGueltigAb;
    const std::string& records = master_data ? master : bookings;
    const std::string& later_records = master_data ? master_2 : bookings_2;
    // A file that states a comma must also write its descriptions and records with commas; 10;3;4
    // would be a single field there, not a record of number 10.
    const std::string later_with_b =
        separator ? file(b, data("10,x\r\n", "10,3,4\r\n")) : file(b, later_records);
    cases.push_back(
        {stated + " differs", {file(a, records)}, later_with_b, differs(key, value_b, value_a)});
    // A missing key is a difference even when the records are written alike: Feldtrennzeichen=; in
    // the later file is refused if the first file leaves the key out, although both use
    // semicolons.
    cases.push_back({stated + " stated by the later file only",
                     {file("", records)},
                     file(a, later_records),
                     differs(key, value_a, "not stated")});
    cases.push_back({stated + " stated by the first file only",
                     {file(a, records)},
                     file("", later_records),
                     differs(key, "not stated", value_a)});
  }
  // Values are compared trimmed, except for Feldtrennzeichen, where a blank and a TAB would both
  // shrink to nothing and look equal. If several known keys differ, their fixed order picks the
  // one named: Zahlenkomma before Datumsformat, whichever the file states first. Among the other
  // keys those of the first file come first, so the missing Datumsangaben is named ahead of
  // VERSION_DB, 1 against 2. A quoted value is cut after 40 characters: 41 times a becomes 40 and
  // three dots, 40 times b stays whole.
  const std::vector<Case> more = {
      {"equal once blanks and tabs are trimmed",
       {file("Datumsformat=JJJJ-MM-TT\r\n", bookings)},
       file("datumsformat =\t JJJJ-MM-TT \r\n", bookings_2),
       std::nullopt},
      {"Ziel in another case",
       {file("Ziel=LODAS\r\n", bookings)},
       file("Ziel=Lodas\r\n", bookings_2),
       std::nullopt},
      {"an empty value is a stated value",
       {file("Zahlenkomma=,\r\n", bookings)},
       file("Zahlenkomma=\r\n", bookings_2),
       differs("Zahlenkomma", "", ",")},
      {"a blank and a TAB are two field separators",
       {file("Feldtrennzeichen=\t\r\n", data("10\tx\r\n", "10\t1\r\n"))},
       file("Feldtrennzeichen= \r\n", data("10 x\r\n", "10 2\r\n")),
       differs("Feldtrennzeichen", " ", "\t")},
      {"the first file decides, not the earliest file that states it",
       {file("", bookings), file("")},
       file("Datumsformat=TT.MM.JJJJ\r\n", bookings_2),
       differs("Datumsformat", "TT.MM.JJJJ", "not stated")},
      {"a file that matches the first file after one that did not join",
       {file("", bookings)},
       file("", data("10;x;p;q\r\n", "10;5\r\n")),
       std::nullopt},
      {"a file without descriptions or data records is not compared",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\n",
            "[Bewegungsdaten]\r\n\r\n* nichts\r\n[Stammdaten]\r\n\r\n[Hinweisdaten]\r\n"),
       std::nullopt},
      {"descriptions alone are compared",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\n", "[Satzbeschreibung]\r\n11;y\r\n"),
       differs("Datumsformat", "JJJJ-MM-TT", "TT.MM.JJJJ")},
      {"the byte-order mark before the settings",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       "\xEF\xBB\xBF" + file("Datumsformat=JJJJ-MM-TT\r\n", bookings_2),
       "Byte-order mark differs from ./0.txt, the first file of the same group"},
      {"a byte-order mark where the first file has none either way",
       {"\xEF\xBB\xBF" + file("", bookings)},
       file("", bookings_2),
       "Byte-order mark differs from ./0.txt, the first file of the same group"},
      {"a byte-order mark in both",
       {"\xEF\xBB\xBF" + file("", bookings)},
       "\xEF\xBB\xBF" + file("", bookings_2),
       std::nullopt},
      {"a byte-order mark in a file without records or descriptions",
       {file("", bookings)},
       "\xEF\xBB\xBF" + file("", "[Hinweisdaten]\r\n* nichts\r\n"),
       std::nullopt},
      {"records of any data section are compared",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\n", "[Hinweisdaten]\r\n10;1\r\n"),
       differs("Datumsformat", "JJJJ-MM-TT", "TT.MM.JJJJ")},
      {"StammdatenGueltigAb without master data in the file",
       {file("StammdatenGueltigAb=01.01.2026\r\n", master)},
       file("StammdatenGueltigAb=01.02.2026\r\n", bookings),
       std::nullopt},
      {"the first differing key in the order of the keys",
       {file("Zahlenkomma=,\r\nDatumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("Datumsformat=JJJJ-MM-TT\r\nZahlenkomma=.\r\n", bookings_2),
       differs("Zahlenkomma", ".", ",")},
      {"Kommentarzeichen before BetrieblichePNrVerwenden",
       {file("BetrieblichePNrVerwenden=ja\r\nKommentarzeichen=#\r\n", bookings)},
       file("BetrieblichePNrVerwenden=nein\r\n", bookings_2),
       differs("Kommentarzeichen", "not stated", "#")},
      {"settings before descriptions",
       {file("Datumsformat=TT.MM.JJJJ\r\n", data("10;a\r\n", "10;1\r\n"))},
       file("Datumsformat=JJJJ-MM-TT\r\n", data("10;b\r\n", "10;2\r\n")),
       differs("Datumsformat", "JJJJ-MM-TT", "TT.MM.JJJJ")},
      {"every key is compared: one the tool knows nothing of",
       {file("Version_DB=11.66\r\n", bookings)},
       file("Version_DB=11.63\r\n", bookings_2),
       differs("Version_DB", "11.63", "11.66")},
      {"the first file's other keys in its order, then the later file's, spelled as first written",
       {file("Datumsangaben=TTMMJJJJ\r\nVERSION_DB=1\r\n", bookings)},
       file("version_db=2\r\nKommentarkennzeichen=*\r\n", bookings_2),
       differs("Datumsangaben", "not stated", "TTMMJJJJ")},
      {"a key only the later file states, spelled as it writes it",
       {file("", bookings)},
       file("Kommentarkennzeichen=*\r\n", bookings_2),
       differs("Kommentarkennzeichen", "*", "not stated")},
      {"comment lines are no settings, and the numbers are not compared",
       {file("* Lohnlauf=1\r\n", bookings)},
       file("* Lohnlauf=2\r\n", bookings_2).replace(0, 0, ""),
       std::nullopt},
      {"values are quoted up to 40 characters",
       {file("Kommentar=" + std::string(41, 'a') + "\r\n", bookings)},
       file("Kommentar=" + std::string(40, 'b') + "\r\n", bookings_2),
       "Kommentar is " + std::string(40, 'b') + " here, " + std::string(40, 'a') + "..." +
           in_first},
      {"a file that starts a group is not compared",
       {},
       file("Datumsformat=JJJJ-MM-TT\r\n", bookings),
       std::nullopt},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  check(cases);
}

// The group remembers which file brought each description: 30 came with ./1.txt, so the error
// names that file and not the first one. With Feldtrennzeichen=| a trailing bar is dropped like a
// trailing semicolon elsewhere, while the semicolon in a;b stays part of its field.
TEST(RefusalTest, DescriptionThatDiffersFromTheGroupsWhenTheDataUseIt) {
  const std::string first = file("", data("10;u_lod_bwd_buchung_brutto;a#bwd;\r\n", "10;1;2\r\n"));
  const std::string differs =
      "Satzbeschreibung 10 differs from ./0.txt, the first file of the same group";
  auto later = [](std::string_view descriptions, std::string_view bookings) {
    return file("", data(descriptions, bookings));
  };
  // A differing description is refused when a data record of the later file uses its number;
  // unused, or mentioned in a comment, it passes. Numbers match by value, so a record 010 uses
  // description 10, but the error keeps the spelling of the description. Of several, the one
  // described first is named: 30 before 20, although the record of 20 comes first.
  check({
      {"differs, used",
       {first},
       later("10;u_lod_bwd_buchung_standard;b#bwd;\r\n", "10;3;4\r\n"),
       differs},
      {"differs, used by a line without fields", {first}, later("10;other\r\n", "10\r\n"), differs},
      {"differs, used in a later data section",
       {first},
       later("10;other\r\n11;y\r\n", "11;x\r\n") + "[Bewegungsdaten]\r\n10;y\r\n",
       differs},
      {"differs, used, LF only", {lf(first)}, lf(later("10;other\n", "\n10;y")), differs},
      {"differs, used by master data",
       {first},
       later("10;other\r\n", "") + "[Stammdaten]\r\n*\r\n10;x\r\n",
       differs},
      {"differs, used in any other data section",
       {first},
       later("10;other\r\n", "") + "[Hinweisdaten]\r\n10;x\r\n",
       differs},
      {"differs, used by a record spelled otherwise",
       {first},
       later("10;other\r\n", " 010;x\r\n"),
       differs},
      {"differs, described with another spelling",
       {first},
       later(" 010 ;other\r\n", "10;x\r\n"),
       "Satzbeschreibung 010 differs from ./0.txt, the first file of the same group"},
      {"equal, described with another spelling",
       {first},
       later("010;u_lod_bwd_buchung_brutto;a#bwd\r\n", "10;x\r\n"),
       std::nullopt},
      {"differs, unused", {first}, later("10;other\r\n11;new\r\n", "11;x\r\n"), std::nullopt},
      {"differs, only a comment mentions it",
       {first},
       later("10;other\r\n", "*10;x\r\n\r\n"),
       std::nullopt},
      {"differs only in the final run of semicolons, blanks and tabs",
       {first},
       later("10;u_lod_bwd_buchung_brutto;a#bwd ;;\t\r\n", "10;5\r\n"),
       std::nullopt},
      {"an empty field lost inside the line",
       {first},
       later("10;u_lod_bwd_buchung_brutto;;a#bwd;\r\n", "10;5\r\n"),
       differs},
      {"a different final field",
       {first},
       later("10;u_lod_bwd_buchung_brutto;a#bw;\r\n", "10;5\r\n"),
       differs},
      {"the number the file describes first",
       {file("", data("20;a\r\n30;a\r\n", ""))},
       later("30;b\r\n20;b\r\n", "20;x\r\n30;y\r\n"),
       "Satzbeschreibung 30 differs from ./0.txt, the first file of the same group"},
      {"the file whose description the group holds",
       {file("", data("20;a;f\r\n", "20;1\r\n")), file("", data("30;a;f\r\n", "30;2\r\n"))},
       later("30;b;f\r\n", "30;3\r\n"),
       "Satzbeschreibung 30 differs from ./1.txt, an earlier file of the same group"},
      {"another field separator",
       {file("Feldtrennzeichen=|\r\n", data("10|a|b\r\n", "10|1\r\n"))},
       file("Feldtrennzeichen=|\r\n", data("10|a|c\r\n", "10|2\r\n")),
       differs},
      {"another field separator, the same layout",
       {file("Feldtrennzeichen=|\r\n", data("10|a;b|f\r\n", "10|1\r\n"))},
       file("Feldtrennzeichen=|\r\n", data("10|a;b|f|\r\n", "10|2\r\n")),
       std::nullopt},
  });
}

// Records are compared with their section and order, without regard to comments, blank lines, line
// breaks or descriptions. The re-export in the first case also has another byte-order mark and
// other line breaks, both grounds for refusal in other tests, so this check must come before
// those.
TEST(RefusalTest, SameRecordsAsAnEarlierFileOfTheGroup) {
  // Three records, two bookings and one note. The note counts when records are compared but is no
  // booking, so the messages below speak of at most 2 bookings.
  const std::string a = file("", data("* Buchungen\r\n10;x;p;q\r\n", "10;1\r\n10;2\r\n")) +
                        "[Hinweisdaten]\r\nRueckfrage\r\n";
  // One changed record leaves 1 of 2 bookings paid already. Moved to [Stammdaten], 10;2 is no
  // booking any more, which leaves the later file a single one: "its booking is". With the order
  // swapped or a note added the records are no longer the same, yet both bookings are still found:
  // "its 2 bookings are".
  check({
      {"a re-export with other comments, blank lines, line breaks and descriptions",
       {a},
       "\xEF\xBB\xBF[Allgemein]\nBeraterNr=123\nMandantenNr=045\n* exportiert am 2.3.\n"
       "[Satzbeschreibung]\n10;x;\n11;y\n[BEWEGUNGSDATEN]\n\n10;1\n* Korrektur\n"
       "[Bewegungsdaten]\n10;2\n[Hinweisdaten]\nRueckfrage",
       "same records as ./0.txt, the first file of the same group"},
      // Not the same records, but bookings paid already: refused last.
      {"a record that differs",
       {a},
       file("", data("10;x;p;q\r\n", "10;1\r\n10;3\r\n")) + "[Hinweisdaten]\r\nRueckfrage\r\n",
       "1 of its 2 bookings is" + kFirst},
      {"the same records in another section",
       {a},
       file("", data("10;x;p;q\r\n", "10;1\r\n")) + "[Stammdaten]\r\n10;2\r\n" +
           "[Hinweisdaten]\r\nRueckfrage\r\n",
       "its booking is" + kFirst},
      {"the same records in another order",
       {a},
       file("", data("10;x;p;q\r\n", "10;2\r\n10;1\r\n")) + "[Hinweisdaten]\r\nRueckfrage\r\n",
       "its 2 bookings are" + kFirst},
      {"one record more, a note",
       {a},
       file("", data("10;x;p;q\r\n", "10;1\r\n10;2\r\n")) + "[Hinweisdaten]\r\nRueckfrage\r\nx\r\n",
       "its 2 bookings are" + kFirst},
      {"files without records are no copies",
       {file("", data("10;x;p;q\r\n", ""))},
       file("", data("11;y\r\n", "")),
       std::nullopt},
  });
}

TEST(RefusalTest, RecordsReadWithTheFilesOwnDescriptions) {
  const std::string not_found = "Satzbeschreibung 20 not found in the file";
  // Numbers go by value, so +20, 20 and 0020 all match the description 020. [ stammdaten ] is
  // checked like [Stammdaten], while a line of [Hinweisdaten] is free text and needs no
  // description. With Kommentarzeichen=# the line #20;1 is a comment; read as a record, it would
  // lack a description.
  check({
      {"bookings of a number the file does not describe",
       {},
       file("", data("10;x;p;q\r\n", "10;1\r\n 20 ;2\r\n")),
       not_found},
      {"master data in another spelling",
       {},
       file("", data("10;x;p;q\r\n", "10;1\r\n") + "[ stammdaten ]\r\n20;1\r\n"),
       not_found},
      {"described elsewhere in the group, not in the file",
       {file("", data("20;x\r\n", "20;1\r\n"))},
       file("", data("10;x;p;q\r\n", "20;2\r\n")),
       not_found},
      {"a file without descriptions", {}, file("", "[Bewegungsdaten]\r\n20;1\r\n"), not_found},
      {"numbers by their value",
       {},
       file("", data("020;x\r\n", "+20;1\r\n20;2\r\n 0020;3\r\n")),
       std::nullopt},
      {"free-text sections are not read with descriptions",
       {},
       file("", data("10;x;p;q\r\n", "10;1\r\n") + "[Hinweisdaten]\r\n20;Krankenkasse\r\n"),
       std::nullopt},
      {"the comment character the file states",
       {},
       file("Kommentarzeichen=#\r\n", data("10;x;p;q\r\n", "#20;1\r\n10;1\r\n")),
       std::nullopt},
  });
}

TEST(RefusalTest, FieldSeparatorOfOneCharacter) {
  const std::string refused = "Feldtrennzeichen is not one character";
  // The length counts bytes, so the section sign, C2 A7 in UTF-8, is refused like two bars. An
  // empty value is refused too and not taken for an unstated key. The TAB passes, which it could
  // not if this value were trimmed like the others.
  check({
      {"two bytes", {}, file("Feldtrennzeichen=||\r\n", data("10||x\r\n", "10||1\r\n")), refused},
      {"a UTF-8 section sign", {}, file("Feldtrennzeichen=\xC2\xA7\r\n"), refused},
      {"stated empty", {}, file("Feldtrennzeichen=\r\n"), refused},
      {"a TAB", {}, file("Feldtrennzeichen=\t\r\n", data("10\tx\r\n", "10\t1\r\n")), std::nullopt},
  });
}

TEST(RefusalTest, MergedFilesAreNeverReadAgain) {
  const std::string merged = file(
      "* Merged by the Olvex DATEV LODAS converter from 2 files:\r\n"
      "*     ./a.txt (1 record)\r\n",
      data("10;x;p;q\r\n", "10;1\r\n"));
  testutil::LogCapture log;
  const Outcome outcome = DatevLodas().parse_bytes(merged);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().text(),
            "a merged file written by this tool, so it is never read again");
  // Only in [Allgemein], and only with the file's own comment character.
  for (const std::string& bytes :
       {file("", data("10;x;p;q\r\n", "10;1\r\n* Merged by the Olvex DATEV LODAS converter\r\n")),
        file("Kommentarzeichen=#\r\n* Merged by the Olvex DATEV LODAS converter\r\n",
             data("10;x;p;q\r\n", "10;2\r\n"))}) {
    // Each file gets a new converter, so the second is not held against the first. In the first
    // file the mark stands among the bookings; in the second it stands in [Allgemein], but the
    // file states # as its comment character, so a line with * is no comment.
    EXPECT_TRUE(Succeeded(DatevLodas().parse_bytes(bytes))) << bytes;
  }
}

TEST(RefusalTest, TextQuotedFromAFileIsValidAndShort) {
  check({{"invalid bytes replaced",
          {},
          file("", data("20;a\r\n", "1\xE4;y\r\n")),
          "Satzbeschreibung 1\xEF\xBF\xBD not found in the file"},
         {"a long number cut",
          {},
          file("", data("20;a\r\n", std::string(4'000'000, '7') + "\r\n")),
          "Satzbeschreibung " + std::string(40, '7') + "... not found in the file"},
         {"an empty number named by its line",
          {},
          file("", data("20;a\r\n", "20;1\r\n;1\r\n")),
          "Satzbeschreibung in line 8 not found in the file"},
         {"an empty key named by its line",
          {},
          file("=1\r\n=2\r\n"),
          "the setting in line 4 is stated twice with different values"}});
}

}  // namespace
}  // namespace converter::formats::datev_lodas

namespace converter::formats::datev_lodas {
namespace {

// One booking that an earlier file of the group holds is enough to refuse a file, even if the rest
// of it is new. The check speaks where those for equal content and equal records let the file
// pass.
TEST(RefusalTest, ABookingPaidTwice) {
  // Bookings of a person, a wage type and an amount.
  const std::string desc = "10;u_lod_bwd_buchung_standard;pnr#bwd;la_eigene#bwd;betrag#bwd\r\n";
  // The files built with it share `desc`, so their bookings belong to one table and differ by
  // their values alone. The case with number 11 describes another table and is not matched,
  // although its values are the same.
  const auto with = [&](std::string_view bookings) { return file("", data(desc, bookings)); };
  const std::string a = with("10;1;100;160,00\r\n10;2;100;152,50\r\n");
  const std::string b = with("10;3;100;99,00\r\n");
  // Values count, not their spelling: 010; 1 ;0100;160,0;; is the booking 10;1;100;160,00, and 99
  // is 99,00. One value apart is another booking: 160,01 for 160,00, 101 for 100, or person 3 for
  // person 2. The count is taken over the later file: the merged one has 3 bookings, two from
  // ./0.txt and one from ./1.txt, so both are named.
  check({
      {"a merged file without its mark, after its inputs",
       {a, b},
       with("10;1;100;160,00\r\n10;2;100;152,50\r\n10;3;100;99,00\r\n"),
       "its 3 bookings are in ./0.txt, ./1.txt, earlier files of the same group"},
      {"a part of an earlier file", {a, b}, with("10;2;100;152,50\r\n"), "its booking is" + kFirst},
      {"a cumulative export: every booking of an earlier file and more",
       {a},
       with("10;1;100;160,00\r\n10;2;100;152,50\r\n10;4;100;1,00\r\n"),
       "2 of its 3 bookings are" + kFirst},
      {"a corrected re-export: one booking unchanged is enough",
       {a},
       with("10;1;100;160,00\r\n10;2;100;155,00\r\n10;5;100;1,00\r\n"),
       "1 of its 3 bookings is" + kFirst},
      {"a booking of a later file",
       {a, b},
       with("10;3;100;99\r\n10;5;100;1,00\r\n"),
       "1 of its 2 bookings is in ./1.txt, an earlier file of the same group"},
      {"the same booking written otherwise",
       {a},
       with("010; 1 ;0100;160,0;;\r\n"),
       "its booking is" + kFirst},
      {"every booking differs from every other in one value: merged",
       {a},
       with("10;1;100;160,01\r\n10;2;101;152,50\r\n10;3;100;152,50\r\n"),
       std::nullopt},
      {"the same master data twice change nothing: merged",
       {file("", "[Satzbeschreibung]\r\n20;p;q\r\n[Stammdaten]\r\n20;1\r\n[Bewegungsdaten]\r\n")},
       file("", "[Satzbeschreibung]\r\n20;p;q\r\n" + desc +
                    "[Stammdaten]\r\n20;1\r\n[Bewegungsdaten]\r\n10;9;1;1\r\n"),
       std::nullopt},
      {"a booking repeated inside the file is its own",
       {a},
       with("10;7;1;1\r\n10;7;1;1\r\n"),
       std::nullopt},
      {"bookings of another table are other bookings",
       {a},
       file("", data("11;u_lod_bwd_buchung_brutto;pnr#bwd;la_eigene#bwd;betrag#bwd\r\n",
                     "11;1;100;160,00\r\n")),
       std::nullopt},
  });
  // Many small files of one client, each checked against all before it;
  // more files than the ledger has classes, so that a class stands for
  // several of them.
  testutil::LogCapture log;
  DatevLodas lodas;
  // File i has the person i with the amount 1, so no two files share a booking and each of the
  // 2000 must be accepted.
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(Succeeded(
        lodas.parse_bytes(with("10;" + std::to_string(i) + ";1;1\r\n"), "./" + std::to_string(i))))
        << i;
  }
  // Five match: 1234 counts twice because it stands there twice, 7 matches although its amount is
  // written 1,00, and 1999 and 0 match as written. 10;1;1;2 does not, since file 1 has the amount
  // 1. The files are named in the order they were read, three of them by path, which leaves ./1999
  // as the "1 more".
  const Outcome again = lodas.parse_bytes(
      with("10;1234;1;1\r\n10;7;1;1,00\r\n10;1234;1;1\r\n10;1;1;2\r\n10;1999;1;1\r\n10;0;1;1\r\n"));
  ASSERT_TRUE(again.failed());
  EXPECT_EQ(again.error().text(),
            "5 of its 6 bookings are in ./0, ./7, ./1234, and 1 more, earlier files of the same "
            "group");
}

// The encoding is judged on the whole file: a byte that is not valid UTF-8, such as FC, makes it
// cp1252 even where other bytes would pass as UTF-8. A pure ASCII file goes with either and does
// not settle the group's encoding, which is why ./1.txt is named in one case.
TEST(RefusalTest, OneReadingForTheWholeGroup) {
  const std::string bookings = data("10;x;p;q\r\n", "10;1\r\n");
  // Another booking than in `bookings`, or the later file would be refused for having the same
  // records before the check under test is reached.
  const std::string other = data("10;x;p;q\r\n", "10;2\r\n");
  // The second field is the period. The group takes it from the first booking that has one:
  // ./0.txt leaves it empty, ./1.txt brings 01.03.2026, and the later file is refused for its
  // 01.04.2026. The field is found through each file's own description, so it may stand second in
  // one file and third in another.
  const std::string desc = "10;u_lod;abrechnung_zeitraum#bwd;pnr#bwd;\r\n";
  check({
      {"UTF-16",
       {},
       std::string("\xFF\xFE[\0A\0", 6),
       "a UTF-16 file: save it as ANSI or UTF-8 and start again"},
      {"[Allgemein] after records",
       {},
       file("", bookings) + "[Allgemein]\r\nZahlenkomma=.\r\n",
       "[Allgemein] stands after records"},
      {"[Satzbeschreibung] after records",
       {},
       file("", bookings) + "[Satzbeschreibung]\r\n11;y\r\n",
       "[Satzbeschreibung] stands after records"},
      {"[Allgemein] after a data section without records",
       {},
       file("", "[Hinweisdaten]\r\n* leer\r\n[Allgemein]\r\nZiel=LODAS\r\n" + bookings),
       std::nullopt},
      {"a lone CR",
       {},
       file("", data("10;x;p;q\r\n", "10;1\r10;2\r\n")),
       "a CR without LF in line 7"},
      // Its [Allgemein] shows only when a CR alone ends a line: a LODAS
      // file all the same, and refused for that CR.
      {"lines that end in CR alone",
       {},
       cr(file("", data("10;x;p;q\r\n", "10;1\r\n"))),
       "lines end in CR alone: save it with CR LF"},
      {"lines that end in CR CR LF",
       {},
       cr_cr_lf(file("", data("10;x;p;q\r\n", "10;1\r\n"))),
       "a CR without LF in line 1"},
      {"CR CR LF after the settings",
       {},
       file("", cr_cr_lf(data("10;x;p;q\r\n", "10;1\r\n"))),
       "a CR without LF in line 4"},
      {"line breaks of two kinds",
       {},
       file("", data("10;x;p;q\r\n", "10;1\n")),
       "line breaks of more than one kind"},
      {"LF beside CR LF",
       {file("", bookings)},
       lf(file("", other)),
       "line breaks are LF here, CR LF" + kFirst},
      {"CR LF beside LF",
       {lf(file("", bookings))},
       file("", other),
       "line breaks are CR LF here, LF" + kFirst},
      {"UTF-8 beside cp1252",
       {file("Kommentar=M\xFCller\r\n", bookings)},
       file("Kommentar=M\xFCller\r\n", other + "[Hinweisdaten]\r\nM\xC3\xBCller\r\n"),
       std::nullopt},  // judged on all bytes: this one is single-byte too
      {"UTF-8 beside cp1252, the encoding differs",
       {file("", bookings + "[Hinweisdaten]\r\nM\xFCller\r\n")},
       file("", other + "[Hinweisdaten]\r\nM\xC3\xBCller\r\n"),
       "encoding is UTF-8 here, cp1252" + kFirst},
      {"an ASCII file goes with either",
       {file("", bookings + "[Hinweisdaten]\r\nM\xC3\xBCller\r\n")},
       file("", other),
       std::nullopt},
      {"the group's encoding is its first non-ASCII file's",
       {file("", bookings), file("", other + "[Hinweisdaten]\r\nM\xFCller\r\n")},
       file("", data("10;x;p;q\r\n", "10;3\r\n") + "[Hinweisdaten]\r\nM\xC3\xBCller\r\n"),
       "encoding is UTF-8 here, cp1252 in ./1.txt, an earlier file of the same group"},
      {"a record number in Stringbegrenzer",
       {file("Stringbegrenzer='\r\n", bookings)},
       file("Stringbegrenzer='\r\n", data("'10';x;p;q\r\n", "'10';2\r\n")),
       std::nullopt},
      {"a text that does not end",
       {},
       file("Stringbegrenzer='\r\n", data("10;x;p;q\r\n", "10;1;'Urlaub\r\n")),
       "a text in Stringbegrenzer does not end in line 8"},
      {"a wrapped description",
       {},
       file("", data("10;x;p;q\r\nd;adresse_plz#psd;\r\n", "10;1\r\n")),
       "Satzbeschreibung in line 6 has no record number"},
      {"lines of blanks between master-data records carry nothing",
       {},
       file("", "[Satzbeschreibung]\r\n20;p\r\n[Stammdaten]\r\n20;1\r\n \r\n20;2\r\n\t\r\n"),
       std::nullopt},
      {"removals close the group",
       {file("", bookings + "[Entfernen]\r\n10;1001\r\n")},
       file("", other),
       "an [Entfernen] section removes data before it, in ./0.txt, the first file of the same "
       "group; import this file after the merged file"},
      {"removals close the group only for a file with records",
       {file("", bookings + "[ entfernen ]\r\n10;1001\r\n")},
       file("", "[Satzbeschreibung]\r\n11;y\r\n[Bewegungsdaten]\r\n* nichts\r\n"),
       std::nullopt},
      {"an empty [Entfernen] closes nothing",
       {file("", bookings + "[Entfernen]\r\n* leer\r\n")},
       file("", other),
       std::nullopt},
      {"two months",
       {file("", data(desc, "10;01.01.2026;1\r\n"))},
       file("", data(desc, "10;01.02.2026;2\r\n")),
       "Abrechnungszeitraum 01.02.2026 differs from 01.01.2026" + kFirst},
      {"one month",
       {file("", data(desc, "10;01.01.2026;1\r\n"))},
       file("", data(desc, "10;01.01.2026;2\r\n")),
       std::nullopt},
      {"the group's period is its first booking's that has one",
       {file("", data(desc, "10;;0\r\n")),
        file("", data(desc, "10;;1\r\n10;01.03.2026;2\r\n10;01.04.2026;3\r\n"))},
       file("", data(desc, "10;01.03.2026;4\r\n10;01.04.2026;5\r\n")),
       "Abrechnungszeitraum 01.04.2026 differs from 01.03.2026 in ./1.txt, an earlier file of "
       "the same group"},
      {"a period in a field its own file's description names",
       {file("", data(desc, "10;01.01.2026;1\r\n"))},
       file("", data("10;u_lod;pnr#bwd;abrechnung_zeitraum;\r\n", "10;1;01.02.2026\r\n")),
       "Abrechnungszeitraum 01.02.2026 differs from 01.01.2026" + kFirst},
  });
}

// A file with two faults is refused for the one checked first.
TEST(RefusalTest, OfTwoFaultsTheEarlierCheckNamesIt) {
  const std::string desc = "10;u_lod;abrechnung_zeitraum#bwd;pnr#bwd;\r\n";
  const std::string bookings = data("10;x;p;q\r\n", "10;1\r\n");
  check({
      {"a CR alone and line breaks of two kinds",
       {},
       file("", data("10;x;p;q\r\n", "10;1\n10;2\r10;3\r\n")),
       "a CR without LF in line 8"},
      {"a copy of the records with a description of no number",
       {file("", bookings)},
       file("", data("10;x;p;q\r\nd;adresse_plz#psd;\r\n", "10;1\r\n")),
       "same records as ./0.txt, the first file of the same group"},
      {"removals before it and another month",
       {file("", data(desc, "10;01.01.2026;1\r\n") + "[Entfernen]\r\n10;1001\r\n")},
       file("", data(desc, "10;01.02.2026;2\r\n")),
       "an [Entfernen] section removes data before it, in ./0.txt, the first file of the same "
       "group; import this file after the merged file"},
      {"another encoding and other line breaks",
       {file("", bookings + "[Hinweisdaten]\r\nM\xFCller\r\n")},
       lf(file("", data("10;x;p;q\r\n", "10;2\r\n") + "[Hinweisdaten]\r\nM\xC3\xBCller\r\n")),
       "encoding is UTF-8 here, cp1252" + kFirst},
  });
}

// The group 123/045 of `earlier`, filed as "./0.txt", "./1.txt" ... without
// being judged.
GroupTable filed(const std::vector<std::string>& earlier) {
  // Goes round parse_bytes, so find_refusal can be called directly on a group of known content.
  // The files must be appended in the order of `earlier`, since the first one is what later files
  // are measured by.
  GroupTable groups;
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    groups.append(GroupKey{"123", "045"},
                  parse_lodas(earlier[i], "./" + std::to_string(i) + ".txt"));
  }
  return groups;
}

// Reads the files of a group again as they were filed.
class FiledBytes final : public GroupReader {
 public:
  // Gives the bytes that the filed entry itself holds, and not nullopt, so an equal digest can be
  // settled by comparing contents.
  std::optional<Bytes> bytes_of(const GroupFile& file) override { return Bytes(*file.source.held); }
};

// A digest that a later file shares by chance decides nothing: the files
// are read again and compared.
TEST(RefusalTest, ADigestSharedByChanceDecidesNothing) {
  // The files with other bytes or records hold the booking 10;3, which is not among these two, so
  // nothing else refuses them once the shared digest is seen to be chance.
  const std::string earlier = file("", data("10;x;p;q\r\n", "10;1\r\n10;2\r\n"));
  const ParsedFile first = parse_lodas(earlier);
  const struct {
    const char* what;
    std::string later;
    bool digest;  // given the earlier file's digest; else its records digest
    std::optional<std::string> reason;
  } cases[] = {
      {"other bytes", file("", data("10;x;p;q\r\n", "10;3\r\n")), true, std::nullopt},
      {"other records", file("", data("10;x;p;q\r\n", "10;3\r\n")), false, std::nullopt},
      {"the same bytes", earlier, true,
       "same content as ./0.txt, the first file of the same group"},
      {"the same records", lf(earlier), false,
       "same records as ./0.txt, the first file of the same group"},
  };
  for (const auto& c : cases) {
    const GroupTable groups = filed({earlier});
    ParsedFile later = parse_lodas(c.later, "./later.txt");
    // One digest is forced at a time, so that the comparison of the bytes and that of the records
    // are each tried alone. For the file that is `earlier` itself this changes nothing.
    if (c.digest) {
      later.digest = first.digest;
    } else {
      later.records_digest = first.records_digest;
    }
    FiledBytes reader;
    const GroupKey key{"123", "045"};
    const std::optional<Refusal> refusal =
        find_refusal(later, key, groups, groups.find(key), &reader);
    EXPECT_EQ(refusal ? std::optional(refusal->reason) : std::nullopt, c.reason) << c.what;
  }
}

// Only a refusal that names the group's first file counts against it (the
// summary's "check that file first").
TEST(RefusalTest, ARefusalCountsAgainstTheFirstFileWhenItNamesIt) {
  const std::string bookings = data("10;x;p;q\r\n", "10;1\r\n");
  const std::string other = data("10;x;p;q\r\n", "10;2\r\n");
  // The same word in two encodings: FC is one cp1252 byte, C3 BC the UTF-8 pair. As a note it sets
  // the encoding without touching settings or bookings.
  const std::string cp1252 = "[Hinweisdaten]\r\nM\xFCller\r\n";
  const std::string utf8 = "[Hinweisdaten]\r\nM\xC3\xBCller\r\n";
  const struct {
    const char* what;
    std::vector<std::string> earlier;
    std::string later;
    std::string reason;
    // Naming the first file is not enough to set this: the copy of ./0.txt names it too, but does
    // not differ from it.
    bool against_first;
  } cases[] = {
      {"settings of the first file",
       {file("Datumsformat=TT.MM.JJJJ\r\n", bookings)},
       file("", other),
       "Datumsformat is not stated here, TT.MM.JJJJ" + kFirst,
       true},
      {"the encoding of the first file",
       {file("", bookings + cp1252)},
       file("", other + utf8),
       "encoding is UTF-8 here, cp1252" + kFirst,
       true},
      {"the encoding of a later file",
       {file("", bookings), file("", data("10;x;p;q\r\n", "10;3\r\n") + cp1252)},
       file("", other + utf8),
       "encoding is UTF-8 here, cp1252 in ./1.txt, an earlier file of the same group",
       false},
      {"a copy of the first file",
       {file("", bookings)},
       file("", bookings),
       "same content as ./0.txt, the first file of the same group",
       false},
  };
  for (const auto& c : cases) {
    const GroupTable groups = filed(c.earlier);
    const ParsedFile later = parse_lodas(c.later, "./later.txt");
    const GroupKey key{"123", "045"};
    const std::optional<Refusal> refusal = find_refusal(later, key, groups, groups.find(key));
    ASSERT_TRUE(refusal.has_value()) << c.what;
    EXPECT_EQ(refusal->reason, c.reason) << c.what;
    EXPECT_EQ(refusal->differs_from_first, c.against_first) << c.what;
  }
}

TEST(RefusalTest, TextWithoutAnAllgemeinSectionIsNoLodasFileWhateverItsLineBreaks) {
  // The third text does have a heading, but not [Allgemein], and CR CR LF does not change that.
  // Such a text is listed as NotInput, not as a file the user has to deal with.
  for (const std::string bytes : {"Notizen\r\nEinkauf\r\n", "Notizen\rEinkauf\r",
                                  "Notizen\r\r\n[Bewegungsdaten]\r\r\n10;1\r\r\n"}) {
    DatevLodas lodas;
    const Outcome outcome = lodas.parse_bytes(bytes, "./notizen.txt");
    ASSERT_TRUE(outcome.failed()) << testing::PrintToString(bytes);
    EXPECT_EQ(outcome.error().kind(), FormatError::Kind::SectionNotFound)
        << testing::PrintToString(bytes);
    EXPECT_EQ(outcome.error().listing(), Listing::NotInput) << testing::PrintToString(bytes);
  }
  // Refused for its line breaks: listed with the files to handle by hand.
  DatevLodas lodas;
  // This text has an [Allgemein] once a CR alone is taken as a line end, so it counts as a LODAS
  // file and must show up in the summary as not merged.
  const Outcome outcome = lodas.parse_bytes(cr(file("", data("10;x\r\n", "10;1\r\n"))));
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().listing(), Listing::NotMerged);
}

TEST(RefusalTest, OneClientOneSpelling) {
  testutil::LogCapture log;
  DatevLodas lodas;
  // `pnr` differs between the accepted files, so none repeats a booking of another and the
  // spelling of the two numbers is what is tried.
  const auto lodas_file = [](std::string_view berater, std::string_view mandant, int pnr) {
    return "[Allgemein]\r\nBeraterNr=" + std::string(berater) +
           "\r\nMandantenNr=" + std::string(mandant) + "\r\n" +
           data("10;x;p;q\r\n", "10;" + std::to_string(pnr) + "\r\n");
  };
  // a.txt and b.txt spell their client alike, and the errors below name a.txt, the earlier one.
  // c.txt adds a second client under the same Beraternummer, which shows that the file named
  // belongs to the client and is not simply the first one read.
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(lodas_file("123", "00042", 1), "./a.txt")));
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(lodas_file("123", "00042", 2), "./b.txt")));
  ASSERT_TRUE(Succeeded(lodas.parse_bytes(lodas_file("123", "00043", 3), "./c.txt")));
  // The numbers are compared by value, so 0123/042 is the client 123/00042. Both are spelled
  // otherwise there, and the Beraternummer is the one named.
  const struct {
    std::string_view berater;
    std::string_view mandant;
    std::string reason;
  } cases[] = {
      {"123", "42",
       "Mandantennummer 42 is written 00042 in ./a.txt, an earlier file of the same client"},
      {"0123", "042",
       "Beraternummer 0123 is written 123 in ./a.txt, an earlier file of the same client"},
      {"0123", "00043",
       "Beraternummer 0123 is written 123 in ./c.txt, an earlier file of the same client"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = lodas.parse_bytes(lodas_file(c.berater, c.mandant, 9));
    ASSERT_TRUE(outcome.failed()) << c.reason;
    EXPECT_EQ(outcome.error().text(), c.reason);
  }
  // A Mandantennummer is judged within its Beraternummer: 42 under 124 is another client than
  // 00042 under 123, so its spelling is free.
  EXPECT_TRUE(Succeeded(lodas.parse_bytes(lodas_file("124", "42", 4))));
}

TEST(RefusalTest, ImportedFilesAreNeverMergedAgain) {
  testutil::LogCapture log;
  DatevLodas lodas;
  // The mark below records the digest of a, while b is not in it. read_imported has to run before
  // parse_bytes, which can refuse a file only for digests it knows by then.
  const std::string a = file("", data("10;x;p;q\r\n", "10;1\r\n"));
  const std::string b = file("", data("10;x;p;q\r\n", "10;2\r\n"));
  // The mark of a merged file of a, renamed by the payroll system.
  lodas.read_imported(
      "[Allgemein]\r\n* Merged by the Olvex DATEV LODAS converter from 1 file:\r\n"
      "*     ./a.txt (1 record, digest " +
          digest_text(xxh64(a)) + ")\r\n",
      "./Zusammenfassung_123_045.sic");
  // The path differs from the one in the mark on purpose of the test: the match goes by the digest
  // of the content, and the error names the merged file.
  const Outcome imported = lodas.parse_bytes(a, "./elsewhere/a.txt");
  ASSERT_TRUE(imported.failed());
  EXPECT_EQ(imported.error().text(), "imported already with ./Zusammenfassung_123_045.sic");
  EXPECT_EQ(imported.error().listing(), Listing::Imported);
  EXPECT_TRUE(Succeeded(lodas.parse_bytes(b, "./b.txt")));    // another content
  // The added comment line leaves the records as they were but changes the bytes and so the
  // digest. The file can join beside b.txt because the refused a.txt never entered the group.
  EXPECT_EQ(lodas.parse_bytes(a + "*\r\n").failed(), false);  // changed: another digest
}

}  // namespace
}  // namespace converter::formats::datev_lodas
