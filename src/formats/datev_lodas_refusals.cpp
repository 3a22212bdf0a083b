#include "formats/datev_lodas_refusals.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

FormatError refused(std::string text) { return FormatError::invalid_line(std::move(text)); }

std::string shown(Bytes text) { return utf8::to_valid_lossy(text); }

// A record number that a refusal may name: its identity, and the number as
// the file's first description of it writes it.
struct Suspect {
  Bytes identity;
  Bytes number;
};

// The numbers whose descriptions would be misread: described twice by the
// file itself with different layouts, or described otherwise than the group
// describes them first. Each only matters when the file's data use it.
struct Suspects {
  std::vector<Suspect> described_twice;  // in the order of the differing second description
  std::vector<Suspect> differing;        // in the order the file describes them
};

Suspects find_suspects(const ParsedFile& file, const Group* group) {
  Suspects suspects;
  std::unordered_map<Bytes, const Satzbeschreibung*> first_of;  // identity -> description
  std::unordered_set<Bytes> listed_twice;
  const char separator = file.separator;
  for (const DatevSection& section : file.sections) {
    for (const Satzbeschreibung& record : section.records) {
      const Bytes number = record_number(record.line, separator);
      const Bytes identity = number_identity(number);
      const Bytes layout = description_layout(record.line, separator);
      const auto [first, fresh] = first_of.try_emplace(identity, &record);
      if (fresh) {
        if (group == nullptr) continue;
        const std::optional<Bytes> held = group->first_layout(identity);
        if (held && *held != layout) suspects.differing.push_back({identity, number});
      } else if (description_layout(first->second->line, separator) != layout &&
                 listed_twice.insert(identity).second) {
        suspects.described_twice.push_back(
            {identity, record_number(first->second->line, separator)});
      }
    }
  }
  return suspects;
}

// Which of the `suspects` the data records of `file` use, by identity. One
// pass over the records, and none when there is nothing to look for: a file
// of millions of records costs a lookup per record only when a description
// is in question.
std::unordered_set<Bytes> numbers_in_use(const ParsedFile& file, const Suspects& suspects) {
  std::unordered_set<Bytes> wanted;
  for (const Suspect& s : suspects.described_twice) wanted.insert(s.identity);
  for (const Suspect& s : suspects.differing) wanted.insert(s.identity);
  std::unordered_set<Bytes> used;
  if (wanted.empty()) return used;
  for_each_data_record(file, [&](Bytes line) {
    const Bytes identity = number_identity(record_number(line, file.separator));
    if (wanted.count(identity) != 0) used.insert(identity);
    return used.size() < wanted.size();
  });
  return used;
}

const Suspect* first_used(const std::vector<Suspect>& suspects,
                          const std::unordered_set<Bytes>& used) {
  const auto found = std::find_if(suspects.begin(), suspects.end(),
                                  [&](const Suspect& s) { return used.count(s.identity) != 0; });
  return found == suspects.end() ? nullptr : &*found;
}

bool has_descriptions(const ParsedFile& file) {
  return std::any_of(file.sections.begin(), file.sections.end(),
                     [](const DatevSection& s) { return !s.records.empty(); });
}

// The first key of kComparedSettings on which `file` and the group's first
// file disagree, where it matters.
std::optional<std::string_view> differing_setting(const ParsedFile& file, const Settings& settings,
                                                  const Group& group) {
  for (const std::string_view key : kComparedSettings) {
    const std::optional<Bytes> mine = settings.value(key);
    const std::optional<Bytes> first = group.first_settings().value(key);
    const bool same = mine && first ? same_value(key, *mine, *first) : mine == first;
    if (same) continue;
    if (key != kStammdatenGueltigAb || has_data_record(file, kStammdaten)) return key;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FormatError> find_refusal(const ParsedFile& file, const Settings& settings,
                                        Group* group) {
  const bool has_allgemein =
      std::any_of(file.sections.begin(), file.sections.end(), [](const DatevSection& s) {
        return s.kind == DatevSection::Kind::Raw && section_role(s.name) == SectionRole::Allgemein;
      });
  if (!has_allgemein) return FormatError::section_not_found(std::string(kAllgemein));
  if (const std::optional<Bytes> key = settings.stated_twice()) {
    return refused(shown(*key) + " is stated twice with different values");
  }
  if (group != nullptr) {
    if (const ParsedFile* same = group->same_content(file.bytes)) {
      return refused("same content as " + same->path + ", an earlier file of the same group");
    }
  }

  const Suspects suspects = find_suspects(file, group);
  const std::unordered_set<Bytes> used = numbers_in_use(file, suspects);
  if (const Suspect* twice = first_used(suspects.described_twice, used)) {
    return refused("Satzbeschreibung " + shown(twice->number) + " is described twice in the file");
  }
  if (group == nullptr) return std::nullopt;
  if (has_descriptions(file) || has_data_record(file)) {
    if (const std::optional<std::string_view> key = differing_setting(file, settings, *group)) {
      return refused(std::string(*key) + " differs from the first file of the same group");
    }
  }
  if (const Suspect* differing = first_used(suspects.differing, used)) {
    return refused("Satzbeschreibung " + shown(differing->number) +
                   " differs from an earlier file of the same group");
  }
  return std::nullopt;
}

}  // namespace converter::formats::datev_lodas
