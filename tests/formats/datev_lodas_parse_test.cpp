/*
 * Checks what parse_lodas finds in a file's bytes and what parse_descriptions finds in a
 * description section alone. Parsing splits the bytes into sections, applies the separator, text
 * delimiter and comment character that the file sets, and collects descriptions, record counts,
 * periods and the places later refusals are judged by. Results are views into the caller's bytes,
 * which must stay alive as long as they are used. Most tests run a table of cases through helpers
 * that flatten the results into strings, so that a failure shows the whole list. The last tests
 * cover the digest of the records and the byte counter.
 */
#include "formats/datev_lodas_parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;

// "name|content|kind" of each section, for comparing whole lists.
std::vector<std::string> sections_of(const ParsedFile& parsed) {
  std::vector<std::string> out;
  for (const DatevSection& section : parsed.sections) {
    // The kind goes in as the number of its enum value, so reordering SectionKind changes the
    // expected strings. The section's record count follows as a fourth part.
    out.push_back(std::string(section.name) + "|" + std::string(section.content) + "|" +
                  std::to_string(static_cast<int>(section.kind)) + "|" +
                  std::to_string(section.records));
  }
  return out;
}

// "comments|line|identity" of each description.
std::vector<std::string> descriptions_of(const std::vector<Satzbeschreibung>& descriptions) {
  std::vector<std::string> out;
  out.reserve(descriptions.size());
  for (const Satzbeschreibung& d : descriptions) {
    // The suffix tells a line whose first field is no number from one whose identity merely looks
    // the same.
    out.push_back(std::string(d.comments) + "|" + std::string(d.line) + "|" +
                  std::string(d.identity) + (d.is_number ? "" : " (no number)"));
  }
  return out;
}

TEST(ParseLodasTest, SectionsRunFromHeaderLineToHeaderLine) {
  // Blanks around a header's brackets are allowed, and those inside are kept in the name, yet "
  // Bewegungsdaten " is still recognised by its kind. Text after the closing bracket makes the
  // line an ordinary one, and what stands before the first header belongs to no section.
  const std::string_view file =
      "dropped before the first header BeraterNr=1\r\n"
      "[Allgemein]\r\nBeraterNr=1\r\n"
      "[Satzbeschreibung]\r\n*c\r\n10;x\r\n"
      "[Leer]\n"
      " \t[ Bewegungsdaten ]\t \r\n10;r1\r\n[not a header] x\r\n \t\r\n10;r2\r\n"
      "[Hinweisdaten]";
  const ParsedFile parsed = parse_lodas(file, "./a.txt");
  EXPECT_EQ(sections_of(parsed),
            (std::vector<std::string>{
                "Allgemein|BeraterNr=1\r\n|0|0", "Satzbeschreibung|*c\r\n10;x\r\n|1|0", "Leer||5|0",
                // A line of blanks is no record; "[not a header] x" is one.
                " Bewegungsdaten |10;r1\r\n[not a header] x\r\n \t\r\n10;r2\r\n|3|3",
                "Hinweisdaten||5|0",  // a header on the last line, without a break
            }));
  EXPECT_EQ(descriptions_of(parsed.descriptions), (std::vector<std::string>{"*c\r\n|10;x|10"}));
  // r1, the line that only looks like a header, and r2; the line of blanks between them is not
  // counted.
  EXPECT_EQ(parsed.records, 3u);
  EXPECT_EQ(parsed.bookings, 3u);
  EXPECT_EQ(parsed.path, "./a.txt");
  // The parsed file points at the caller's bytes and holds no copy, so they must outlive it.
  EXPECT_EQ(parsed.bytes.data(), file.data());
  EXPECT_TRUE(parsed.has_allgemein);
  EXPECT_FALSE(parsed.byte_order_mark);
  // Without a header there is nothing to hold the line, so it is dropped and no section is made.
  EXPECT_TRUE(parse_lodas("no header at all\r\n").sections.empty());
  EXPECT_FALSE(parse_lodas("no header at all\r\n").has_allgemein);
}

