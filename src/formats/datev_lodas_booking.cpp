#include "formats/datev_lodas_booking.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "ascii.hpp"
#include "digest.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

constexpr std::uint64_t kTableSeed = 0x7461626c65ULL;          // "table"
constexpr std::uint64_t kNameSeed = 0x6e616d65ULL;             // "name"
constexpr std::uint64_t kUndescribedSeed = 0x6e756d626572ULL;  // "number"

// The finaliser of MurmurHash3: every bit of `k` reaches every bit of the
// result, so that sums of such terms stay spread.
std::uint64_t mix(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// `a` times `b` as 128 bits, the halves folded: one multiply that spreads
// every bit of both.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
  // A 32-bit target: the four partial products.
  const std::uint64_t a_low = a & 0xffffffffU;
  const std::uint64_t a_high = a >> 32;
  const std::uint64_t b_low = b & 0xffffffffU;
  const std::uint64_t b_high = b >> 32;
  const std::uint64_t low = a_low * b_low;
  const std::uint64_t middle_1 = a_high * b_low;
  const std::uint64_t middle_2 = a_low * b_high;
  const std::uint64_t high = a_high * b_high;
  const std::uint64_t middle = (low >> 32) + (middle_1 & 0xffffffffU) + (middle_2 & 0xffffffffU);
  const std::uint64_t result_low = (middle << 32) | (low & 0xffffffffU);
  const std::uint64_t result_high = high + (middle_1 >> 32) + (middle_2 >> 32) + (middle >> 32);
  return result_low ^ result_high;
#endif
}

constexpr std::uint64_t kMix0 = 0xa0761d6478bd642fULL;
constexpr std::uint64_t kMix1 = 0xe7037ed1a0b428dbULL;
constexpr std::uint64_t kMix2 = 0x8ebc6af09c88c6e3ULL;

// A hash of a value as a booking compares it: a few instructions for the
// short values bookings hold, since each of their fields is hashed. Only
// within one run, never stored.
std::uint64_t value_hash(Bytes value) {
  const char* p = value.data();
  const std::size_t size = value.size();
  // Never 0, which stands for no value.
  if (size <= 8) return fold_multiply(load_word(p, size) ^ kMix0, size ^ kMix1) | 1;
  if (size <= 16) {
    return fold_multiply(load_word(p, 8) ^ kMix0, load_word(p + size - 8, 8) ^ kMix1 ^ size) | 1;
  }
  std::uint64_t hash = size ^ kMix2;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) hash = fold_multiply(hash ^ load_word(p + at, 8), kMix0);
  return fold_multiply(hash ^ load_word(p + size - 8, 8), kMix1) | 1;
}

// What a field with the name of hash `name` and the value of hash `value`
// adds to a booking's identity.
std::uint64_t field_term(std::uint64_t name, std::uint64_t value) {
  return fold_multiply(name ^ kMix1, value ^ kMix2);
}

