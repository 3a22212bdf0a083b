// The model of a parsed LODAS file: its grouping key, its sections, its
// record descriptions and what the merge and the refusals need to know of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "formats/datev_lodas_rules.hpp"
#include "formats/datev_lodas_settings.hpp"

namespace converter::formats::datev_lodas {

// Log target of the LODAS converter's messages.
inline constexpr std::string_view kLogTarget = "converter::formats::datev_lodas";

// The grouping key: advisor and client number as the digits stand in the
// file, leading zeros significant.
struct GroupKey {
  std::string beraternummer;
  std::string mandantennummer;

  bool operator==(const GroupKey&) const = default;
  // "Beraternummer: {}; Mandantennummer: {}"
  std::string display() const;
};

struct GroupKeyHash {
  std::size_t operator()(const GroupKey& key) const;
};

// The numbers of `key` by their values, leading zeros left out ("00042" is
// "42"): the one client that every spelling of them names.
GroupKey by_value(const GroupKey& key);

// One record description of a "Satzbeschreibung" section, with what the
// merge needs of its number (RecordNumber).
struct Satzbeschreibung {
  Bytes comments;           // the comment lines directly before it, from the first to the
                            // end of the last one's line break (blank lines between them
                            // included); empty when there are none
  Bytes line;               // the description line without its line ending
  Bytes identity;           // RecordNumber::identity
  std::uint64_t order = 0;  // RecordNumber::order
  // The field of a booking of this number that holds its
  // Abrechnungszeitraum (names_abrechnungszeitraum); none when it names none.
  std::optional<std::uint32_t> period_field = std::nullopt;
  bool is_number = false;  // RecordNumber::is_number
  bool used = false;       // a data record of its file has its number
};

// One bracketed section. Both views lie in the file it was read from.
struct DatevSection {
  Bytes name;     // as the header writes it between the brackets
  Bytes content;  // from after the header line to the next header
  SectionKind kind = SectionKind::Other;
  std::size_t records = 0;  // its data records (see for_each_record); 0 unless a data section
};

// One input file and what reading it found. Its byte strings view `bytes`,
// or `built` for the rare value that is not one stretch of it.
struct ParsedFile {
  Bytes bytes = {};                           // the whole file
  std::string path = {};                      // where it was read, as the log shows it
  std::optional<std::string> extension = {};  // what its name gives its merged file
  std::uint64_t digest = 0;                   // xxh64 of `bytes`

  // ---- read with its head (parse_head) ----
  bool utf16 = false;            // it starts with a UTF-16 byte-order mark
  bool byte_order_mark = false;  // it starts with the UTF-8 byte-order mark
  Encoding encoding = Encoding::Ascii;
  LineBreaks line_breaks = {};
  std::vector<DatevSection> sections;  // in file order
  bool has_allgemein = false;          // one of its sections is "[Allgemein]"
  Settings settings;                   // of all its "[Allgemein]" sections
  FieldRules fields = {};              // how its lines split into fields
  char comment_marker = kDefaultCommentMarker;
  bool merged_mark = false;  // an "[Allgemein]" line is the mark of a merged file
  // Without "[Allgemein]": it has one when a CR alone ends a line, as the
  // payroll system reads it (has_header_when_cr_ends_lines).
  bool allgemein_at_lone_cr = false;

  // ---- read with its body (parse_body) ----
  std::vector<Satzbeschreibung> descriptions;  // of all its description sections, in file order
  // Its descriptions by number: the position in `descriptions` of the
  // first description of each number, by its identity.
  std::unordered_map<Bytes, std::size_t> description_index = {};
  std::size_t records = 0;   // its data records, every data section's
  std::size_t bookings = 0;  // those of its "[Bewegungsdaten]" sections
  bool master_data = false;  // a record in "[Stammdaten]"
  bool removals = false;     // a record in "[Entfernen]"
  // A digest of its records, section by section (same_section) in order,
  // each as its line stands: files of equal records have equal ones.
  std::uint64_t records_digest = 0;
  // The identity of each of its bookings (BookingReader::identity), in
  // file order, for the client's ledger: let go once the file is filed.
  std::vector<std::uint64_t> booking_identities = {};
  // Its bookings' Abrechnungszeitraum values, each once, in the order of
  // their first booking.
  std::vector<Bytes> periods = {};

  // ---- what the refusals judge, as reading found it ----
  // The first "[Allgemein]" or "[Satzbeschreibung]" that comes after a data
  // section with records.
  std::optional<SectionKind> settings_after_records = std::nullopt;
  // The offset of the first description or record line with a text in
  // Stringbegrenzer that does not end on it.
  std::optional<std::size_t> open_text = std::nullopt;
  // The offset of the first description line whose number is no number.
  std::optional<std::size_t> description_without_number = std::nullopt;
  // The first description of the first number it describes twice with
  // different layouts, by its position in `descriptions`.
  std::optional<std::size_t> described_twice = std::nullopt;
  // The first record of its "[Stammdaten]" and "[Bewegungsdaten]" sections
  // whose number it does not describe: the number as the record writes it,
  // and where the record's line starts.
  struct Undescribed {
    Bytes number;
    std::size_t offset;
  };
  std::optional<Undescribed> undescribed = std::nullopt;

