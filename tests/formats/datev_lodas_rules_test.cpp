/*
 * Pins down, by tables of inputs and expected results, how LODAS text is split and judged: section
 * names, record numbers, field ends, line rules, encoding and line breaks. Most checks call one
 * rule function directly on a literal. The data record test instead runs a whole small file
 * through parse_lodas and then walks the result, so it covers parser and rules together. The tests
 * share no state and can run in any order.
 */
#include "formats/datev_lodas_rules.hpp"

#include "formats/datev_lodas_model.hpp"
#include "formats/datev_lodas_parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

using ::testing::PrintToString;

TEST(SectionNameTest, SameSectionWhateverTheCaseAndTheBlanksAround) {
  struct Case {
    Bytes a;
    Bytes b;
    bool same;
  };
  const Case cases[] = {
      {"Bewegungsdaten", "Bewegungsdaten", true},
      {"Bewegungsdaten", "bewegungsdaten", true},
      {"Bewegungsdaten", " BEWEGUNGSDATEN\t", true},
      {"Bewegungsdaten", "Bewegungs daten", false},  // blanks inside count
      {"Bewegungsdaten", "Bewegungsdaten1", false},
      {"M\xC3\xA4rz", "M\xC3\x84rz", false},  // only ASCII letters ignore case
      {"", " ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_section(c.a, c.b), c.same) << PrintToString(c.a) << " " << PrintToString(c.b);
    // Names that count as the same must also hash alike and give the same kind, or a lookup by
    // hash would miss a section spelled in another case. For unequal names nothing is asked here,
    // since two different names may share a hash.
    if (c.same) {
      EXPECT_EQ(section_name_hash(c.a), section_name_hash(c.b)) << PrintToString(c.a);
      EXPECT_EQ(section_kind(c.a), section_kind(c.b)) << PrintToString(c.a);
    }
  }
  // Case and outer blanks are dropped before the kind is chosen, but the rest must match in full:
  // "Allgemein2" is Other, not Allgemein.
  const std::pair<Bytes, SectionKind> kinds[] = {
      {" allgemein ", SectionKind::Allgemein},
      {"SATZBESCHREIBUNG", SectionKind::Satzbeschreibung},
      {"\tStammdaten", SectionKind::Stammdaten},
      {"bewegungsdaten", SectionKind::Bewegungsdaten},
      {"Entfernen", SectionKind::Entfernen},
      {"Hinweisdaten", SectionKind::Other},
      {"Allgemein2", SectionKind::Other},
  };
  for (const auto& [name, kind] : kinds) EXPECT_EQ(section_kind(name), kind) << name;
  EXPECT_FALSE(is_data(SectionKind::Allgemein));
  EXPECT_FALSE(is_data(SectionKind::Satzbeschreibung));
  EXPECT_TRUE(is_data(SectionKind::Entfernen));
  EXPECT_TRUE(is_described(SectionKind::Stammdaten));
  EXPECT_TRUE(is_described(SectionKind::Bewegungsdaten));
  EXPECT_FALSE(is_described(SectionKind::Other));
  EXPECT_NE(section_name_hash("Stammdaten"), section_name_hash("Bewegungsdaten"));
}

// A field yields three forms. The text is the field without outer white space, the identity also
// drops a plus sign and leading zeros, and the order is the numeric value. " 10\t", "+10" and
// "010" thus share the identity "10" and the order 10. A field that is no number keeps its text as
// identity.
TEST(RecordNumberTest, TextIdentityAndOrderOfANumber) {
  // This order has three causes: the value itself, a number too large for 64 bits, and a field
  // that is no number. The order alone can't tell them apart, so is_number and identity are
  // checked beside it.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    Bytes field;
    Bytes text;
    Bytes identity;
    std::uint64_t order;
    bool is_number;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: "\x1F7" would
  // be one escape, not a control character and a 7. Octal escapes stop after three digits, so
  // "\24010" can stay whole.
  const Case cases[] = {
      {"10", "10", "10", 10, true},
      {"+10", "+10", "10", 10, true},
      {"010", "010", "10", 10, true},
      {" 10\t", "10", "10", 10, true},
      {"\302\24010\343\200\200", "10", "10", 10, true},  // Unicode white space at both ends
      {"\r\n7\x0B\x0C", "7", "7", 7, true},
      {"\x1F"
       "7",
       "\x1F"
       "7",
       "\x1F"
       "7",
       kMax, false},  // another control character is no white space
      {"0", "0", "0", 0, true},
      {"000", "000", "0", 0, true},
      {"+0", "+0", "0", 0, true},
      {"18446744073709551614", "18446744073709551614", "18446744073709551614", kMax - 1, true},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615", kMax, true},
      // Too large to order, but still a number by its value.
      {"018446744073709551616", "018446744073709551616", "18446744073709551616", kMax, true},
      {"", "", "", kMax, false},
      {"   ", "", "", kMax, false},
      {"+", "+", "+", kMax, false},
      {"-", "-", "-", kMax, false},
      {"-1", "-1", "-1", kMax, false},
      {"++1", "++1", "++1", kMax, false},
      {"A1", "A1", "A1", kMax, false},
      {"1 0", "1 0", "1 0", kMax, false},
      {"1\xE4", "1\xE4", "1\xE4", kMax, false},  // not UTF-8
      {" \xA0"
       "10 ",
       "\xA0"
       "10",
       "\xA0"
       "10",
       kMax, false},  // a cp1252 blank is no UTF-8 blank
      {"\xEF\xBC\x91", "\xEF\xBC\x91", "\xEF\xBC\x91", kMax,
       false},  // a full-width digit is no ASCII digit
      {"\342\200\2131", "\342\200\2131", "\342\200\2131", kMax,
       false},  // zero width space is not white space
  };
  for (const Case& c : cases) {
    const RecordNumber number(c.field);
    EXPECT_EQ(number.text(), c.text) << PrintToString(c.field);
    EXPECT_EQ(number.identity(), c.identity) << PrintToString(c.field);
    EXPECT_EQ(number.order(), c.order) << PrintToString(c.field);
    EXPECT_EQ(number.is_number(), c.is_number) << PrintToString(c.field);
  }
}

// The layout is what follows the number's separator, less the separators and blanks at its end: "
// 010 ;u_lod;a#bwd ;;\t" gives "010" and "u_lod;a#bwd". The number loses its delimiters, while
// texts in the layout keep theirs.
TEST(RecordNumberTest, NumbersAndLayoutsOfLines) {
  struct Case {
    Bytes line;
    char separator;
    std::optional<char> delimiter;
    Bytes number;
    Bytes layout;
    // False when a text is opened at the start of a field and never closed. Such a text swallows
    // the separators after it, so "'offen;x" is all number and leaves an empty layout.
    bool texts_end = true;
  };
  const Case cases[] = {
      {"10;u_lod;a#bwd;", ';', std::nullopt, "10", "u_lod;a#bwd"},
      {" 010 ;u_lod;a#bwd ;;\t", ';', std::nullopt, "010", "u_lod;a#bwd"},
      {"10 a;x", ';', std::nullopt, "10 a", "x"},
      {"10", ';', std::nullopt, "10", ""},
      {";x", ';', std::nullopt, "", "x"},
      {"10|a;b|", '|', std::nullopt, "10", "a;b"},
      {"10;a|b", '|', std::nullopt, "10;a", "b"},
      {"10\ta", '\t', std::nullopt, "10", "a"},
      {"10;;a", ';', std::nullopt, "10", ";a"},  // an empty field inside stays
      // Texts in Stringbegrenzer: the separator inside a text is none.
      {"'10';x", ';', '\'', "10", "x"},
      {"'1;0';x;'a;b'", ';', '\'', "1;0", "x;'a;b'"},
      {"'10' ;x", ';', '\'', "10", "x"},                // the value runs on to the separator
      {" '10';x", ';', '\'', "'10'", "x"},              // a text starts a field, or it is none
      {"10;x'y;'z", ';', '\'', "10", "x'y;'z", false},  // "'z" opens a text
      {"10;'offen", ';', '\'', "10", "'offen", false},
      {"'offen;x", ';', '\'', "offen;x", "", false},
      {"10;''", ';', '\'', "10", "''"},
  };
  for (const Case& c : cases) {
    const FieldRules rules{c.separator, c.delimiter};
    std::string scratch;
    EXPECT_EQ(RecordNumber::of_line(c.line, rules, scratch).text(), c.number)
        << PrintToString(c.line);
    EXPECT_EQ(description_layout(c.line, rules), c.layout) << PrintToString(c.line);
    EXPECT_EQ(texts_end(c.line, rules), c.texts_end) << PrintToString(c.line);
  }
}

// A field ends at the first separator wherever it stands, also among bytes
// one apart from it and bytes above 0x7F.
TEST(FieldTest, EndsAtTheFirstSeparatorWhereverItStands) {
  // Near misses of the separator can fool a search that tests several bytes at once, through a
  // borrow from the next byte or a lost top bit.
  const std::string filler = ":<\xBB\xE4x\x7F";  // around ';' (0x3B), and 0x3B with 0x80 set
  // The two loops move the separator across many offsets, including an empty field at length 0.
  // The end is an index into the line, not into the field: from 2 with length 3 must give 5, and
  // the leading 'p' bytes must not show up in the head.
  for (std::size_t from = 0; from < 3; ++from) {
    for (std::size_t length = 0; length < 40; ++length) {
      std::string line(from, 'p');
      for (std::size_t i = 0; i < length; ++i) line += filler[i % filler.size()];
      const std::string without = line;
      line += ";rest;more";
      const Field field = read_field(line, from, FieldRules{});
      EXPECT_EQ(field.end, from + length) << PrintToString(line) << " from " << from;
      EXPECT_EQ(field.head, Bytes(line).substr(from, length)) << PrintToString(line);
      // With no separator left, the field runs to the end of the line.
      const Field last = read_field(without, from, FieldRules{});
      EXPECT_EQ(last.end, without.size()) << PrintToString(without) << " from " << from;
    }
  }
}

// Values that are not exactly one byte are treated differently by each rule. The comment marker
// falls back to '*'. The separator falls back to ';' only when absent and gives nullopt when
// present but unusable, so a caller can tell the two apart. The string delimiter gives nullopt in
// both cases.
TEST(LineRulesTest, CommentMarkersSeparatorsAndLines) {
  EXPECT_EQ(comment_marker(std::nullopt), '*');
  EXPECT_EQ(comment_marker(Bytes("#")), '#');
  EXPECT_EQ(comment_marker(Bytes("//")), '*');
  EXPECT_EQ(comment_marker(Bytes("")), '*');
  EXPECT_EQ(field_separator(std::nullopt), ';');
  EXPECT_EQ(field_separator(Bytes("\t")), '\t');
  EXPECT_EQ(field_separator(Bytes(" ")), ' ');
  EXPECT_EQ(field_separator(Bytes("||")), std::nullopt);
  EXPECT_EQ(field_separator(Bytes("\xC2\xA7")), std::nullopt);  // a UTF-8 section sign
  EXPECT_EQ(field_separator(Bytes("")), std::nullopt);

  EXPECT_EQ(string_delimiter(std::nullopt), std::nullopt);
  EXPECT_EQ(string_delimiter(Bytes("'")), '\'');
  EXPECT_EQ(string_delimiter(Bytes("''")), std::nullopt);

  std::vector<std::string> lines;
  // Only one CR is taken off with the LF, so "b\r\r\n" keeps a CR. The last line counts without a
  // line break.
  for_each_line("\r\na\r\n\nb\r\r\n \t\r\nc", [&](Bytes line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b\r", "c"}));  // blank lines carry nothing
}

TEST(DataRecordTest, LinesOfDataSectionsThatAreNeitherBlankNorComments) {
  const ParsedFile file = parse_lodas(
      "[Allgemein]\r\nBeraterNr=1\r\n[Satzbeschreibung]\r\n10;x\r\n"
      "[Bewegungsdaten]\r\n10;a\r\n\r\n* comment\r\n  \r\n# not one here\r\n"
      "[hinweisdaten]\r\n20;b\n21;c");
  std::vector<std::string> records;
  // The walk skips the first two sections but visits "hinweisdaten", although its kind is Other.
  // The file sets no comment marker, so '*' applies and the '#' line is a record.
  for_each_data_record(file, [&](const DatevSection& section, Bytes line) {
    records.push_back(std::string(section.name) + ": " + std::string(line));
  });
  EXPECT_EQ(records,
            (std::vector<std::string>{"Bewegungsdaten: 10;a", "Bewegungsdaten: # not one here",
                                      "hinweisdaten: 20;b", "hinweisdaten: 21;c"}));
  // The next callback counts what is in this list, so leftovers would end its walk after one
  // record.
  records.clear();
  for_each_data_record(file, [&](const DatevSection&, Bytes line) {
    records.emplace_back(line);
    // Returning false stops the walk after the current record, which is already stored; a callback
    // that returns nothing sees them all.
    return records.size() < 2;  // a walk ended early
  });
  EXPECT_EQ(records, (std::vector<std::string>{"10;a", "# not one here"}));
}

// One byte sequence that is not valid UTF-8 makes the whole text SingleByte, even beside valid
// ones. A byte order mark is itself non-ASCII UTF-8, so it suffices for Utf8.
TEST(EncodingTest, KindsOfTextAndLineBreaks) {
  EXPECT_EQ(text_kind_of("plain\r\n").encoding, Encoding::Ascii);
  EXPECT_EQ(text_kind_of("").encoding, Encoding::Ascii);
  EXPECT_EQ(text_kind_of("M\xC3\xBCller").encoding, Encoding::Utf8);
  EXPECT_EQ(text_kind_of("M\xFCller").encoding, Encoding::SingleByte);
  EXPECT_EQ(text_kind_of("M\xC3\xBCller M\xFCller").encoding,
            Encoding::SingleByte);  // judged on all bytes
  EXPECT_EQ(text_kind_of("\xEF\xBB\xBF[Allgemein]").encoding, Encoding::Utf8);
  EXPECT_EQ(encoding_name(Encoding::SingleByte), "cp1252");

  struct Case {
    Bytes bytes;
    LineBreak kind;
    bool mixed;
    // Offset of a CR with no LF right after it. It is no line break of its own: "a\r" has kind
    // None, and in "a\r\r\n" the CR at 1 is reported without making the breaks mixed.
    std::optional<std::size_t> lone_cr;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", LineBreak::CrLf, false, std::nullopt},
      {"a\nb", LineBreak::Lf, false, std::nullopt},
      {"no break", LineBreak::None, false, std::nullopt},
      {"a\r\nb\n", LineBreak::CrLf, true, std::nullopt},
      {"a\nb\rc\r\n", LineBreak::CrLf, true, 3},
      {"a\r", LineBreak::None, false, 1},
      {"a\r\r\n", LineBreak::CrLf, false, 1},
  };
  for (const Case& c : cases) {
    const LineBreaks breaks = text_kind_of(c.bytes).line_breaks;
    EXPECT_EQ(breaks.kind, c.kind) << PrintToString(c.bytes);
    EXPECT_EQ(breaks.mixed, c.mixed) << PrintToString(c.bytes);
    EXPECT_EQ(breaks.lone_cr, c.lone_cr) << PrintToString(c.bytes);
  }
  // Lines of 32 bytes: one lane of the counters gets every line break, 256
  // of them in a file of 8 KiB and more.
  std::string lanes;
  // 256 is where an eight-bit counter wraps to zero. If that happened, the CRLF breaks would
  // vanish from the count and the single LF of the second case would no longer look mixed.
  for (int i = 0; i < 256; ++i) lanes += std::string(30, 'x') + "\r\n";
  const struct {
    // Owns its bytes, because the concatenations below are temporaries that a view would outlive.
    std::string bytes;
    LineBreak kind;
    bool mixed;
  } long_cases[] = {
      {lanes + "x", LineBreak::CrLf, false},
      {lanes + "x\n", LineBreak::CrLf, true},
  };
  for (const auto& c : long_cases) {
    const LineBreaks breaks = text_kind_of(c.bytes).line_breaks;
    EXPECT_EQ(breaks.kind, c.kind) << c.bytes.size() << " bytes";
    EXPECT_EQ(breaks.mixed, c.mixed) << c.bytes.size() << " bytes";
    EXPECT_EQ(breaks.lone_cr, std::nullopt) << c.bytes.size() << " bytes";
  }
  EXPECT_EQ(line_number("a\nb\nc", 0), 1u);
  EXPECT_EQ(line_number("a\nb\nc", 2), 2u);
  EXPECT_EQ(line_number("a\nb\nc", 4), 3u);
}

}  // namespace
}  // namespace converter::formats::datev_lodas