bool has_high_byte(Bytes text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// `raw` without the blanks around it and a Stringbegrenzer around it (then
// without the blanks inside it).
Bytes unquoted(Bytes raw, std::optional<char> delimiter) {
  Bytes value = trim_blanks(raw);
  if (delimiter && value.size() >= 2 && value.front() == *delimiter && value.back() == *delimiter) {
    value = trim_blanks(value.substr(1, value.size() - 2));
  }
  return value;
}

// A name of a description in the form it is compared in.
std::string compared_name(Bytes raw, std::optional<char> delimiter, bool cut_at_hash) {
  Bytes name = unquoted(raw, delimiter);
  if (cut_at_hash) {
    if (const std::size_t hash = name.find('#'); hash != Bytes::npos) {
      name = trim_blanks(name.substr(0, hash));
    }
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower;
}

// The number `value` as canonical_value writes it, into `out`; false when
// it is no number with `decimal` as its separator.
bool read_number(Bytes value, char decimal, std::string& out) {
  bool negative = false;
  bool signed_ = false;
  if (value.front() == '+' || value.front() == '-') {
    negative = value.front() == '-';
    signed_ = true;
    value.remove_prefix(1);
  }
  if (!signed_ && !value.empty() && (value.back() == '+' || value.back() == '-')) {
    negative = value.back() == '-';
    value.remove_suffix(1);
  }
  if (value.empty()) return false;
  const std::size_t separator = is_digit(decimal) ? Bytes::npos : value.find(decimal);
  Bytes whole = value.substr(0, separator);
  Bytes decimals = separator == Bytes::npos ? Bytes() : value.substr(separator + 1);
  if (whole.empty() && decimals.empty()) return false;
  const auto digits = [](Bytes text) { return std::all_of(text.begin(), text.end(), is_digit); };
  if (!digits(whole) || !digits(decimals)) return false;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.remove_suffix(1);
  out.clear();
  if (negative && !(whole.empty() && decimals.empty())) out += '-';
  if (whole.empty()) {
    out += '0';
  } else {
    out.append(whole);
  }
  if (!decimals.empty()) out.append(",").append(decimals);
  return true;
}

// Calls visit(at) for each offset `at` of a `byte` in `text`, in order:
// eight bytes at a time, each that is `byte` told by its high bit without
// a compare of its own.
template <typename Visit>
void for_each_byte_of(Bytes text, char byte, Visit visit) {
  constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7fULL;
  const std::uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(byte);
  const char* p = text.data();
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    const std::uint64_t word = load_word(p + at, 8) ^ pattern;
    // The high bit of each byte that was `byte`, and of no other.
    std::uint64_t found = ~(((word & kLow) + kLow) | word | kLow);
    while (found != 0) {
      visit(at + static_cast<std::size_t>(std::countr_zero(found)) / 8);
      found &= found - 1;
    }
  }
  for (; at < text.size(); ++at) {
    if (p[at] == byte) visit(at);
  }
}

// How a value without blanks around it is a number (read_number): not at
// all, written as canonical_value writes it (digits without a leading zero
// but a whole of "0", a comma and decimals that do not end in 0, "-"
// before them, not before a zero), or otherwise. One look at each byte.
enum class NumberForm { None, Canonical, Other };

NumberForm number_form(Bytes value, char decimal) {
  const std::size_t size = value.size();
  std::size_t at = 0;
  bool canonical = true;
  bool signed_ = false;
  if (value[0] == '-' || value[0] == '+') {
    canonical = value[0] == '-';
    signed_ = true;
    ++at;
  }
  const std::size_t whole = at;
  while (at < size && is_digit(value[at])) ++at;
  const std::size_t whole_digits = at - whole;
  if (whole_digits == 0 || (whole_digits > 1 && value[whole] == '0')) canonical = false;
  std::size_t decimals = 0;
  const bool separated = at < size && value[at] == decimal && !is_digit(decimal);
  if (separated) {
    const std::size_t from = ++at;
    while (at < size && is_digit(value[at])) ++at;
    decimals = at - from;
    if (decimal != ',' || decimals == 0 || value[at - 1] == '0') canonical = false;
  } else if (signed_ && whole_digits == 1 && value[whole] == '0') {
    canonical = false;  // "-0" is 0
  }
  if (!signed_ && at + 1 == size && (value[at] == '-' || value[at] == '+')) {
    canonical = false;
    ++at;
  }
  if (at != size || whole_digits + decimals == 0) return NumberForm::None;
  return canonical ? NumberForm::Canonical : NumberForm::Other;
}

// The form canonical_value gives the number `value` (number_form Other,
// so a number), where it is a part of `value` itself: a number without a
// sign, with a comma as its decimal separator and digits before it. None
// where the form must be written anew.
std::optional<Bytes> number_within(Bytes value, char decimal) {
  if (decimal != ',' || !is_digit(value.front()) ||
      (!is_digit(value.back()) && value.back() != ',')) {
    return std::nullopt;
  }
  const std::size_t separator = value.find(',');
  const std::size_t whole_end = separator == Bytes::npos ? value.size() : separator;
  std::size_t start = 0;
  while (start + 1 < whole_end && value[start] == '0') ++start;
  std::size_t end = value.size();
  if (separator != Bytes::npos) {
    while (end > separator + 1 && value[end - 1] == '0') --end;
    if (end == separator + 1) end = separator;
  }
  return value.substr(start, end - start);
}

}  // namespace

// ---- Values ------------------------------------------------------------------------------

