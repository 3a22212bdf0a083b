#include "formats/datev_lodas_settings.hpp"

#include <array>

namespace converter::formats::datev_lodas {

bool same_value(std::string_view key, Bytes a, Bytes b) {
  if (equal_ignoring_ascii_case(key, "Ziel")) return equal_ignoring_ascii_case(a, b);
  return a == b;
}

namespace {

Bytes statement_value(Bytes raw) {
  const Bytes trimmed = trim_blanks(raw);
  return trimmed.empty() ? raw : trimmed;
}

// A line as a statement, when it is one.
std::optional<Statement> statement_of(Bytes line) {
  const std::size_t equals = line.find('=');
  if (equals == Bytes::npos) return std::nullopt;
  return Statement{trim_blanks(line.substr(0, equals)), statement_value(line.substr(equals + 1)),
                   line};
}

}  // namespace

Settings Settings::read(const std::vector<Bytes>& contents) {
  // The comment character first: a comment line is no statement, and which
  // lines are comments the settings themselves say.
  char marker = kDefaultCommentMarker;
  bool marker_found = false;
  for (const Bytes content : contents) {
    for_each_line(content, [&](Bytes line) {
      // Most lines state other keys: told by their start, not taken apart.
      const Bytes start = trim_blanks(line);
      if (start.size() <= kKommentarzeichen.size() ||
          !equal_ignoring_ascii_case(start.substr(0, kKommentarzeichen.size()),
                                     kKommentarzeichen)) {
        return true;
      }
      const std::optional<Statement> statement = statement_of(line);
      if (statement && equal_ignoring_ascii_case(statement->key, kKommentarzeichen)) {
        marker = datev_lodas::comment_marker(statement->value);
        marker_found = true;
      }
      return !marker_found;
    });
    if (marker_found) break;
  }

  Settings settings;
  // A run of lines of one key, as written, is looked up once: a file of a
  // million lines of one key costs no lookups.
  std::size_t run = FlatIndex::npos;  // the statement of the key of the line before
  const auto take = [&](const Statement& statement, std::size_t hash, bool same_key) {
    if (run == FlatIndex::npos || !same_key) {
      run = settings.index_.find(hash, [&](std::size_t position) {
        return equal_ignoring_ascii_case(settings.statements_[position].key, statement.key);
      });
      if (run == FlatIndex::npos) {
        run = settings.statements_.size();
        settings.statements_.push_back(statement);
        settings.index_.add(hash, run);
      }
    }
    const Statement& held = settings.statements_[run];
    if (!settings.stated_twice_ && !same_value(held.key, held.value, statement.value)) {
      settings.stated_twice_ = run;
    }
  };
  // The statements of the next lines, each with the hash of its key, whose
  // slot of the index is asked for ahead of its lookup: a file of a million
  // distinct keys waits for memory at each lookup otherwise (bench/, the
  // distinct-keys file of 52 MiB: 0.19 s against 0.29 s).
  struct Ahead {
    Statement statement;
    std::size_t hash;
    bool same_key;  // as the line before, as written
  };
  constexpr std::size_t kAhead = 8;
  std::array<Ahead, kAhead> ahead{};
  std::size_t taken = 0;  // statements taken, of those read ahead
  std::size_t read = 0;   // statements read ahead
  for (const Bytes content : contents) {
    for_each_line(content, [&](Bytes line) {
      if (line.front() == marker) return;
      const std::optional<Statement> statement = statement_of(line);
      if (!statement) return;
      if (read - taken == kAhead) {
        const Ahead& oldest = ahead[taken++ % kAhead];
        take(oldest.statement, oldest.hash, oldest.same_key);
      }
      // A line of the key of the line before is not looked up: its hash is
      // that line's.
      const Ahead* before = read > 0 ? &ahead[(read - 1) % kAhead] : nullptr;
      const bool same_key = before != nullptr && before->statement.key == statement->key;
      const std::size_t hash =
          same_key ? before->hash : hash_bytes_ignoring_ascii_case(statement->key);
      if (!same_key) settings.index_.prefetch(hash);
      ahead[read++ % kAhead] = {*statement, hash, same_key};
    });
  }
  while (taken < read) {
    const Ahead& oldest = ahead[taken++ % kAhead];
    take(oldest.statement, oldest.hash, oldest.same_key);
  }
  return settings;
}

const Statement* Settings::find(Bytes key) const {
  const std::size_t at =
      index_.find(hash_bytes_ignoring_ascii_case(key), [&](std::size_t position) {
        return equal_ignoring_ascii_case(statements_[position].key, key);
      });
  return at == FlatIndex::npos ? nullptr : &statements_[at];
}

std::optional<Bytes> Settings::value(Bytes key) const {
  const Statement* statement = find(key);
  return statement ? std::optional<Bytes>(statement->value) : std::nullopt;
}

std::optional<char> Settings::field_separator() const {
  return datev_lodas::field_separator(value(kFeldtrennzeichen));
}

char Settings::comment_marker() const {
  return datev_lodas::comment_marker(value(kKommentarzeichen));
}

FieldRules Settings::field_rules() const {
  return {field_separator().value_or(kDefaultFieldSeparator),
          string_delimiter(value(kStringbegrenzer))};
}

}  // namespace converter::formats::datev_lodas
