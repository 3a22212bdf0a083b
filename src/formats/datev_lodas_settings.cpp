#include "formats/datev_lodas_settings.hpp"

#include <algorithm>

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

// The comment character of settings whose "[Allgemein]" sections hold
// `contents`: the one the first statement of Kommentarzeichen names. A
// comment line is no statement, and which lines are comments the settings
// themselves say: so it is read first.
char stated_comment_marker(const std::vector<Bytes>& contents) {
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
  return marker;
}

}  // namespace

Settings Settings::read(const std::vector<Bytes>& contents) {
  const char marker = stated_comment_marker(contents);
  Settings settings;
  // Room for a statement on each line, so that neither the list nor the
  // index is made again as it grows (the list's room that is not used is
  // never touched).
  std::size_t lines = 0;
  for (const Bytes content : contents) {
    lines += static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;
  }
  settings.statements_.reserve(lines);
  settings.index_.reserve(lines);
  for (const Bytes content : contents) {
    for_each_line(content, [&](Bytes line) {
      if (line.front() == marker) return;
      if (const std::optional<Statement> statement = statement_of(line)) {
        settings.compare(settings.take(*statement), *statement);
      }
    });
  }
  return settings;
}

std::size_t Settings::take(const Statement& statement) {
  const auto [found, first] = index_.try_emplace(statement.key, statements_.size());
  if (first) {
    try {
      statements_.push_back(statement);
    } catch (...) {
      index_.erase(found);
      throw;
    }
  }
  return found->second;
}

void Settings::compare(std::size_t held_at, const Statement& statement) {
  const Statement& held = statements_[held_at];
  if (!stated_twice_ && !same_value(held.key, held.value, statement.value)) {
    stated_twice_ = held_at;
  }
}

const Statement* Settings::find(Bytes key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &statements_[found->second];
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