std::optional<DateFormat> DateFormat::of(Bytes stated) {
  DateFormat format;
  std::array<int, 3> seen{};
  const Bytes text = trim_blanks(stated);
  for (std::size_t at = 0; at < text.size();) {
    const char c = ascii_lower(text[at]);
    const auto run = [&](char letter) {
      std::size_t end = at;
      while (end < text.size() && ascii_lower(text[end]) == letter) ++end;
      return end - at;
    };
    if (c >= 'a' && c <= 'z') {
      const std::size_t length = run(c);
      Part part{};
      if (c == 't' && length == 2) {
        part = Part::Day;
      } else if (c == 'm' && length == 2) {
        part = Part::Month;
      } else if (c == 'j' && length == 4) {
        part = Part::Year;
      } else {
        return std::nullopt;
      }
      ++seen[static_cast<std::size_t>(part)];
      format.items_.push_back({false, 0, part});
      at += length;
    } else if (is_digit(c)) {
      return std::nullopt;
    } else {
      format.items_.push_back({true, text[at], Part::Day});
      ++at;
    }
  }
  if (seen != std::array<int, 3>{1, 1, 1}) return std::nullopt;
  for (std::size_t i = 0; i < format.items_.size(); ++i) {
    const Item& item = format.items_[i];
    if (item.literal && format.first_literal_ == 0) {
      format.first_literal_ = item.character;
      format.literal_from_ = format.shortest_;
      format.literal_to_ = format.longest_;
    }
    const std::size_t most = item.literal ? 1 : item.part == Part::Year ? 4 : 2;
    const bool separated = i + 1 == format.items_.size() || format.items_[i + 1].literal;
    const bool shorter = !item.literal && item.part != Part::Year && separated;
    if (item.literal) {
      // A longer format has no shape: its dates are read part by part.
      if (format.longest_ < format.shape_.size()) format.shape_[format.longest_] = item.character;
    } else {
      format.starts_[static_cast<std::size_t>(item.part)] = format.longest_;
    }
    format.longest_ += most;
    format.shortest_ += shorter ? 1 : most;
  }
  format.as_day_ = format.longest_ == 10 &&
                   format.shape_ == std::array<char, 10>{0, 0, 0, 0, '-', 0, 0, '-', 0, 0} &&
                   format.starts_ == std::array<std::size_t, 3>{8, 5, 0};
  return format;
}

bool DateFormat::in_day_layout(Bytes value) const {
  if (!as_day_ || value.size() != 10 || value[4] != '-' || value[7] != '-') return false;
  for (const std::size_t at : {0U, 1U, 2U, 3U, 5U, 6U, 8U, 9U}) {
    if (!is_digit(value[at])) return false;
  }
  return true;
}

namespace {

// Writes the day `year`-`month`-`day_of_month` as "JJJJ-MM-TT" into `day`.
void write_day(int year, int month, int day_of_month, char (&day)[10]) {
  const auto digit = [](int n) { return static_cast<char>('0' + n); };
  day[0] = digit(year / 1000);
  day[1] = digit(year / 100 % 10);
  day[2] = digit(year / 10 % 10);
  day[3] = digit(year % 10);
  day[4] = '-';
  day[5] = digit(month / 10);
  day[6] = digit(month % 10);
  day[7] = '-';
  day[8] = digit(day_of_month / 10);
  day[9] = digit(day_of_month % 10);
}

}  // namespace

bool DateFormat::read_whole(Bytes value, std::array<int, 3>& numbers) const {
  for (std::size_t i = 0; i < longest_; ++i) {
    if (shape_[i] == 0 ? !is_digit(value[i]) : value[i] != shape_[i]) return false;
  }
  const auto number = [&](Part part, std::size_t digits) {
    int n = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      n = n * 10 + (value[starts_[static_cast<std::size_t>(part)] + i] - '0');
    }
    numbers[static_cast<std::size_t>(part)] = n;
  };
  number(Part::Day, 2);
  number(Part::Month, 2);
  number(Part::Year, 4);
  return true;
}

bool DateFormat::read_by_parts(Bytes value, std::array<int, 3>& numbers) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.literal) {
      if (at >= value.size() || value[at] != item.character) return false;
      ++at;
      continue;
    }
    const std::size_t most = item.part == Part::Year ? 4 : 2;
    // Between separators a day or month may have one digit; where two
    // numbers meet without one, each has all of its digits.
    const bool separated = i + 1 == items_.size() || items_[i + 1].literal;
    const std::size_t least = item.part == Part::Year || !separated ? most : 1;
    std::size_t digits = 0;
    int number = 0;
    while (digits < most && at < value.size() && is_digit(value[at])) {
      number = number * 10 + (value[at] - '0');
      ++digits;
      ++at;
    }
    if (digits < least) return false;
    numbers[static_cast<std::size_t>(item.part)] = number;
  }
  return at == value.size();
}

bool DateFormat::read(Bytes value, char (&day)[10]) const {
  if (!may_be(value)) return false;
  std::array<int, 3> numbers{};
  // Every part with all of its digits: each byte is where the shape says.
  const bool whole = value.size() == longest_ && longest_ <= shape_.size();
  if (!(whole ? read_whole(value, numbers) : read_by_parts(value, numbers))) return false;
  const int d = numbers[static_cast<std::size_t>(Part::Day)];
  const int m = numbers[static_cast<std::size_t>(Part::Month)];
  const int y = numbers[static_cast<std::size_t>(Part::Year)];
  if (d < 1 || d > 31 || m < 1 || m > 12) return false;
  write_day(y, m, d, day);
  return true;
}

