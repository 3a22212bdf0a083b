// The files of one advisor/client pair, and the table of all pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "flat_index.hpp"
#include "formats/datev_lodas_model.hpp"

namespace converter::formats::datev_lodas {

// The files of one advisor/client pair, in the order they were added, and
// what the merge and the refusals need to know of them.
class Group {
 public:
  explicit Group(EntryHeader key) : key_(std::move(key)) {}

  const EntryHeader& key() const { return key_; }
  const std::vector<ParsedFile>& files() const { return files_; }

  // Adds `file` at the end. Strongly exception-safe: when memory runs out,
  // the group is as it was.
  void append(ParsedFile file);

  // A record description and the file it is of.
  struct Description {
    const ParsedFile* file;
    const Satzbeschreibung* description;
  };

  // Calls visit(description) with the first description of each record
  // number (by identity) among the group's files, in the order they are
  // first met: the descriptions the merged file keeps.
  template <typename Visit>
  void for_each_first_description(Visit visit) const;

  // How many descriptions for_each_first_description visits.
  std::size_t first_description_count() const;

  // The first description of the number whose identity is `identity` among
  // the group's files; nullopt when no file describes it.
  std::optional<Description> first_description(Bytes identity) const;

  // A file of the group that holds exactly the bytes of `file`; nullptr when
  // none does (never one of no bytes).
  const ParsedFile* same_content(const ParsedFile& file) const;

  // A file of the group whose data records are those of `file`, section by
  // section (same_section) and in order, each compared as its line stands
  // without its line break; nullptr when none is (never for a file without
  // records).
  const ParsedFile* same_records(const ParsedFile& file) const;

  // The group's first file whose bookings have an Abrechnungszeitraum: its
  // first one is the group's. nullptr when none has.
  const ParsedFile* period_file() const { return file_or_null(period_file_); }
  // The group's first file with records in "[Entfernen]"; nullptr when none has.
  const ParsedFile* removals_file() const { return file_or_null(removals_file_); }
  // The group's first file that is not ASCII: its encoding is the group's.
  const ParsedFile* encoding_file() const { return file_or_null(encoding_file_); }
  // The group's first file with a line break: its kind is the group's.
  const ParsedFile* line_break_file() const { return file_or_null(line_break_file_); }

  // The kind of line break of the group (CR LF when no file has one).
  LineBreak line_break() const {
    return line_break_file_ ? files_[*line_break_file_].line_breaks.kind : LineBreak::CrLf;
  }

 private:
  const ParsedFile* file_or_null(std::optional<std::size_t> at) const {
    return at ? &files_[*at] : nullptr;
  }

  EntryHeader key_;
  std::vector<ParsedFile> files_;
  // The files by digest of their bytes and by digest of their records.
  std::unordered_multimap<std::uint64_t, std::size_t> by_digest_;
  std::unordered_multimap<std::uint64_t, std::size_t> by_records_;
  // The first description of each number: file position, description position.
  struct First {
    std::uint32_t file;
    std::uint32_t description;
  };
  Description first_description_at(std::size_t i) const;

  // Those of the files after the first (the first file's own index holds
  // its own).
  std::vector<First> firsts_;
  FlatIndex firsts_index_;  // identity -> its position in firsts_
  std::optional<std::size_t> period_file_;
  std::optional<std::size_t> removals_file_;
  std::optional<std::size_t> encoding_file_;
  std::optional<std::size_t> line_break_file_;
};

template <typename Visit>
void Group::for_each_first_description(Visit visit) const {
  if (files_.empty()) return;
  const ParsedFile& first = files_.front();
  for (std::size_t i = 0; i < first.descriptions.size(); ++i) {
    if (first.first_of_its_number(i)) visit(Description{&first, &first.descriptions[i]});
  }
  for (std::size_t i = 0; i < firsts_.size(); ++i) visit(first_description_at(i));
}

inline std::size_t Group::first_description_count() const {
  return files_.empty() ? 0 : files_.front().description_index.size() + firsts_.size();
}

// The groups, iterated in the order their keys were first met, so that two
// runs over the same folder log and write alike.
class GroupTable {
 public:
  const Group* find(const EntryHeader& key) const;
  Group* find(const EntryHeader& key);

  // The first file filed under numbers of the values of `key` but spelled
  // otherwise (leading zeros: "00042" and "42"), with the key it was filed
  // under; nullopt when there is none.
  struct Spelled {
    const EntryHeader* key;
    const ParsedFile* file;
  };
  std::optional<Spelled> spelled_otherwise(const EntryHeader& key) const;

  // Adds `file` at the end of the group of `key`, which is created at the end
  // when new. Strongly exception-safe: when memory runs out (std::bad_alloc,
  // std::length_error), the table is as it was, without an empty group.
  void append(const EntryHeader& key, ParsedFile file);

  std::size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  std::vector<Group>::const_iterator begin() const { return groups_.begin(); }
  std::vector<Group>::const_iterator end() const { return groups_.end(); }

 private:
  std::vector<Group> groups_;
  std::unordered_map<EntryHeader, std::size_t, EntryHeaderHash> index_;
  // The group of each key by the values of its numbers (leading zeros
  // aside): the first group whose numbers have them.
  std::unordered_map<EntryHeader, std::size_t, EntryHeaderHash> by_value_;
};

}  // namespace converter::formats::datev_lodas
