// What a booking is: a record of a "[Bewegungsdaten]" section, as the payroll
// system pays it. Two bookings are the same booking when they are of the same
// table (the one their own file's description of their record number names)
// and every field the descriptions name has the same value, each value read
// with its own file's settings; how a line writes them does not matter (field
// order, record number, blanks, Stringbegrenzer, leading zeros, empty fields at
// the end). Where two readings could go either way, they are read as the same:
// a file refused costs one separate import, a booking paid twice costs wages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/datev_lodas_model.hpp"
#include "formats/datev_lodas_rules.hpp"

namespace converter::formats::datev_lodas {

// ---- Values ------------------------------------------------------------------------------

// The date format a Datumsformat statement names: day ("TT"), month ("MM") and
// year ("JJJJ") and the characters between them, letters in any case. A
// statement with anything else (a two-digit year, another letter) names none,
// and dates are then read as text.
class DateFormat {
 public:
  static std::optional<DateFormat> of(Bytes stated);

  // The day that `value` names in this format, as "JJJJ-MM-TT" in `day`;
  // false when it is no date of it. Between separators, a day or month of
  // one digit is read as well ("1.3.2026").
  bool read(Bytes value, char (&day)[10]) const;
  // Whether `value` may be a date of it, told by its length and the first
  // separator: most values of a booking are none.
  bool may_be(Bytes value) const {
    if (value.size() < shortest_ || value.size() > longest_) return false;
    if (first_literal_ == 0) return true;
    for (std::size_t at = literal_from_; at <= literal_to_ && at < value.size(); ++at) {
      if (value[at] == first_literal_) return true;
    }
    return false;
  }
  std::optional<std::string> read(Bytes value) const;
  // Whether the format is "JJJJ-MM-TT" and `value` has its layout (digits
  // and "-" where it has them), a date or not: the bookings of a file of
  // that Datumsformat mostly hold such dates.
  bool in_day_layout(Bytes value) const;

 private:
  enum class Part : std::uint8_t { Day, Month, Year };
  struct Item {
    bool literal;
    char character;  // for a literal
    Part part;       // for a number
  };
  // The steps of read: the numbers (day, month, year) of `value` into
  // `numbers`, false when it is no date of the format. read_whole for a
  // value of the longest length and a shape (each byte where the shape
  // says), read_by_parts for any other.
  bool read_whole(Bytes value, std::array<int, 3>& numbers) const;
  bool read_by_parts(Bytes value, std::array<int, 3>& numbers) const;
  std::vector<Item> items_;
  // The lengths a date of it can have: most values of a booking are told
  // apart from a date by their length alone.
  std::size_t shortest_ = 0;
  std::size_t longest_ = 0;
  // A date of every digit, by place: 0 for a digit, else the character
  // between two parts; and where each part starts there.
  std::array<char, 10> shape_{};
  std::array<std::size_t, 3> starts_{};
  // Whether the format is "JJJJ-MM-TT" itself.
  bool as_day_ = false;
  // The first character between two parts, and where it can stand.
  char first_literal_ = 0;
  std::size_t literal_from_ = 0;
  std::size_t literal_to_ = 0;
};

// How a file's values are read: its field rules, its decimal separator
// (Zahlenkomma; a comma where it states none, or none of one character), its
// Datumsformat, and whether its text is cp1252 (read as the characters they
// are, so that a cp1252 file and a UTF-8 file that write one name alike
// agree).
struct ValueRules {
  FieldRules fields = {};
  char decimal = ',';
  std::optional<DateFormat> dates = std::nullopt;
  bool cp1252 = false;
};

ValueRules value_rules(const ParsedFile& file);

// The value of a field as a booking compares it, in a form that is the same
// for every way of writing one value:
//  - the blanks around it and a Stringbegrenzer around it removed (then the
//    blanks inside the Stringbegrenzer too); empty: no value at all;
//  - a date of the file's Datumsformat: the day, "JJJJ-MM-TT";
//  - a number (digits with at most one decimal separator, at most one sign
//    before or after them): its value, "-" for a negative one, no leading
//    zeros, a comma before the decimals and no zeros after the last decimal
//    that is not 0 ("010" is "10", "160,00" is "160", "-,50" and "0,50-"
//    are "-0,5", "-0" is "0");
//  - any other text as its characters, in UTF-8.
// The form may be built in `scratch`.
Bytes canonical_value(Bytes raw, const ValueRules& rules, std::string& scratch);

// ---- Bookings ------------------------------------------------------------------------------

// What a record description says of the bookings of its number: the table
// (its second field) and the name of each field after the record number, in
// the form they are compared in (blanks and Stringbegrenzer around them
// removed, ASCII letters in small letters, a "#bwd"-like ending after "#"
// left out). A booking whose number its file does not describe is read by
// position instead (by_position): its fields are "#1", "#2"..., and its
// table is its record number ("#10", see BookingReader).
class BookingLayout {
 public:
  static BookingLayout of_description(Bytes line, const FieldRules& rules);
  static BookingLayout by_position();

