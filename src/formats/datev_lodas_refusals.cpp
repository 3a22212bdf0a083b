#include "formats/datev_lodas_refusals.hpp"

#include <algorithm>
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
  for (const DatevSection& section : file.sections) {
    if (section_role(section.name) != SectionRole::Allgemein) continue;
    bool found = false;
    for_each_line(section.content, [&](Bytes line) {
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

// The descriptions of one file by the identity of their numbers: the first
// of each, and the first number the file describes twice with different
// layouts.
class FileDescriptions {
 public:
  explicit FileDescriptions(const ParsedFile& file) : file_(file) {
    index_.reserve(file.descriptions.size());
    for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
      const Bytes line = file.descriptions[i].line;
      const Bytes identity = file.number(line).identity();
      const std::size_t hash = hash_bytes(identity);
      const std::size_t first = find(hash, identity);
      if (first == FlatIndex::npos) {
        index_.add(hash, i);
      } else if (!described_twice_ &&
                 description_layout(file.descriptions[first].line, file.separator) !=
                     description_layout(line, file.separator)) {
        described_twice_ = file.number(file.descriptions[first].line).text();
      }
    }
  }

  // The first number described twice with different layouts, as its first
  // description writes it.
  std::optional<Bytes> described_twice() const { return described_twice_; }

  bool describes(Bytes identity) const {
    return find(hash_bytes(identity), identity) != FlatIndex::npos;
  }

  // Whether the description at `i` is the first of its number in the file.
  bool is_first(std::size_t i) const {
    const Bytes identity = file_.number(file_.descriptions[i].line).identity();
    return find(hash_bytes(identity), identity) == i;
  }

 private:
  std::size_t find(std::size_t hash, Bytes identity) const {
    return index_.find(hash, [&](std::size_t position) {
      return file_.number(file_.descriptions[position].line).identity() == identity;
    });
  }

  const ParsedFile& file_;
  FlatIndex index_;
  std::optional<Bytes> described_twice_;
};

// The first record of the file's "[Stammdaten]" and "[Bewegungsdaten]" whose
// number the file does not describe: its number as the record writes it.
std::optional<Bytes> undescribed_number(const ParsedFile& file,
                                        const FileDescriptions& descriptions) {
  std::optional<Bytes> found;
  Bytes last_field;  // records in a row mostly share their number: looked up once
  bool last_known = false;
  const DatevSection* last_section = nullptr;
  bool described = false;
  for_each_data_record(file, [&](const DatevSection& section, Bytes line) {
    if (&section != last_section) {
      last_section = &section;
      described = is_described_section(section.name);
    }
    if (!described) return true;
    const Bytes field = line.substr(0, line.find(file.separator));
    if (last_known && field == last_field) return true;
    const RecordNumber number(field);
    if (!descriptions.describes(number.identity())) {
      found = number.text();
      return false;
    }
    last_field = field;
    last_known = true;
    return true;
  });
  return found;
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
std::optional<Bytes> differing_description(const ParsedFile& file,
                                           const FileDescriptions& descriptions,
                                           const Group& group) {
  std::vector<std::size_t> suspects;  // descriptions of the file, in file order
  std::unordered_set<Bytes> wanted;   // their identities
  for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
    if (!descriptions.is_first(i)) continue;
    const Bytes line = file.descriptions[i].line;
    const Bytes identity = file.number(line).identity();
    const std::optional<Group::Description> held = group.first_description(identity);
    if (held && description_layout(held->description->line, held->file->separator) !=
                    description_layout(line, file.separator)) {
      suspects.push_back(i);
      wanted.insert(identity);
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
  const FileDescriptions descriptions(file);
  if (const std::optional<Bytes> twice = descriptions.described_twice()) {
    return refused(satzbeschreibung(*twice, "is described twice in the file"));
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
  if (const std::optional<Bytes> number = undescribed_number(file, descriptions)) {
    return refused(satzbeschreibung(*number, "not found in the file"));
  }
  if (group != nullptr) {
    if (const std::optional<Bytes> number = differing_description(file, descriptions, *group)) {
      return refused(satzbeschreibung(*number, "differs from an earlier file of the same group"));
    }
  }
  return std::nullopt;
}

}  // namespace converter::formats::datev_lodas