TEST(ParseLodasTest, ByteOrderMarksAreNotedAndAUtf16FileIsReadNoFurther) {
  const ParsedFile parsed = parse_lodas("\xEF\xBB\xBF[Allgemein]\r\nZiel=LODAS\r\n");
  EXPECT_TRUE(parsed.byte_order_mark);
  ASSERT_EQ(parsed.sections.size(), 1u);
  EXPECT_EQ(parsed.sections[0].name, "Allgemein");
  // The length is given because the texts contain zero bytes: taken as C strings, they would end
  // after three bytes and after two.
  for (const std::string_view utf16 :
       {std::string_view("\xFF\xFE[\0A\0", 6), std::string_view("\xFE\xFF\0[\0A", 6)}) {
    const ParsedFile unicode = parse_lodas(utf16);
    EXPECT_TRUE(unicode.utf16);
    EXPECT_TRUE(unicode.sections.empty());
  }
}

// Settings hold for the whole file, wherever [Allgemein] stands. A value that is not exactly one
// byte long leaves the default in place.
TEST(ParseLodasTest, TheFileSettingsSayHowItsLinesAreRead) {
  struct Case {
    const char* what;
    std::string_view bytes;
    // The defaults are a semicolon, no delimiter and an asterisk, as the first case shows.
    char separator;
    std::optional<char> delimiter;
    char comment_marker;
    std::vector<std::string> descriptions;
    std::size_t records;
  };
  // In the second case the descriptions come before the settings, yet "10|x;y" is already split at
  // the bar, and "*10|1" counts as a record because # is the comment character there. With ' as
  // delimiter, '010' gives the identity 10, without quotes and leading zero, while +'1'0 does not
  // start with the delimiter and is kept as it stands, as no number.
  const Case cases[] = {
      {"defaults",
       "[Satzbeschreibung]\n*c\n10;a|b\n[Bewegungsdaten]\n*x\n10;1\n",
       ';',
       std::nullopt,
       '*',
       {"*c\n|10;a|b|10"},
       1},
      {"a separator and a comment character of its own, also before [Allgemein]",
       "[SATZBESCHREIBUNG]\n#c\n10|x;y\n[allgemein]\nfeldtrennzeichen = |\nKommentarzeichen=#\n"
       "[Bewegungsdaten]\n#x\n*10|1\n",
       '|',
       std::nullopt,
       '#',
       {"#c\n|10|x;y|10"},
       1},
      {"a TAB is a separator",
       "[Allgemein]\nFeldtrennzeichen=\t\n",
       '\t',
       std::nullopt,
       '*',
       {},
       0},
      {"more than one byte is no separator: \";\" is read, and the file refused later",
       "[Allgemein]\nFeldtrennzeichen=||\nKommentarzeichen=//\n",
       ';',
       std::nullopt,
       '*',
       {},
       0},
      {"a Stringbegrenzer encloses the number",
       "[Allgemein]\nStringbegrenzer='\n[Satzbeschreibung]\n'010';x\n+'1'0;y\n[Bewegungsdaten]\n'"
       "10';1\n",
       ';',
       '\'',
       '*',
       {"|'010';x|10", "|+'1'0;y|+'1'0 (no number)"},
       1},
      {"a Stringbegrenzer of two bytes encloses nothing",
       "[Allgemein]\nStringbegrenzer=''\n[Satzbeschreibung]\n'10';x\n",
       ';',
       std::nullopt,
       '*',
       {"|'10';x|'10' (no number)"},
       0},
  };
  for (const Case& c : cases) {
    const ParsedFile parsed = parse_lodas(c.bytes);
    EXPECT_EQ(parsed.fields.separator, c.separator) << c.what;
    EXPECT_EQ(parsed.fields.delimiter, c.delimiter) << c.what;
    EXPECT_EQ(parsed.comment_marker, c.comment_marker) << c.what;
    EXPECT_EQ(descriptions_of(parsed.descriptions), c.descriptions) << c.what;
    EXPECT_EQ(parsed.records, c.records) << c.what;
  }
}