  // The name of the record's field `index` (1 for the field after the
  // number), and its hash; nullptr and 0 when the layout names none there.
  const std::string* name(std::size_t index) const;
  std::uint64_t name_hash(std::size_t index) const {
    if (index == 0) return 0;
    if (index <= hashes_.size()) return hashes_[index - 1];
    if (!by_position_) return 0;
    name_by_position(index);
    return hashes_[index - 1];
  }

  const std::string& table() const { return table_; }
  std::uint64_t table_hash() const { return table_hash_; }

 private:
  void add_name(std::string name);
  void name_by_position(std::size_t index) const;

  std::string table_;
  std::uint64_t table_hash_ = 0;
  bool by_position_ = false;
  mutable std::vector<std::string> names_;  // index - 1; empty: no name
  mutable std::vector<std::uint64_t> hashes_;
};

// A booking as its values say it: its table and the named fields that have a
// value, by name, in name order.
struct BookingValues {
  std::string table;
  std::vector<std::pair<std::string, std::string>> fields;
  bool operator==(const BookingValues&) const = default;
};

// Reads the bookings of one file by value. Views `file`, which must outlive it.
class BookingReader {
 public:
  explicit BookingReader(const ParsedFile& file);

  // The identity of the booking `line`, whose number `description`
  // describes (nullptr: none of its file does): a 64-bit hash that is equal
  // for the same booking however written, and for another one only by
  // chance. Its fields are hashed one by one and summed, so that their
  // order does not count. `quoted`: whether the line may hold the
  // Stringbegrenzer (false where its section holds none).
  std::uint64_t identity(Bytes line, const Satzbeschreibung* description, bool quoted = true);

  // The same booking by its values, for the exact comparison.
  BookingValues values(Bytes line, const Satzbeschreibung* description);

  // The description of the number of `line` in its file, or nullptr.
  const Satzbeschreibung* description_of(Bytes line) const;

 private:
  const BookingLayout& layout(Bytes line, const Satzbeschreibung* description);
  // The hash of the table of the booking `line` whose layout is `fields`.
  std::uint64_t table_hash(Bytes line, const Satzbeschreibung* description,
                           const BookingLayout& fields);
  // The hash of the value of a field's bytes `raw` (canonical_value), 0
  // when it has none.
  std::uint64_t value_term(Bytes raw);

  const ParsedFile& file_;
  ValueRules rules_;
  std::unordered_map<const Satzbeschreibung*, BookingLayout> described_;
  BookingLayout positional_;  // of every booking its file does not describe
  const Satzbeschreibung* last_description_ = nullptr;
  const BookingLayout* last_layout_ = nullptr;
  std::string scratch_;
  std::string value_scratch_;
};

// Calls visit(line, identity) for each booking of `file`, in file order.
template <typename Visit>
void for_each_booking_identity(const ParsedFile& file, Visit visit) {
  BookingReader reader(file);
  for_each_booking(
      file, [&](Bytes line) { visit(line, reader.identity(line, reader.description_of(line))); });
}

}  // namespace converter::formats::datev_lodas
