#include "formats/datev_lodas_rules.hpp"

#include <algorithm>
#include <functional>

#include "formats/framework.hpp"

namespace converter::formats::datev_lodas {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_digits(Bytes text) {
  return !text.empty() && text.find_first_not_of("0123456789") == Bytes::npos;
}

}  // namespace

Bytes trim_blanks(Bytes text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == Bytes::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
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

std::vector<Statement> read_statements(const std::vector<DatevSection>& sections) {
  std::vector<Statement> statements;
  for (const DatevSection& section : sections) {
    if (section.kind != DatevSection::Kind::Raw ||
        section_role(section.name) != SectionRole::Allgemein) {
      continue;
    }
    for_each_line(section.content, [&](Bytes line) {
      const std::size_t equals = line.find('=');
      if (equals == Bytes::npos) return;
      statements.push_back(
          {trim_blanks(line.substr(0, equals)), trim_blanks(line.substr(equals + 1))});
    });
  }
  return statements;
}

std::optional<Bytes> stated_value(const std::vector<Statement>& statements, std::string_view key) {
  for (const Statement& statement : statements) {
    if (equal_ignoring_ascii_case(statement.key, key)) return statement.value;
  }
  return std::nullopt;
}

bool same_value(std::string_view key, Bytes a, Bytes b) {
  if (equal_ignoring_ascii_case(key, "Ziel")) return equal_ignoring_ascii_case(a, b);
  return a == b;
}

char field_separator(const std::vector<Statement>& statements) {
  const std::optional<Bytes> stated = stated_value(statements, "Feldtrennzeichen");
  return stated && stated->size() == 1 ? stated->front() : ';';
}

// ---- Record numbers and layouts ----------------------------------------------------------------

Bytes record_number(Bytes line, char separator) {
  return trim_blanks(line.substr(0, line.find(separator)));
}

Bytes number_identity(Bytes number) {
  if (!is_digits(number)) return number;
  const std::size_t first = number.find_first_not_of('0');
  return first == Bytes::npos ? number.substr(number.size() - 1) : number.substr(first);
}

Bytes description_layout(Bytes line, char separator) {
  const std::size_t at = line.find(separator);
  if (at == Bytes::npos) return {};
  Bytes layout = line.substr(at + 1);
  const char ends[] = {separator, ' ', '\t'};
  const std::size_t last = layout.find_last_not_of(Bytes(ends, sizeof ends));
  return last == Bytes::npos ? Bytes() : layout.substr(0, last + 1);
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