  std::vector<std::unique_ptr<std::string>> built = {};

  // The number of a description or record line as RecordNumber reads it
  // (RecordNumber::text), for a reason to name it.
  std::string number_text(Bytes line) const;

  // The offset of `text`, which views `bytes`.
  std::size_t offset_of(Bytes text) const {
    return static_cast<std::size_t>(text.data() - bytes.data());
  }

  // The file's first description of the number whose identity is
  // `identity`; nullptr when it describes none.
  const Satzbeschreibung* description_of(Bytes identity) const;
  Satzbeschreibung* find_description(Bytes identity);

  // Whether its description at position `i` is its first of that number.
  bool first_of_its_number(std::size_t i) const;
};

static_assert(std::is_nothrow_move_constructible_v<ParsedFile>);

// The `size` (at most 8) bytes at `p` as one word, the first byte lowest:
// loads of fixed sizes, which compilers make single instructions, where a
// copy of a varying size would be a library call.
inline std::uint64_t load_word(const char* p, std::size_t size) {
  std::uint64_t word = 0;
  unsigned shift = 0;
  if ((size & 8U) != 0) {
    std::memcpy(&word, p, 8);
    return word;
  }
  if ((size & 4U) != 0) {
    std::uint32_t part = 0;
    std::memcpy(&part, p, 4);
    word = part;
    p += 4;
    shift = 32;
  }
  if ((size & 2U) != 0) {
    std::uint16_t part = 0;
    std::memcpy(&part, p, 2);
    word |= std::uint64_t{part} << shift;
    p += 2;
    shift += 16;
  }
  if ((size & 1U) != 0) word |= std::uint64_t{static_cast<unsigned char>(*p)} << shift;
  return word;
}

// How many of the bytes of `text` are `byte`: eight at a time, each that
// is `byte` told by its high bit, and the bits added up by one multiply
// (a population count is a library call on the processors the program is
// built for).
inline std::size_t count_byte(Bytes text, char byte) {
  constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(byte);
  const char* p = text.data();
  std::size_t count = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t word = load_word(p + at, 8) ^ pattern;
    const std::uint64_t found = ~(((word & kLow) + kLow) | word | kLow) >> 7;  // 1 in each byte
    count += static_cast<std::size_t>((found * kOnes) >> 56);
  }
  for (; at < text.size(); ++at) count += p[at] == byte ? 1 : 0;
  return count;
}

// The hash of a record's line, as the check of records merged twice
// compares them: eight bytes at a time, each word multiplied in; the
// last bytes of a longer line as the word that ends it. Only within one
// run, never stored. Inline: it is taken of every record.
inline std::uint64_t line_hash(Bytes line) {
  constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccdULL;
  std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ line.size();
  const char* p = line.data();
  std::size_t left = line.size();
  for (; left >= 8; p += 8, left -= 8) {
    hash = (hash ^ load_word(p, 8)) * kMultiplier;
    hash ^= hash >> 32;
  }
  if (left > 0) {
    const std::uint64_t last =
        line.size() >= 8 ? load_word(line.data() + line.size() - 8, 8) : load_word(p, left);
    hash = (hash ^ last) * 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 29;
  }
  hash *= kMultiplier;
  return hash ^ (hash >> 32);
}

// The data records of a section's content: its lines (see Lines) that do not
// begin with `comment_marker`. A line of blanks and tabs alone is none.
template <typename Visit>
void for_each_record(Bytes content, char comment_marker, Visit visit) {
  for_each_line(content, [&](Bytes line) {
    if (line.front() == comment_marker) return true;
    if constexpr (std::is_same_v<decltype(visit(line)), bool>) {
      return visit(line);
    } else {
      visit(line);
      return true;
    }
  });
}

// Calls `visit(section, line)` for each data record of `file` (see
// for_each_record), section after section. A `visit` that returns bool ends
// the walk by returning false.
template <typename Visit>
void for_each_data_record(const ParsedFile& file, Visit visit) {
  for (const DatevSection& section : file.sections) {
    if (!is_data(section.kind) || section.records == 0) continue;
    bool go_on = true;
    for_each_record(section.content, file.comment_marker, [&](Bytes line) {
      if constexpr (std::is_same_v<decltype(visit(section, line)), bool>) {
        go_on = visit(section, line);
      } else {
        visit(section, line);
      }
      return go_on;
    });
    if (!go_on) return;
  }
}

// Calls `visit(line)` for each booking of `file`: the records of its
// "[Bewegungsdaten]" sections.
template <typename Visit>
void for_each_booking(const ParsedFile& file, Visit visit) {
  for (const DatevSection& section : file.sections) {
    if (section.kind != SectionKind::Bewegungsdaten) continue;
    for_each_record(section.content, file.comment_marker, visit);
  }
}

}  // namespace converter::formats::datev_lodas