std::optional<std::string> DateFormat::read(Bytes value) const {
  char day[10];
  if (!read(value, day)) return std::nullopt;
  return std::string(day, sizeof day);
}

ValueRules value_rules(const ParsedFile& file) {
  ValueRules rules;
  rules.fields = file.fields;
  if (const std::optional<Bytes> stated = file.settings.value("Zahlenkomma")) {
    const Bytes decimal = trim_blanks(*stated);
    if (decimal.size() == 1) rules.decimal = decimal.front();
  }
  if (const std::optional<Bytes> stated = file.settings.value("Datumsformat")) {
    rules.dates = DateFormat::of(*stated);
  }
  rules.cp1252 = file.encoding == Encoding::SingleByte;
  return rules;
}

Bytes canonical_value(Bytes raw, const ValueRules& rules, std::string& scratch) {
  const Bytes value = unquoted(raw, rules.fields.delimiter);
  if (value.empty()) return value;
  if (rules.dates) {
    char day[10];
    if (rules.dates->read(value, day)) {
      // Mostly written as the day is: the value itself.
      if (value == Bytes(day, sizeof day)) return value;
      scratch.assign(day, sizeof day);
      return scratch;
    }
  }
  if (read_number(value, rules.decimal, scratch)) {
    return scratch == value ? value : Bytes(scratch);
  }
  if (rules.cp1252 && has_high_byte(value)) {
    scratch = utf8::from_cp1252(value);
    return scratch;
  }
  return value;
}

// ---- Bookings ------------------------------------------------------------------------------

BookingLayout BookingLayout::of_description(Bytes line, const FieldRules& rules) {
  BookingLayout layout;
  std::string scratch;
  for_each_field(line, rules, [&](std::size_t index, const Field& field) {
    if (index == 1) {
      layout.table_ = compared_name(field.value(scratch), rules.delimiter, false);
    } else if (index >= 2) {
      layout.add_name(compared_name(field.value(scratch), rules.delimiter, true));
    }
    return true;
  });
  // The descriptions' separators at the end of a line name nothing.
  while (!layout.names_.empty() && layout.names_.back().empty()) {
    layout.names_.pop_back();
    layout.hashes_.pop_back();
  }
  layout.table_hash_ = xxh64(layout.table_, kTableSeed);
  return layout;
}

BookingLayout BookingLayout::by_position() {
  BookingLayout layout;
  layout.by_position_ = true;
  return layout;
}

void BookingLayout::add_name(std::string name) {
  hashes_.push_back(name.empty() ? 0 : xxh64(name, kNameSeed) | 1);
  names_.push_back(std::move(name));
}

void BookingLayout::name_by_position(std::size_t index) const {
  while (names_.size() < index) {
    std::string name = "#" + std::to_string(names_.size() + 1);
    hashes_.push_back(xxh64(name, kNameSeed) | 1);
    names_.push_back(std::move(name));
  }
}

const std::string* BookingLayout::name(std::size_t index) const {
  if (index == 0) return nullptr;
  if (by_position_) name_by_position(index);
  if (index > names_.size() || names_[index - 1].empty()) return nullptr;
  return &names_[index - 1];
}

BookingReader::BookingReader(const ParsedFile& file)
    : file_(file), rules_(value_rules(file)), positional_(BookingLayout::by_position()) {}

const Satzbeschreibung* BookingReader::description_of(Bytes line) const {
  std::string scratch;
  const RecordNumber number = RecordNumber::of_line(line, file_.fields, scratch);
  return number.is_number() ? file_.description_of(number.identity()) : nullptr;
}

const BookingLayout& BookingReader::layout(Bytes line, const Satzbeschreibung* description) {
  // Bookings mostly follow others of their number.
  if (description != nullptr && description == last_description_) return *last_layout_;
  if (description != nullptr) {
    auto found = described_.find(description);
    if (found == described_.end()) {
      found =
          described_
              .emplace(description, BookingLayout::of_description(description->line, file_.fields))
              .first;
    }
    last_description_ = description;
    last_layout_ = &found->second;
    return found->second;
  }
  (void)line;
  return positional_;
}

std::uint64_t BookingReader::table_hash(Bytes line, const Satzbeschreibung* description,
                                        const BookingLayout& fields) {
  if (description != nullptr) return fields.table_hash();
  // Read by position: its table is its record number.
  const RecordNumber number = RecordNumber::of_line(line, file_.fields, scratch_);
  return xxh64(number.identity(), kUndescribedSeed);
}