TEST(DescriptionListTest, DescriptionLinesWithTheCommentsBeforeThem) {
  struct Case {
    std::string_view content;
    std::vector<std::string> expected;
  };
  // Comments gather until the next description, including a blank line between two of them, while
  // blank lines before the first are dropped. "*lost" has no description after it and appears
  // nowhere. A line without a semicolon, or with nothing before it, is still listed, but as no
  // number.
  const Case cases[] = {
      {"\r\n*c1\r\n\r\n*c2\r\n10;u_lod;x\r\n20;y\r\n*lost\r\n",
       {"*c1\r\n\r\n*c2\r\n|10;u_lod;x|10", "|20;y|20"}},
      {"no semicolon\n;starts empty\n 7;blank kept\n \t \n",
       {"|no semicolon|no semicolon (no number)", "|;starts empty| (no number)",
        "| 7;blank kept|7"}},
      {"10;a\r\r\n20;b", {"|10;a\r|10", "|20;b|20"}},  // one CR removed; last line kept
      {"\r\n\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<Satzbeschreibung> parsed;
    // The strings are held by pointer, so they keep their place in memory when the vector grows,
    // and a view into one stays valid.
    std::vector<std::unique_ptr<std::string>> built;
    parse_descriptions(c.content, '*', FieldRules{}, parsed, built);
    EXPECT_EQ(descriptions_of(parsed), c.expected) << PrintToString(c.content);
  }
}

TEST(DescriptionListTest, TheFieldOfTheAbrechnungszeitraum) {
  struct Case {
    std::string_view line;
    // The field's place in a record, counted from 0 for the number. A record does not repeat the
    // table's name, so the third field of "10;u_lod;abrechnung_zeitraum" is field 1 of
    // "10;02.2026".
    std::optional<std::size_t> period_field;
  };
  // The name is matched without regard to case, surrounding blanks or a suffix from # on, but it
  // must match as a whole: abrechnung_zeitraum_alt is another field.
  const Case cases[] = {
      {"10;u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;pnr#bwd;", 1},
      {"10;u_lod_bwd_buchung_standard;pnr#bwd; ABRECHNUNG_ZEITRAUM ;", 2},
      {"10;u_lod_bwd_buchung_standard;pnr#bwd;abrechnung_zeitraum;", 2},
      {"10;abrechnung_zeitraum#bwd;pnr#bwd;", std::nullopt},  // the table, no field
      {"10;u_lod;abrechnung_zeitraum_alt#bwd;", std::nullopt},
      {"10;u_lod;pnr#bwd;", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Satzbeschreibung> parsed;
    std::vector<std::unique_ptr<std::string>> built;
    parse_descriptions(c.line, '*', FieldRules{}, parsed, built);
    // Stops the test here if no description was found, as parsed[0] would then be out of range.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].period_field, c.period_field) << c.line;
  }
}

// Descriptions of many numbers mostly share their fields: each line's field
// of the period is its own, whether the line before has the same fields or not.
TEST(DescriptionListTest, TheFieldOfTheAbrechnungszeitraumLineAfterLine) {
  // Neighbouring layouts differ in the order of fields, in having the period at all, or only in
  // the last semicolon. The empty one leaves a line of nothing but its number.
  const std::pair<std::string_view, std::optional<std::uint32_t>> layouts[] = {
      {";u_lod;abrechnung_zeitraum#bwd;pnr#bwd;", 1},
      {";u_lod;pnr#bwd;abrechnung_zeitraum#bwd;", 2},
      {";u_lod;pnr#bwd;", std::nullopt},
      {";u_lod;abrechnung_zeitraum#bwd;pnr#bwd;", 1},
      {";u_lod;abrechnung_zeitraum#bwd;pnr#bwd", 1},
      {"", std::nullopt},
      {";u_lod;abrechnung_zeitraum#bwd;pnr#bwd;", 1},
  };
  std::string content;
  std::vector<std::optional<std::uint32_t>> expected;
  int number = 10;
  for (const auto& [layout, field] : layouts) {
    // Each layout is used twice running, so that a line follows both one with the same fields and
    // one with others. An answer carried over from the line before would show as a wrong field.
    for (int twice = 0; twice < 2; ++twice) {
      // The number rises with every line, from 10 to 23, so equal layouts still make different
      // lines.
      content += std::to_string(number++) + std::string(layout) + "\r\n";
      expected.push_back(field);
    }
  }
  std::vector<Satzbeschreibung> parsed;
  std::vector<std::unique_ptr<std::string>> built;
  parse_descriptions(content, '*', FieldRules{}, parsed, built);
  // Both lists are indexed together below, so unequal lengths must end the test first.
  ASSERT_EQ(parsed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parsed[i].period_field, expected[i]) << parsed[i].line;
  }
}

// What reading a file's records finds, for the refusals to judge.
TEST(ParseLodasTest, WhatTheRecordsSay) {
  const std::string head = "[Allgemein]\r\nStringbegrenzer='\r\n";
  const std::string desc10 = "10;u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;pnr#bwd;\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> periods;
    // An empty text is not the same as none: a record with a blank number is undescribed under "",
    // while nullopt means that every record that needs a description has one.
    std::optional<std::string> undescribed;
    std::optional<std::size_t> open_text_line;
    std::optional<std::size_t> no_number_line;
    std::optional<SectionKind> after_records;
  };
  // In the first case the quotes are taken off '02.2026', the empty period of "10;;4" is not
  // listed, and number 11 has no period field to read. The second has periods of 7, 10, 17 and 18
  // bytes that differ only at the end, and repeats that are not next to each other. In the last
  // case the first later [Allgemein] follows a mere comment and does not count; the section
  // reported is the [Satzbeschreibung] after record x.
  const Case cases[] = {
      {"periods in the order of their first booking, each once",
       head + "[Satzbeschreibung]\r\n" + desc10 + "11;u_lod;pnr#bwd;\r\n" +
           "[Bewegungsdaten]\r\n10;'02.2026';1\r\n10;01.2026;2\r\n11;1\r\n10;'02.2026';3\r\n10;;"
           "4\r\n",
       {"02.2026", "01.2026"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"periods told apart by any byte, at every length a booking compares as words",
       head + "[Satzbeschreibung]\r\n" + desc10 + "[Bewegungsdaten]\r\n10;2026-01-01;1\r\n" +
           "10;2026-01-02;2\r\n10;2026-01-02;3\r\n10;2026-01-01;4\r\n" +
           "10;2026-01-01 bis 31;5\r\n10;2026-01-01 bis 30;6\r\n10;2026-01-01 bis 31x;7\r\n" +
           "10;2026-01-01 bis 31y;8\r\n10;2026-01-01 bis 31x;9\r\n10;1234567;a\r\n10;1234568;b\r\n",
       {"2026-01-01", "2026-01-02", "2026-01-01 bis 31", "2026-01-01 bis 30", "2026-01-01 bis 31x",
        "2026-01-01 bis 31y", "1234567", "1234568"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"a record of the number before it is told apart by its bytes: 32 is not 10",
       head + "[Satzbeschreibung]\r\n" + desc10 + "[Bewegungsdaten]\r\n10;a;1\r\n32;a;2\r\n",
       {"a"},
       "32",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"the first record whose number is not described",
       head + "[Satzbeschreibung]\r\n" + desc10 +
           "[Bewegungsdaten]\r\n10;a;1\r\n20;a;2\r\n30;a;3\r\n",
       {"a"},
       "20",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"an empty number is not found, and named by its line",
       head + "[Satzbeschreibung]\r\n" + desc10 + "[Stammdaten]\r\n ;1\r\n",
       {},
       "",
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"notes are read with no description",
       head + "[Hinweisdaten]\r\n99;frei\r\n",
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"a text that does not end, in a record of any data section",
       head + "[Hinweisdaten]\r\nx;'offen\r\n",
       {},
       std::nullopt,
       4,
       std::nullopt,
       std::nullopt},
      {"a description without a number",
       head + "[Satzbeschreibung]\r\n" + desc10 + "d;adresse_plz#psd;\r\n",
       {},
       std::nullopt,
       std::nullopt,
       5,
       std::nullopt},
      {"[Allgemein] after records",
       head + "[Hinweisdaten]\r\n* nur Kommentar\r\n[Allgemein]\r\nZiel=LODAS\r\n[Hinweisdaten]\r\n"
              "x\r\n[Satzbeschreibung]\r\n[Allgemein]\r\n",
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       SectionKind::Satzbeschreibung},
  };
  for (const Case& c : cases) {
    const ParsedFile parsed = parse_lodas(c.bytes);
    // Copied into strings, so that the periods can be compared with the expected list and printed.
    std::vector<std::string> periods(parsed.periods.begin(), parsed.periods.end());
    EXPECT_EQ(periods, c.periods) << c.what;
    EXPECT_EQ(
        parsed.undescribed ? std::optional<std::string>(parsed.undescribed->number) : std::nullopt,
        c.undescribed)
        << c.what;
    EXPECT_EQ(parsed.open_text ? std::optional(line_number(parsed.bytes, *parsed.open_text))
                               : std::nullopt,
              c.open_text_line)
        << c.what;
    EXPECT_EQ(parsed.description_without_number
                  ? std::optional(line_number(parsed.bytes, *parsed.description_without_number))
                  : std::nullopt,
              c.no_number_line)
        << c.what;
    EXPECT_EQ(parsed.settings_after_records, c.after_records) << c.what;
  }
}

TEST(ParseLodasTest, EqualRecordsGiveEqualDigestsWhateverSurroundsThem) {
  const std::string a =
      "[Allgemein]\r\nZiel=LODAS\r\n[Satzbeschreibung]\r\n10;x\r\n[Bewegungsdaten]\r\n10;1\r\n"
      "10;2\r\n";
  // The same two records as in `a`, with everything else changed: line breaks, comments, a blank
  // line, the description's last semicolon, the spelling of the header, and a section split in
  // two. None of it may enter the digest.
  const std::string b =
      "[Allgemein]\nZiel=LODAS\n* neu\n[Satzbeschreibung]\n10;x;\n[ bewegungsdaten ]\n* Jan\n"
      "10;1\n\n[Bewegungsdaten]\n10;2";
  // Equal record lines under another kind of section must not pass for the same records.
  const std::string other_section =
      "[Allgemein]\r\n[Satzbeschreibung]\r\n10;x\r\n[Stammdaten]\r\n10;1\r\n10;2\r\n";
  // The digest depends on the order of the records, so swapping them gives another one.
  const std::string other_order =
      "[Allgemein]\r\n[Satzbeschreibung]\r\n10;x\r\n[Bewegungsdaten]\r\n10;2\r\n10;1\r\n";
  EXPECT_EQ(parse_lodas(a).records_digest, parse_lodas(b).records_digest);
  EXPECT_NE(parse_lodas(a).records_digest, parse_lodas(other_section).records_digest);
  EXPECT_NE(parse_lodas(a).records_digest, parse_lodas(other_order).records_digest);
}

TEST(CountByteTest, EveryByteCountedWhereverItStandsInAWord) {
  struct Case {
    std::string text;
    std::size_t lines;
  };
  // The lengths lie around multiples of eight: in "1234567\n" the line feed is the eighth byte,
  // nine line feeds run one past it, and after 1000 letters the first line feed begins a new group
  // of eight while the last falls in an incomplete one. 0x8a is 0x0a with the high bit set.
  const std::vector<Case> cases = {
      {"", 0},
      {"\n", 1},
      {"a\r\nb", 1},
      {"1234567\n", 1},
      {"\n1234567\n", 2},
      {"\n\n\n\n\n\n\n\n\n", 9},
      // Bytes that differ from a line feed in the high bit alone, or next
      // to it, are none.
      {std::string("\x8a\x0b\x09\x8a\x0a\x8a\x0b\x09\x0a\xff", 10), 2},
      {std::string(1000, 'x') + "\n" + std::string(13, 'y') + "\n", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_byte(c.text, '\n'), c.lines) << PrintToString(c.text);
  }
}

}  // namespace
}  // namespace converter::formats::datev_lodas
