// What makes two bookings the same: their values, each read with its own
// file's settings, whatever their lines look like.
#include "formats/datev_lodas_booking.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/datev_lodas_parse.hpp"

namespace converter::formats::datev_lodas {
namespace {

// A value that reads as a number loses a plus sign, leading zeros and trailing decimal zeros, gets
// its minus in front and a comma as decimal separator; one that reads as a date in the stated
// format becomes year-month-day; the rest stays the text inside its blanks and delimiters. So
// "0160,050" gives "160,05", "0,50-" gives "-0,5" and "-0,00" gives "0", while "1,5,0" and "+1-"
// are no numbers and stay as they are.
TEST(BookingTest, ValuesInTheFormTheyAreComparedIn) {
  ValueRules plain;
  plain.fields.delimiter = '\'';
  ValueRules dotted = plain;
  // The separator matters for reading alone: the form is written with a comma under these rules
  // too, so "01.50" here and "1,50" in a file with a comma both become "1,5".
  dotted.decimal = '.';
  dotted.dates = DateFormat::of("JJJJ-MM-TT");
  ValueRules german = plain;
  german.dates = DateFormat::of("tt.mm.jjjj");
  // The compared form is UTF-8, so under these rules the single byte FC has to come out as the two
  // bytes of "ü".
  ValueRules cp1252 = plain;
  cp1252.cp1252 = true;
  const struct {
    const char* raw;
    // A reference to one of the rule sets above, which therefore have to stay declared before the
    // table and outlive it.
    const ValueRules& rules;
    std::string form;
  } cases[] = {
      {"", plain, ""},
      {"  \t", plain, ""},
      {"''", plain, ""},
      {" ' ' ", plain, ""},
      {"010", plain, "10"},
      {"+10", plain, "10"},
      {" 0 ", plain, "0"},
      {"-0,00", plain, "0"},
      {"160,00", plain, "160"},
      {"160,50", plain, "160,5"},
      {"0160,050", plain, "160,05"},
      {",5", plain, "0,5"},
      {"-,50", plain, "-0,5"},
      {"0,50-", plain, "-0,5"},
      {"12+", plain, "12"},
      {"'042'", plain, "42"},
      {"1.5", plain, "1.5"},  // a comma is the file's decimal separator
      {"1.5", dotted, "1,5"},
      {"1,5", dotted, "1,5"},  // text there, which reads as the number: as the same
      {"01.50", dotted, "1,5"},
      {"1,5,0", plain, "1,5,0"},
      {"--1", plain, "--1"},
      {"+1-", plain, "+1-"},
      {"-", plain, "-"},
      {",", plain, ","},
      {"1 000", plain, "1 000"},
      {"1e5", plain, "1e5"},
      {"2026-01-31", dotted, "2026-01-31"},
      {"2026-1-1", dotted, "2026-01-01"},
      {"2026-13-01", dotted, "2026-13-01"},  // no month: the text
      {"01.01.2026", german, "2026-01-01"},
      {"'01.01.2026'", german, "2026-01-01"},
      {"1.3.2026", german, "2026-03-01"},
      {"01.01.26", german, "01.01.26"},
      {"01.01.2026", plain, "01.01.2026"},  // no Datumsformat: the text
      {"Müller", plain, "Müller"},
      {"M\xFC"
       "ller",
       cp1252, "Müller"},
      {" 'Urlaub; Nacht' ", plain, "Urlaub; Nacht"},
  };
  for (const auto& c : cases) {
    std::string scratch;
    // The result is copied into a string while scratch is still alive, so it does not matter here
    // whether it points into scratch or into the raw value.
    EXPECT_EQ(std::string(canonical_value(c.raw, c.rules, scratch)), c.form) << c.raw;
  }
}

// The letters of a format count in either case and blanks around it are dropped: " tt/mm/jjjj "
// reads "1/2/2026" as 2026-02-01. One-digit days and months pass where separators bound them. The
// separators have to be there as stated, down to the last: "31. 12. 2026" lacks the final point of
// "TT. MM. JJJJ." and is no date.
TEST(BookingTest, DateFormatsItReads) {
  const struct {
    const char* stated;
    const char* value;
    // Year-month-day, the same form canonical_value gives a date; nullopt when the format or the
    // value is refused.
    std::optional<std::string> day;
  } cases[] = {
      {"TT.MM.JJJJ", "31.12.2026", "2026-12-31"},
      {"JJJJ-MM-TT", "2026-12-31", "2026-12-31"},
      {"TTMMJJJJ", "31122026", "2026-12-31"},
      {"TTMMJJJJ", "3112026", std::nullopt},  // without separators every digit is needed
      {"JJJJMMTT", "20261231", "2026-12-31"},
      {" tt/mm/jjjj ", "1/2/2026", "2026-02-01"},
      {"TT.MM.JJJJ", "32.01.2026", std::nullopt},
      {"TT.MM.JJJJ", "00.01.2026", std::nullopt},
      {"TT.MM.JJJJ", "01.01.2026x", std::nullopt},
      {"TT.MM.JJ", "01.01.26", std::nullopt},    // a two-digit year: no format
      {"TT.MM.JJ", "01.01.2026", std::nullopt},  // nor a date of four digits
      {"MM.JJJJ", "01.2026", std::nullopt},      // no day: no format
      {"TT.MM.JJJJ.TT", "01.01.2026.01", std::nullopt},
      // longer than a date of ten characters
      {"TT. MM. JJJJ.", "31. 12. 2026.", "2026-12-31"},
      {"TT. MM. JJJJ.", "1. 2. 2026.", "2026-02-01"},
      {"TT. MM. JJJJ.", "31. 12. 2026", std::nullopt},
      {"((TT)) ((MM)) ((JJJJ))", "((31)) ((12)) ((2026))", "2026-12-31"},
  };
  for (const auto& c : cases) {
    const std::optional<DateFormat> format = DateFormat::of(c.stated);
    // A format that of() refuses and a value that read() refuses both end as nullopt, so a failing
    // case does not tell which of the two steps went wrong.
    const std::optional<std::string> day =
        format ? format->read(c.value) : std::optional<std::string>();
    EXPECT_EQ(day, c.day) << c.stated << " " << c.value;
  }
}

// The identity and the values of the first booking of a file of `settings`
// that describes number 10 as `description` and books `line`.
struct Read {
  // Has to be equal exactly where the values below are equal; the tests compare both, so a
  // difference that reaches only one of them shows.
  std::uint64_t identity;
  BookingValues values;
};

// Builds a whole file around the three parts and reads it as the converter's parser does, so the
// rules come from the settings text rather than from a ValueRules made by hand. `settings` is put
// directly before the next section head: each setting in it has to end with its own line break.
Read read(std::string_view settings, std::string_view description, std::string_view line) {
  // Kept in a named variable, so that the text outlives the parsed file, the reader and the
  // bookings handed to the callback.
  const std::string bytes = "[Allgemein]\r\nBeraterNr=1\r\nMandantenNr=2\r\n" +
                            std::string(settings) + "[Satzbeschreibung]\r\n" +
                            std::string(description) + "\r\n[Bewegungsdaten]\r\n" +
                            std::string(line) + "\r\n";
  const ParsedFile file = parse_lodas(bytes);
  BookingReader reader(file);
  // Without a booking, this zero identity and the empty values are returned after EXPECT_TRUE has
  // reported it; two such results would compare equal, so the report is what makes the test fail.
  Read result{};
  bool found = false;
  for_each_booking(file, [&](Bytes booking) {
    // The callback cannot end the walk, so later bookings are skipped here and the first one's
    // result stands.
    if (found) return;
    found = true;
    // Passed on as it is, also when no description carries the booking's number, which is the case
    // the test of reading by position relies on.
    const Satzbeschreibung* described = reader.description_of(booking);
    result = {reader.identity(booking, described), reader.values(booking, described)};
  });
  EXPECT_TRUE(found) << line;
  return result;
}

// Each row is a file of its own, compared with the one booking read by `first`. A row changes the
// settings, the description or the line, and where it changes the description's number or field
// order it changes the line to match.
TEST(BookingTest, TheSameBookingHoweverItIsWritten) {
  const std::string quote = "Stringbegrenzer='\r\n";
  // The rows cut this text by position: substr(2) drops the record number "10", and substr(29)
  // drops "10;" and the 26 characters of the table name, leaving the fields from
  // ";abrechnung_zeitraum" on. A change to the number or the table name moves both cuts.
  const std::string d =
      "10;u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;pnr#bwd;"
      "la_eigene#bwd;bs_wert_butab#bwd;";
  const std::string booking = "10;01.01.2026;101;2000;160,00;";
  const struct {
    std::string what;
    std::string settings, description, line;
    bool same;
  } cases[] = {
      {"the line itself", "", d, booking, true},
      {"the period in Stringbegrenzer", quote, d, "10;'01.01.2026';101;2000;160,00;", true},
      {"the record number written 010", "", "010" + d.substr(2), "010;01.01.2026;101;2000;160,00;",
       true},
      {"another record number of the same table", "", "11" + d.substr(2),
       "11;01.01.2026;101;2000;160,00;", true},
      {"no separator at the end", "", d, "10;01.01.2026;101;2000;160,00", true},
      {"empty fields at the end", "", d, "10;01.01.2026;101;2000;160,00;;;", true},
      {"blanks around the values", "", d, "10; 01.01.2026 ;101 ; 2000;160,00 ;", true},
      {"leading zeros and decimals", "", d, "10;01.01.2026;0101;2000;160,0;", true},
      {"a plus sign", "", d, "10;01.01.2026;+101;2000;+160;", true},
      {"field names in capitals, without #bwd", "",
       "10;U_LOD_BWD_BUCHUNG_STANDARD;Abrechnung_Zeitraum;PNR;la_eigene#BWD;bs_wert_butab;",
       booking, true},
      {"fields in another order", "",
       "10;u_lod_bwd_buchung_standard;pnr#bwd;bs_wert_butab#bwd;abrechnung_zeitraum#bwd;"
       "la_eigene#bwd;",
       "10;101;160,00;01.01.2026;2000;", true},
      {"a field one description names and the other does not, empty", "", d + "kostenstelle#bwd;",
       "10;01.01.2026;101;2000;160,00;;", true},
      {"a field of blanks alone, empty", "", d + "kostenstelle#bwd;",
       "10;01.01.2026;101;2000;160,00; \t ;", true},
      {"a Zahlenkomma of two characters names none: a comma", "Zahlenkomma=.,\r\n", d, booking,
       true},
      {"a date by its day", "Datumsformat=TT.MM.JJJJ\r\n", d, "10;1.1.2026;101;2000;160,00;",
       false},  // the first file states no Datumsformat: its date is text
      {"another amount", "", d, "10;01.01.2026;101;2000;155,00;", false},
      {"another person", "", d, "10;01.01.2026;102;2000;160,00;", false},
      {"another table", "", "10;u_lod_bwd_buchung_brutto" + d.substr(29), booking, false},
      {"a value in a field one description names and the other does not", "",
       d + "kostenstelle#bwd;", "10;01.01.2026;101;2000;160,00;7000;", false},
      {"a value moved to another field", "", d, "10;01.01.2026;2000;101;160,00;", false},
      {"a negative amount", "", d, "10;01.01.2026;101;2000;-160,00;", false},
  };
  // Read without any settings, so its period is the text "01.01.2026" and its amount 160,00 is the
  // number 160. Rows without a Datumsformat have to match that text.
  const Read first = read("", d, booking);
  for (const auto& c : cases) {
    const Read other = read(c.settings, c.description, c.line);
    EXPECT_EQ(other.values == first.values, c.same) << c.what;
    EXPECT_EQ(other.identity == first.identity, c.same) << c.what;
  }
  // Dates of two formats name one day.
  EXPECT_EQ(read("Datumsformat=TT.MM.JJJJ\r\n", d, booking).identity,
            read("Datumsformat=JJJJ-MM-TT\r\n", d, "10;2026-01-01;101;2000;160,00;").identity);
  // A cp1252 file and a UTF-8 file that write one name.
  const std::string text = "10;u_lod_bwd_buchung_standard;pnr#bwd;text#bwd;";
  // Neither file states an encoding, so it has to be told from the bytes: FC followed by "l" is
  // not valid UTF-8, while C3 BC is "ü" in UTF-8.
  EXPECT_EQ(read("", text,
                 "10;101;M\xFC"
                 "ller")
                .identity,
            read("", text,
                 "10;101;M\xC3\xBC"
                 "ller")
                .identity);
}

TEST(BookingTest, ValuesHashedAsTheyStandHashAsTheirReading) {
  // Most values are hashed from their own bytes; a line with a text in
  // Stringbegrenzer is read field by field as canonical_value reads it. A
  // field after those the description names changes nothing but the way.
  const char* values[] = {"0",
                          "10",
                          "010",
                          "-0",
                          "-5",
                          "5-",
                          "+5",
                          "160,00",
                          "160,5",
                          "-0,5",
                          ",5",
                          "1,",
                          "1.5",
                          "2026-01-31",
                          "2026-1-31",
                          "31.01.2026",
                          "1.1.2026",
                          "20260131",
                          "31012026",
                          "Müller",
                          "M\xFCller",
                          "a b",
                          "0,0",
                          "12345678901234567890",
                          "1,234567890123456789",
                          "+0",
                          "0-",
                          "-0,0",
                          ",",
                          "00",
                          "007,10",
                          "5+",
                          "1-2",
                          "--",
                          "0,50-",
                          "1.000,00",
                          "08707",
                          "0,00",
                          "00,50",
                          "5,",
                          "0012,3400",
                          "2026-13-01",
                          "2026-00-10",
                          "2026-02-31",
                          "2026-02-32",
                          "0000-01-01",
                          "2026-1a-01",
                          "2026/01/31"};
  // TT-MM-JJJJ shares its separators with the year-first form but not its order, so "2026-01-31"
  // must not pass for a date there. The last two name a sign and a digit as the decimal separator,
  // where values such as "1-2" and "00" could easily be read differently by the two ways.
  const char* settings[] = {"",
                            "Datumsformat=JJJJ-MM-TT\r\n",
                            "Datumsformat=jjjj-mm-tt\r\n",
                            "Datumsformat=TT-MM-JJJJ\r\n",
                            "Datumsformat=TT.MM.JJJJ\r\n",
                            "Datumsformat=TTMMJJJJ\r\nZahlenkomma=.\r\n",
                            "Zahlenkomma=.\r\n",
                            "Zahlenkomma=-\r\n",
                            "Zahlenkomma=0\r\n"};
  for (const char* stated : settings) {
    // Both lines are read with the same delimiter setting, so that only the added field can send
    // them different ways.
    const std::string quoted = std::string("Stringbegrenzer='\r\n") + stated;
    for (const char* value : values) {
      // The description names table t with fields a and b: the value is a and 7 is b.
      const Read fast = read(quoted, "10;t;a;b", std::string("10;") + value + ";7");
      // The quoted 'x' stands after b, where the description names no field, so it must leave
      // identity and values alone.
      const Read general = read(quoted, "10;t;a;b", std::string("10;") + value + ";7;'x'");
      // This shows that the two ways agree, not that either is right; the expected forms
      // themselves are fixed in the first test.
      EXPECT_EQ(fast.identity, general.identity) << stated << " " << value;
      EXPECT_EQ(fast.values, general.values) << stated << " " << value;
    }
  }
}

TEST(BookingTest, ABookingWithoutItsDescriptionIsReadByPosition) {
  // The only description is for 11, so the fields of booking 10 have no names and count by their
  // place. Number, blanks, decimals and empty fields at the end are still evened out, but swapping
  // 101 and 160,00 makes another booking.
  const Read one = read("", "11;andere;pnr#bwd;", "10;101;160,00");
  const Read same = read("", "11;andere;pnr#bwd;", "010; 101 ;160,0;;");
  const Read other = read("", "11;andere;pnr#bwd;", "10;160,00;101");
  EXPECT_EQ(one.identity, same.identity);
  EXPECT_EQ(one.values, same.values);
  EXPECT_NE(one.identity, other.identity);
  // With no table name to take, the record number stands in for it behind a "#"; "010" gives the
  // same, as the equal values above require.
  EXPECT_EQ(one.values.table, "#10");
}

}  // namespace
}  // namespace converter::formats::datev_lodas
