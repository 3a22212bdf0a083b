// The settings of a LODAS file: the statements "key=value" of its
// "[Allgemein]" sections, as the payroll system reads them and as the merge
// compares them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/datev_lodas_rules.hpp"

namespace converter::formats::datev_lodas {

// The settings that tell the payroll system how to read a file's records, in
// the order in which they are compared before any other key.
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
inline constexpr std::string_view kStringbegrenzer = "Stringbegrenzer";
inline constexpr std::string_view kBeraterNr = "BeraterNr";
inline constexpr std::string_view kMandantenNr = "MandantenNr";

// Whether two stated values of `key` mean the same: "Ziel" ignores ASCII
// case, every other key compares bytes.
bool same_value(std::string_view key, Bytes a, Bytes b);

// One statement: its key and value as read (see Settings), and its whole
// line, which tells where it stands.
struct Statement {
  Bytes key;
  Bytes value;
  Bytes line;
};

// The settings of one file. A statement is a line with "=" in an
// "[Allgemein]" section that is no comment line (it does not start with the
// file's comment character): the key is the text before the first "=", the
// value the rest, both without the blanks and tabs around them, except that
// a value of blanks and tabs alone stays as it is (a blank or a TAB is a
// field separator); a final CR belongs to the line break. Keys are compared
// ignoring ASCII case, and the first statement of a key counts. The comment
// character is the one the first statement of Kommentarzeichen names.
class Settings {
 public:
  Settings() = default;

  // The settings of the "[Allgemein]" sections whose contents are
  // `contents`, in file order. Throws std::bad_alloc when memory runs out.
  static Settings read(const std::vector<Bytes>& contents);

  // The first statement of each key, in file order.
  const std::vector<Statement>& statements() const { return statements_; }

  // The first statement of `key` (ASCII case ignored); nullptr when the file
  // states none.
  const Statement* find(Bytes key) const;

  // The value of the first statement of `key`; nullopt when the file does
  // not state it.
  std::optional<Bytes> value(Bytes key) const;

  // The first statement of the first key that is stated again with a value
  // that differs (same_value); of several, the key whose differing statement
  // comes first.
  const Statement* stated_twice() const {
    return stated_twice_ ? &statements_[*stated_twice_] : nullptr;
  }

  // The field separator: see field_separator() in the rules; nullopt when
  // Feldtrennzeichen states no single byte.
  std::optional<char> field_separator() const;

  // The comment character: see comment_marker() in the rules.
  char comment_marker() const;

  // How its records split into fields: its separator (';' when it names
  // none it can use) and its Stringbegrenzer.
  FieldRules field_rules() const;

 private:
  // The position of the first statement of the key of `statement`, which
  // becomes it when it is the first.
  std::size_t take(const Statement& statement);
  // Notes `statement` when it is the first to state the key of the
  // statement at `held_at` again with a value that differs.
  void compare(std::size_t held_at, const Statement& statement);

  std::vector<Statement> statements_;
  // The position of each key's statement in statements_, by the key.
  std::unordered_map<Bytes, std::size_t, IgnoringAsciiCase, IgnoringAsciiCase> index_;
  std::optional<std::size_t> stated_twice_;
};

}  // namespace converter::formats::datev_lodas
