#include "formats/datev_lodas_booking.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ascii.hpp"
#include "digest.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

constexpr std::uint64_t kTableSeed = 0x7461626c65ULL;  // "table"
constexpr std::uint64_t kNameSeed = 0x6e616d65ULL;     // "name"
constexpr std::uint64_t kValueSeed = 0x76616c7565ULL;  // "value"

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
  return format;
}

std::optional<std::string> DateFormat::read(Bytes value) const {
  std::array<int, 3> numbers{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.literal) {
      if (at >= value.size() || value[at] != item.character) return std::nullopt;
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
    if (digits < least) return std::nullopt;
    numbers[static_cast<std::size_t>(item.part)] = number;
  }
  if (at != value.size()) return std::nullopt;
  const int day = numbers[static_cast<std::size_t>(Part::Day)];
  const int month = numbers[static_cast<std::size_t>(Part::Month)];
  const int year = numbers[static_cast<std::size_t>(Part::Year)];
  if (day < 1 || day > 31 || month < 1 || month > 12) return std::nullopt;
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d", year, month, day);
  return std::string(text.data());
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
    if (std::optional<std::string> day = rules.dates->read(value)) {
      scratch = std::move(*day);
      return scratch;
    }
  }
  if (read_number(value, rules.decimal, scratch)) return scratch;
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

BookingLayout BookingLayout::by_position(Bytes record_number) {
  BookingLayout layout;
  layout.by_position_ = true;
  layout.table_ = "#" + std::string(record_number);
  layout.table_hash_ = xxh64(layout.table_, kTableSeed);
  return layout;
}

void BookingLayout::add_name(std::string name) {
  hashes_.push_back(xxh64(name, kNameSeed));
  names_.push_back(std::move(name));
}

void BookingLayout::name_by_position(std::size_t index) const {
  while (names_.size() < index) {
    std::string name = "#" + std::to_string(names_.size() + 1);
    hashes_.push_back(xxh64(name, kNameSeed));
    names_.push_back(std::move(name));
  }
}

const std::string* BookingLayout::name(std::size_t index) const {
  if (index == 0) return nullptr;
  if (by_position_) name_by_position(index);
  if (index > names_.size() || names_[index - 1].empty()) return nullptr;
  return &names_[index - 1];
}

std::uint64_t BookingLayout::name_hash(std::size_t index) const {
  return name(index) != nullptr ? hashes_[index - 1] : 0;
}

BookingReader::BookingReader(const ParsedFile& file) : file_(file), rules_(value_rules(file)) {}

const Satzbeschreibung* BookingReader::description_of(Bytes line) const {
  std::string scratch;
  const RecordNumber number = RecordNumber::of_line(line, file_.fields, scratch);
  return number.is_number() ? file_.description_of(number.identity()) : nullptr;
}

const BookingLayout& BookingReader::layout(Bytes line, const Satzbeschreibung* description) {
  if (description != nullptr) {
    auto found = described_.find(description);
    if (found == described_.end()) {
      found =
          described_
              .emplace(description, BookingLayout::of_description(description->line, file_.fields))
              .first;
    }
    return found->second;
  }
  const RecordNumber number = RecordNumber::of_line(line, file_.fields, scratch_);
  std::string key(number.identity());
  auto found = undescribed_.find(key);
  if (found == undescribed_.end()) {
    found = undescribed_.emplace(key, BookingLayout::by_position(key)).first;
  }
  return found->second;
}

std::uint64_t BookingReader::identity(Bytes line, const Satzbeschreibung* description) {
  const BookingLayout& fields = layout(line, description);
  std::uint64_t sum = mix(fields.table_hash());
  for_each_field(line, rules_.fields, [&](std::size_t index, const Field& field) {
    if (index == 0) return true;
    if (fields.name(index) == nullptr) return true;
    const Bytes value = canonical_value(field.value(scratch_), rules_, value_scratch_);
    if (!value.empty()) sum += mix(fields.name_hash(index) ^ xxh64(value, kValueSeed));
    return true;
  });
  return sum;
}

BookingValues BookingReader::values(Bytes line, const Satzbeschreibung* description) {
  const BookingLayout& fields = layout(line, description);
  BookingValues values{fields.table(), {}};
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
