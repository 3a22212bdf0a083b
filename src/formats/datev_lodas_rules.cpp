#include "formats/datev_lodas_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "formats/framework.hpp"

namespace converter::formats::datev_lodas {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// By hand: find_first_not_of with a set of characters looks each byte up in
// the set with a library call, which dominates files of many statements.
bool is_digits(Bytes text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

Bytes trim_blanks(Bytes text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equal_ignoring_ascii_case(Bytes a, Bytes b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// ---- Sections ------------------------------------------------------------------------

bool same_section(Bytes a, Bytes b) {
  return equal_ignoring_ascii_case(trim_blanks(a), trim_blanks(b));
}

std::size_t CaselessNameHash::operator()(Bytes name) const {
  // FNV-1a over the lower-cased trimmed name: names are short.
  std::size_t hash = static_cast<std::size_t>(0xcbf29ce484222325ULL);
  for (const char c : trim_blanks(name)) {
    hash ^= static_cast<unsigned char>(ascii_lower(c));
    hash *= static_cast<std::size_t>(0x100000001b3ULL);
  }
  return hash;
}

SectionRole section_role(Bytes name) {
  if (same_section(name, kAllgemein)) return SectionRole::Allgemein;
  if (same_section(name, kSatzbeschreibung)) return SectionRole::Satzbeschreibung;
  return SectionRole::Data;
}

std::size_t count_entries(const ParsedFile& file) {
  std::size_t entries = 0;
  for (const DatevSection& section : file.sections) {
    if (section.kind == DatevSection::Kind::Raw && same_section(section.name, kBewegungsdaten)) {
      entries += formats::count_entries(section.content);
    }
  }
  return entries;
}

// ---- Settings ------------------------------------------------------------------------

bool same_value(std::string_view key, Bytes a, Bytes b) {
  if (equal_ignoring_ascii_case(key, "Ziel")) return equal_ignoring_ascii_case(a, b);
  return a == b;
}

Settings::Settings(const std::vector<DatevSection>& sections) {
  Map::const_iterator last = first_.end();  // the entry of the last statement
  for (const DatevSection& section : sections) {
    if (section.kind != DatevSection::Kind::Raw ||
        section_role(section.name) != SectionRole::Allgemein) {
      continue;
    }
    for_each_line(section.content, [&](Bytes line) {
      const std::size_t equals = line.find('=');
      if (equals != Bytes::npos) {
        add(trim_blanks(line.substr(0, equals)), trim_blanks(line.substr(equals + 1)), last);
      }
    });
  }
}

void Settings::add(Bytes key, Bytes value, Map::const_iterator& last) {
  // A key stated again right away, as in a run of repeated lines, needs no
  // lookup.
  if (last == first_.end() || last->first != key) {
    last = first_.try_emplace(key, value).first;
    if (last->second.data() == value.data()) return;  // the first statement
  }
  if (!stated_twice_ && !same_value(last->first, last->second, value)) {
    stated_twice_ = last->first;
  }
}

// Eight bytes at a time, each with the bit that tells ASCII capitals from
// small letters set: keys that differ only in case hash alike (and a few
// that do not, which equality then tells apart). Allgemein sections of a
// million statements must stay cheap.
std::size_t Settings::KeyHash::operator()(Bytes key) const {
  constexpr std::uint64_t kCaseBits = 0x2020202020202020ULL;
  std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ key.size();
  while (!key.empty()) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(key.size(), sizeof word);
    std::memcpy(&word, key.data(), n);
    hash = (hash ^ (word | kCaseBits)) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 32;
    key.remove_prefix(n);
  }
  return static_cast<std::size_t>(hash);
}

bool Settings::KeyEqual::operator()(Bytes a, Bytes b) const {
  return a == b || equal_ignoring_ascii_case(a, b);
}

std::optional<Bytes> Settings::value(std::string_view key) const {
  const auto found = first_.find(key);
  if (found == first_.end()) return std::nullopt;
  return found->second;
}

char Settings::field_separator() const {
  const std::optional<Bytes> stated = value("Feldtrennzeichen");
  return stated && stated->size() == 1 ? stated->front() : ';';
}

// ---- Record numbers and layouts ----------------------------------------------------------------

Bytes record_number(Bytes line, char separator) {
  return trim_blanks(line.substr(0, line.find(separator)));
}

Bytes number_identity(Bytes number) {
  if (!is_digits(number)) return number;
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  return number;
}

Bytes description_layout(Bytes line, char separator) {
  const std::size_t at = line.find(separator);
  if (at == Bytes::npos) return {};
  Bytes layout = line.substr(at + 1);
  while (!layout.empty() && (layout.back() == separator || is_blank(layout.back()))) {
    layout.remove_suffix(1);
  }
  return layout;
}

bool has_data_record(const ParsedFile& file, std::optional<Bytes> section) {
  bool found = false;
  if (!section) {
    for_each_data_record(file, [&](Bytes) {
      found = true;
      return false;
    });
    return found;
  }
  for (const DatevSection& s : file.sections) {
    if (s.kind != DatevSection::Kind::Raw || !same_section(s.name, *section)) continue;
    for_each_line(s.content, [&](Bytes line) {
      found = line.front() != '*';
      return !found;
    });
    if (found) return true;
  }
  return false;
}

}  // namespace converter::formats::datev_lodas
