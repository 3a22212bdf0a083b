// The settings of a LODAS file: the statements "key=value" of its
// "[Allgemein]" sections, as far as reading and merging the file depends on
// them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/datev_lodas_rules.hpp"

namespace converter::formats::datev_lodas {

// The settings that tell the payroll system how to read a file's records, in
// the order in which a file's are compared with its group's first file's.
inline constexpr std::array<std::string_view, 9> kComparedSettings = {
    "Ziel",
    "Version_SST",
    "Feldtrennzeichen",
    "Zahlenkomma",
    "Datumsformat",
    "Stringbegrenzer",
    "Kommentarzeichen",
    "BetrieblichePNrVerwenden",
    "StammdatenGueltigAb",
};
// The one of kComparedSettings that concerns master data alone.
inline constexpr std::string_view kStammdatenGueltigAb = "StammdatenGueltigAb";
inline constexpr std::string_view kFeldtrennzeichen = "Feldtrennzeichen";
inline constexpr std::string_view kKommentarzeichen = "Kommentarzeichen";
inline constexpr std::string_view kBeraterNr = "BeraterNr";
inline constexpr std::string_view kMandantenNr = "MandantenNr";

// Whether two stated values of `key` mean the same: "Ziel" ignores ASCII
// case, every other key compares bytes.
bool same_value(std::string_view key, Bytes a, Bytes b);

// The settings of one file. A statement is a line with "=" in an
// "[Allgemein]" section: the key is the text before the first "=", the value
// the rest, both without the blanks and tabs around them, except that a value
// of blanks and tabs alone stays as it is (a blank or a TAB is a field
// separator); a final CR belongs to the line break. Keys are compared
// ignoring ASCII case, and the first statement of a key counts.
class Settings {
 public:
  Settings() = default;

  // The settings of the "[Allgemein]" sections whose contents are
  // `contents`, in file order. Throws std::bad_alloc when memory runs out.
  static Settings read(const std::vector<Bytes>& contents);

  // The value of the first statement of `key`, which must be one of
  // kComparedSettings, kBeraterNr or kMandantenNr; nullopt when the file
  // does not state it.
  std::optional<Bytes> value(std::string_view key) const;

  // The first key that is stated again with a value that differs
  // (same_value), as its first statement writes it; of several, the one
  // whose differing statement comes first.
  std::optional<Bytes> stated_twice() const { return stated_twice_; }

  // The field separator: see field_separator() in the rules; nullopt when
  // Feldtrennzeichen states no single byte.
  std::optional<char> field_separator() const;

  // The comment character: see comment_marker() in the rules.
  char comment_marker() const;

  bool operator==(const Settings&) const = default;

 private:
  static constexpr std::size_t kKept = kComparedSettings.size() + 2;
  // The slot of `key`, whose hash_bytes_ignoring_ascii_case is `hash`.
  static std::optional<std::size_t> slot_of(std::string_view key, std::size_t hash);

  std::array<std::optional<Bytes>, kKept> values_{};
  std::optional<Bytes> stated_twice_;
};

}  // namespace converter::formats::datev_lodas
