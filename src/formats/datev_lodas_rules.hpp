// How the payroll system reads one LODAS file, as far as merging depends on
// it: which section a header names, the settings of "[Allgemein]", and the
// record numbers and layouts of record descriptions and data records. Every
// comparison the merge makes goes through these rules, so that a file is
// read alike wherever it is looked at.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "formats/datev_lodas_model.hpp"

namespace converter::formats::datev_lodas {

inline constexpr std::string_view kAllgemein = "Allgemein";
inline constexpr std::string_view kSatzbeschreibung = "Satzbeschreibung";
inline constexpr std::string_view kStammdaten = "Stammdaten";
inline constexpr std::string_view kBewegungsdaten = "Bewegungsdaten";

// Whether `text` is one or more ASCII digits.
bool is_digits(Bytes text);

// `text` without the blanks and tabs around it.
Bytes trim_blanks(Bytes text);

// Whether `a` and `b` are equal, ASCII letters compared without regard to
// case and every other byte exactly.
bool equal_ignoring_ascii_case(Bytes a, Bytes b);

// ---- Sections ------------------------------------------------------------------------

// Whether two header names name the same section: equal once the blanks and
// tabs around them are removed, ASCII letters compared without regard to
// case ("[ bewegungsdaten ]" is "[Bewegungsdaten]").
bool same_section(Bytes a, Bytes b);

// Hashing and equality as same_section has them, for tables keyed by section
// names or setting keys.
struct CaselessNameHash {
  std::size_t operator()(Bytes name) const;
};
struct CaselessNameEqual {
  bool operator()(Bytes a, Bytes b) const { return same_section(a, b); }
};

// What a section is to the merge.
enum class SectionRole {
  Allgemein,         // the settings; the merged file carries the first file's
  Satzbeschreibung,  // record descriptions, united over the group
  Data,              // every other section: its lines are data records
};

SectionRole section_role(Bytes name);

// The entry count of a parsed file: the line feeds in the contents of all
// its sections named "Bewegungsdaten".
std::size_t count_entries(const ParsedFile& file);

// ---- Settings ------------------------------------------------------------------------

// The settings that tell the payroll system how to read a file's records, in
// the order in which a file's are compared with its group's first file's.
inline constexpr std::array<std::string_view, 9> kComparedSettings = {
    "Ziel",
    "Version_SST",
    "Feldtrennzeichen",
    "Zahlenkomma",
    "Datumsformat",
    "Stringbegrenzer",
    "BetrieblichePNrVerwenden",
    "Kommentarzeichen",
    "StammdatenGueltigAb",
};
// The one of kComparedSettings that concerns master data alone.
inline constexpr std::string_view kStammdatenGueltigAb = "StammdatenGueltigAb";

// Whether two stated values of `key` mean the same: "Ziel" ignores ASCII
// case, every other key compares bytes.
bool same_value(std::string_view key, Bytes a, Bytes b);

// The settings of a file: the lines "key=value" of all its "[Allgemein]"
// sections, in file order. The key is the text before the first "=", the
// value the rest, both without the blanks and tabs around them (a final CR
// belongs to the line break); keys are compared ignoring ASCII case, and the
// first statement of a key counts.
class Settings {
 public:
  Settings() = default;
  explicit Settings(const std::vector<DatevSection>& sections);

  // The value of the first statement of `key`, if any.
  std::optional<Bytes> value(std::string_view key) const;

  // The first key that is stated again with a value that differs
  // (same_value), as its first statement writes it; of several, the one
  // whose differing statement comes first.
  std::optional<Bytes> stated_twice() const { return stated_twice_; }

  // The field separator: the byte that Feldtrennzeichen states when it
  // states exactly one, ";" otherwise.
  char field_separator() const;

 private:
  struct KeyHash {
    std::size_t operator()(Bytes key) const;
  };
  struct KeyEqual {
    bool operator()(Bytes a, Bytes b) const;
  };
  using Map = std::unordered_map<Bytes, Bytes, KeyHash, KeyEqual>;
  // Files `value` under `key`; `last` is the entry of the statement before.
  void add(Bytes key, Bytes value, Map::const_iterator& last);

  Map first_;
  std::optional<Bytes> stated_twice_;
};

// ---- Record numbers and layouts ----------------------------------------------------------------

// The number of a description line or data record: its text before the first
// `separator` (all of it without one), without the blanks and tabs around it.
Bytes record_number(Bytes line, char separator);

// What makes two record numbers the same number: numbers of ASCII digits
// alone are equal when their values are ("010" is "10"), so their identity is
// the digits without leading zeros; every other number is its own text.
Bytes number_identity(Bytes number);

// What two descriptions of the same number must share to mean the same: the
// text after the first separator, without a trailing run of separators,
// blanks and tabs.
Bytes description_layout(Bytes line, char separator);

// Whether `file` has a data record (see for_each_data_record), in any data
// section or, when `section` is given, in those of that name.
bool has_data_record(const ParsedFile& file, std::optional<Bytes> section = std::nullopt);

// ---- Template definitions ----------------------------------------------------------------

// Calls `visit` with each nonempty line of `content` (split at LF, one
// trailing CR removed); text after the last LF is a line of its own. A
// `visit` that returns bool ends the walk by returning false.
template <typename Visit>
void for_each_line(Bytes content, Visit visit) {
  std::size_t from = 0;
  while (from < content.size()) {
    std::size_t end = content.find('\n', from);
    if (end == Bytes::npos) end = content.size();
    Bytes line = content.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if constexpr (std::is_same_v<decltype(visit(line)), bool>) {
      if (!visit(line)) return;
    } else {
      visit(line);
    }
  }
}

// Calls `visit(line)` for each data record of `file`: the lines of its data
// sections (as for_each_line gives them) that do not begin with "*". A line
// of blanks is a record. A `visit` that returns bool ends the walk by
// returning false.
template <typename Visit>
void for_each_data_record(const ParsedFile& file, Visit visit) {
  for (const DatevSection& section : file.sections) {
    if (section.kind != DatevSection::Kind::Raw || section_role(section.name) != SectionRole::Data)
      continue;
    bool go_on = true;
    for_each_line(section.content, [&](Bytes line) {
      if (line.front() == '*') return true;
      if constexpr (std::is_same_v<decltype(visit(line)), bool>) {
        go_on = visit(line);
      } else {
        visit(line);
      }
      return go_on;
    });
    if (!go_on) return;
  }
}

}  // namespace converter::formats::datev_lodas
