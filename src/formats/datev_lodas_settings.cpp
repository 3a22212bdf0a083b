#include "formats/datev_lodas_settings.hpp"

#include <array>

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
  bool varies;       // a later line of its run states another value
};

Bytes statement_value(Bytes raw) {
  const Bytes trimmed = trim_blanks(raw);
  return trimmed.empty() ? raw : trimmed;
}

}  // namespace

std::optional<std::size_t> Settings::slot_of(std::string_view key, std::size_t hash) {
  // Compared by their hashes first: most keys of a file are none of these.
  static const std::array<std::size_t, kKept> kept_hashes = [] {
    std::array<std::size_t, kKept> hashes{};
    for (std::size_t slot = 0; slot < kKept; ++slot) {
      hashes[slot] = hash_bytes_ignoring_ascii_case(kept_key(slot));
    }
    return hashes;
  }();
  for (std::size_t slot = 0; slot < kKept; ++slot) {
    if (kept_hashes[slot] == hash && equal_ignoring_ascii_case(key, kept_key(slot))) return slot;
  }
  return std::nullopt;
}

// Every key is looked up once in an index of the first statements, so that
// an "[Allgemein]" of a million distinct keys costs what a million lines do:
// the statements are listed first, and each lookup asks for its slot of the
// index a few statements ahead. The index and the statements go when the
// settings are read; only the keys that matter are kept.
Settings Settings::read(const std::vector<Bytes>& contents) {
  // A run of lines of one key, as written, is one statement here: its first,
  // and whether a later one in the run states another value.
  LargeVector<Statement> statements;
  for (const Bytes content : contents) {
    for_each_line(content, [&](Bytes line) {
      const std::size_t equals = line.find('=');
      if (equals == Bytes::npos) return;
      const Bytes key = trim_blanks(line.substr(0, equals));
      const Bytes value = statement_value(line.substr(equals + 1));
      if (!statements.empty() && statements.back().key == key) {
        Statement& run = statements.back();
        run.varies = run.varies || !same_value(key, run.value, value);
        return;
      }
      statements.push_back({key, value, hash_bytes_ignoring_ascii_case(key), false});
    });
  }
  Settings settings;
  FlatIndex index;  // key -> its first statement
  index.reserve(statements.size());
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i + kAhead < statements.size()) index.prefetch(statements[i + kAhead].hash);
    const Statement& statement = statements[i];
    const std::size_t at = index.find(statement.hash, [&](std::size_t position) {
      return equal_ignoring_ascii_case(statements[position].key, statement.key);
    });
    const Statement* first = &statement;  // the key's first statement
    if (at == FlatIndex::npos) {
      index.add(statement.hash, i);
      if (const std::optional<std::size_t> slot = slot_of(statement.key, statement.hash)) {
        settings.values_[*slot] = statement.value;
      }
    } else {
      first = &statements[at];
    }
    // The run's first line differs from the key's first statement, or else
    // a later line of the run differs from both.
    const bool differs =
        statement.varies ||
        (first != &statement && !same_value(first->key, first->value, statement.value));
    if (!settings.stated_twice_ && differs) settings.stated_twice_ = first->key;
  }
  return settings;
}

std::optional<Bytes> Settings::value(std::string_view key) const {
  const std::optional<std::size_t> slot = slot_of(key, hash_bytes_ignoring_ascii_case(key));
  return slot ? values_[*slot] : std::nullopt;
}

std::optional<char> Settings::field_separator() const {
  return datev_lodas::field_separator(value(kFeldtrennzeichen));
}

char Settings::comment_marker() const {
  return datev_lodas::comment_marker(value(kKommentarzeichen));
}

}  // namespace converter::formats::datev_lodas