namespace {

// Whether `value`, of one to eight bytes, is digits alone and not a number
// written with a leading zero: canonical_value writes it as it stands.
// Told for all its bytes at once.
bool plain_whole_number(Bytes value) {
  const std::size_t size = value.size();
  if (size == 0 || size > 8 || (value[0] == '0' && size > 1)) return false;
  const std::uint64_t word = load_word(value.data(), size);
  // Ones at the bytes of the value; the rest, zero, must pass as digits.
  const std::uint64_t filler = size == 8 ? 0 : 0x3030303030303030ULL << (8 * size);
  const std::uint64_t digits = word | filler;
  // A byte is a digit when it is at least '0' and at most '9'.
  const std::uint64_t below = digits - 0x3030303030303030ULL;
  const std::uint64_t above = digits + 0x4646464646464646ULL;
  return ((below | above | digits) & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::uint64_t BookingReader::value_term(Bytes raw) {
  // The values bookings mostly hold are hashed as they stand: only a value
  // another way of writing would differ from is read as canonical_value
  // reads it, which gives the same hash.
  if (plain_whole_number(raw) && rules_.decimal != '-' && rules_.decimal != '+' &&
      (!rules_.dates || !rules_.dates->may_be(raw))) {
    return value_hash(raw);
  }
  if (!raw.empty() && !is_blank(raw.front()) && !is_blank(raw.back()) && rules_.decimal != '-' &&
      rules_.decimal != '+') {
    // A day read is written as it stands, and a text of digits and "-" is
    // hashed as it stands too: no need to read its numbers.
    if (rules_.dates && rules_.dates->in_day_layout(raw)) return value_hash(raw);
    char day[10];
    if (rules_.dates && rules_.dates->may_be(raw) && rules_.dates->read(raw, day)) {
      const Bytes read(day, sizeof day);
      return value_hash(raw == read ? raw : read);
    }
    switch (number_form(raw, rules_.decimal)) {
      case NumberForm::Canonical: return value_hash(raw);
      case NumberForm::Other:
        if (const std::optional<Bytes> within = number_within(raw, rules_.decimal)) {
          return value_hash(*within);
        }
        read_number(raw, rules_.decimal, value_scratch_);
        return value_hash(value_scratch_);
      case NumberForm::None:
        if (!rules_.cp1252 || !has_high_byte(raw)) return value_hash(raw);
        break;
    }
  }
  const Bytes value = canonical_value(raw, rules_, value_scratch_);
  return value.empty() ? 0 : value_hash(value);
}

std::uint64_t BookingReader::identity(Bytes line, const Satzbeschreibung* description,
                                      bool quoted) {
  const BookingLayout& fields = layout(line, description);
  std::uint64_t sum = mix(table_hash(line, description, fields));
  // No text in Stringbegrenzer: every field runs to the next separator.
  if (!quoted || !rules_.fields.delimiter || line.find(*rules_.fields.delimiter) == Bytes::npos) {
    std::size_t start = 0;
    std::size_t index = 0;
    const auto field = [&](std::size_t end) {
      if (end > start) {
        if (const std::uint64_t name = fields.name_hash(index)) {
          const std::uint64_t value = value_term(line.substr(start, end - start));
          if (value != 0) sum += field_term(name, value);
        }
      }
      start = end + 1;
      ++index;
    };
    for_each_byte_of(line, rules_.fields.separator, field);
    field(line.size());
    return sum;
  }
  for_each_field(line, rules_.fields, [&](std::size_t index, const Field& field) {
    if (index == 0) return true;
    if (fields.name(index) == nullptr) return true;
    const Bytes value = canonical_value(field.value(scratch_), rules_, value_scratch_);
    if (!value.empty()) sum += field_term(fields.name_hash(index), value_hash(value));
    return true;
  });
  return sum;
}

BookingValues BookingReader::values(Bytes line, const Satzbeschreibung* description) {
  const BookingLayout& fields = layout(line, description);
  BookingValues values{fields.table(), {}};
  if (description == nullptr) {
    const RecordNumber number = RecordNumber::of_line(line, file_.fields, scratch_);
    values.table = "#" + std::string(number.identity());
  }
  for_each_field(line, rules_.fields, [&](std::size_t index, const Field& field) {
    if (index == 0) return true;
    const std::string* name = fields.name(index);
    if (name == nullptr) return true;
    const Bytes value = canonical_value(field.value(scratch_), rules_, value_scratch_);
    if (!value.empty()) values.fields.emplace_back(*name, std::string(value));
    return true;
  });
  std::sort(values.fields.begin(), values.fields.end());
  return values;
}

}  // namespace converter::formats::datev_lodas
