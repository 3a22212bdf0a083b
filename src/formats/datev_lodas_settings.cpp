#include "formats/datev_lodas_settings.hpp"

#include "flat_index.hpp"
#include "large_vector.hpp"

namespace converter::formats::datev_lodas {

bool same_value(std::string_view key, Bytes a, Bytes b) {
  if (equal_ignoring_ascii_case(key, "Ziel")) return equal_ignoring_ascii_case(a, b);
  return a == b;
}

namespace {

// The keys kept: kComparedSettings, then the two numbers.
std::string_view kept_key(std::size_t slot) {
  if (slot < kComparedSettings.size()) return kComparedSettings[slot];
  return slot == kComparedSettings.size() ? kBeraterNr : kMandantenNr;
}

struct Statement {
  Bytes key;
  Bytes value;
  std::size_t hash;  // of the key, ASCII case ignored
};

Bytes statement_value(Bytes raw) {
  const Bytes trimmed = trim_blanks(raw);
  return trimmed.empty() ? raw : trimmed;
}

}  // namespace

std::optional<std::size_t> Settings::slot_of(std::string_view key) {
  for (std::size_t slot = 0; slot < kKept; ++slot) {
    if (equal_ignoring_ascii_case(key, kept_key(slot))) return slot;
  }
  return std::nullopt;
}

// Every key is looked up once in an index of the first statements, so that
// an "[Allgemein]" of a million distinct keys costs what a million lines do:
// the statements are listed first, and each lookup asks for its slot of the
// index a few statements ahead. The index and the statements go when the
// settings are read; only the keys that matter are kept.
Settings Settings::read(const std::vector<Bytes>& contents) {
  LargeVector<Statement> statements;
  for (const Bytes content : contents) {
    for_each_line(content, [&](Bytes line) {
      const std::size_t equals = line.find('=');
      if (equals == Bytes::npos) return;
      const Bytes key = trim_blanks(line.substr(0, equals));
      statements.push_back(
          {key, statement_value(line.substr(equals + 1)), hash_bytes_ignoring_ascii_case(key)});
    });
  }
  Settings settings;
  FlatIndex index;  // key -> its first statement
  constexpr std::size_t kAhead = 8;
  const Statement* last = nullptr;  // the first statement of the key of the line before
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i + kAhead < statements.size()) index.prefetch(statements[i + kAhead].hash);
    const Statement& statement = statements[i];
    // A key stated again right away, as in a run of repeated lines, needs
    // no lookup.
    if (last == nullptr || last->key != statement.key) {
      const std::size_t at = index.find(statement.hash, [&](std::size_t position) {
        return equal_ignoring_ascii_case(statements[position].key, statement.key);
      });
      if (at == FlatIndex::npos) {
        index.add(statement.hash, i);
        last = &statement;
        if (const std::optional<std::size_t> slot = slot_of(statement.key)) {
          settings.values_[*slot] = statement.value;
        }
        continue;
      }
      last = &statements[at];
    }
    if (!settings.stated_twice_ && !same_value(last->key, last->value, statement.value)) {
      settings.stated_twice_ = last->key;
    }
  }
  return settings;
}

std::optional<Bytes> Settings::value(std::string_view key) const {
  const std::optional<std::size_t> slot = slot_of(key);
  return slot ? values_[*slot] : std::nullopt;
}

std::optional<char> Settings::field_separator() const {
  return datev_lodas::field_separator(value(kFeldtrennzeichen));
}

char Settings::comment_marker() const {
  return datev_lodas::comment_marker(value(kKommentarzeichen));
}

}  // namespace converter::formats::datev_lodas
