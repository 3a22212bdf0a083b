#include "formats/datev_lodas_refusals.hpp"

#include <string>
#include <unordered_set>

#include "formats/datev_lodas_names.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

FormatError refused(std::string text) { return FormatError::invalid_line(std::move(text)); }

std::string shown(Bytes text) { return utf8::to_valid_lossy(text); }

std::string satzbeschreibung(Bytes number, std::string_view what) {
  return "Satzbeschreibung " + shown(number) + " " + std::string(what);
}

bool is_merged_file(const ParsedFile& file) {
  for (std::size_t i = 0; i < file.sections.size(); ++i) {
    if (file.role(i) != SectionRole::Allgemein) continue;
    bool found = false;
    for_each_line(file.sections[i].content, [&](Bytes line) {
      found = is_merged_mark(line, file.comment_marker);
      return !found;
    });
    if (found) return true;
  }
  return false;
}

std::optional<std::string> stated_number(const ParsedFile& file, std::string_view key) {
  const std::optional<Bytes> stated = file.settings.value(key);
  if (!stated || !is_digits(*stated)) return std::nullopt;
  return std::string(*stated);
}

// The first key of kComparedSettings on which `file` and the group's first
// file disagree, where it matters.
std::optional<std::string_view> differing_setting(const ParsedFile& file,
                                                  const ParsedFile& first) {
  for (const std::string_view key : kComparedSettings) {
    const std::optional<Bytes> mine = file.settings.value(key);
    const std::optional<Bytes> theirs = first.settings.value(key);
    const bool same = mine && theirs ? same_value(key, *mine, *theirs) : mine == theirs;
    if (same) continue;
    if (key != kStammdatenGueltigAb) return key;
    bool master_data = false;
    for_each_data_record(file, [&](const DatevSection& section, Bytes) {
      master_data = same_section(section.name, kStammdaten);
      return !master_data;
    });
    if (master_data) return key;
  }
  return std::nullopt;
}

// The first number the file describes (its first description of it) with
// another layout than the group's first description, among those its data
// records use: as the file's description writes it.
std::optional<Bytes> differing_description(const ParsedFile& file, const Group& group) {
  std::vector<std::size_t> suspects;  // descriptions of the file, in file order
  std::unordered_set<Bytes> wanted;   // their identities, each once
  for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
    const Bytes line = file.descriptions[i].line;
    const Bytes identity = file.number(line).identity();
    const std::optional<Group::Description> held = group.first_description(identity);
    if (held &&
        description_layout(held->description->line, held->file->separator) !=
            description_layout(line, file.separator) &&
        wanted.insert(identity).second) {
      suspects.push_back(i);
    }
  }
  if (suspects.empty()) return std::nullopt;
  // One pass over the records, and only when a description is in question:
  // a file of millions of records costs a lookup per record only then.
  std::unordered_set<Bytes> used;
  for_each_data_record(file, [&](const DatevSection&, Bytes line) {
    const Bytes identity = file.number(line).identity();
    if (wanted.count(identity) != 0) used.insert(identity);
    return used.size() < wanted.size();
  });
  for (const std::size_t i : suspects) {
    const RecordNumber number = file.number(file.descriptions[i].line);
    if (used.count(number.identity()) != 0) return number.text();
  }
  return std::nullopt;
}

}  // namespace

Expected<EntryHeader, FormatError> group_key(const ParsedFile& file) {
  if (is_merged_file(file)) {
    return unexpected(refused("a merged file written by this tool, so it is never read again"));
  }
  std::optional<std::string> advisor = stated_number(file, kBeraterNr);
  if (!advisor) return unexpected(FormatError::plain(FormatError::Kind::BeraternummerNotFound));
  std::optional<std::string> client = stated_number(file, kMandantenNr);
  if (!client) return unexpected(FormatError::plain(FormatError::Kind::MandantennummerNotFound));
  return EntryHeader{std::move(*advisor), std::move(*client)};
}

std::optional<FormatError> find_refusal(const ParsedFile& file, const Group* group) {
  if (const std::optional<Bytes> key = file.settings.stated_twice()) {
    return refused(shown(*key) + " is stated twice with different values");
  }
  if (group != nullptr) {
    if (const ParsedFile* same = group->same_content(file.bytes)) {
      return refused("same content as " + same->path + ", an earlier file of the same group");
    }
    if (const ParsedFile* same = group->same_records(file)) {
      return refused("same records as " + same->path + ", an earlier file of the same group");
    }
  }
  if (file.described_twice) {
    return refused(satzbeschreibung(*file.described_twice, "is described twice in the file"));
  }
  if (!file.settings.field_separator()) {
    return refused(std::string(kFeldtrennzeichen) + " is not one character");
  }
  if (group != nullptr && (!file.descriptions.empty() || file.records != 0)) {
    const ParsedFile& first = group->files().front();
    if (file.byte_order_mark != first.byte_order_mark) {
      return refused("Byte-order mark differs from the first file of the same group");
    }
    if (const std::optional<std::string_view> key = differing_setting(file, first)) {
      return refused(std::string(*key) + " differs from the first file of the same group");
    }
  }
  if (file.undescribed) {
    return refused(satzbeschreibung(*file.undescribed, "not found in the file"));
  }
  if (group != nullptr) {
    if (const std::optional<Bytes> number = differing_description(file, *group)) {
      return refused(satzbeschreibung(*number, "differs from an earlier file of the same group"));
    }
  }
  return std::nullopt;
}

}  // namespace converter::formats::datev_lodas
