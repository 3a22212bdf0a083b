// The files of one advisor/client pair, and the table of all pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

  // The first description of the number whose identity is `identity` among
  // the group's files; nullopt when no file describes it.
  std::optional<Description> first_description(Bytes identity) const {
    return first_description(identity, files_.size());
  }

  // A file of the group that holds exactly `bytes`; nullptr when none does
  // (never one of no bytes).
  const ParsedFile* same_content(Bytes bytes) const;

  // A file of the group whose data records are those of `file`, section by
  // section (same_section) and in order, each compared as its line stands
  // without its line break; nullptr when none is (never for a file without
  // records).
  const ParsedFile* same_records(const ParsedFile& file) const;

 private:
  // The same among the first `files` files of the group.
  std::optional<Description> first_description(Bytes identity, std::size_t files) const;

  EntryHeader key_;
  std::vector<ParsedFile> files_;
  // Files filed by a cheap key, with the full hash of those that share
  // their key with another: files of one size, or of one count of records,
  // are few, so most files are never hashed at all.
  class KeyedFiles {
   public:
    // Files the file at `index` under `key`; hash_of(i) is the hash of the
    // file at i. Strongly exception-safe.
    template <typename HashOf>
    void add(std::size_t key, std::size_t index, HashOf hash_of);

    // The index of a file filed under `key` for which matches(i) holds,
    // hashes compared first where they are known; hash_new() is the hash of
    // the file looked for. nullopt when there is none.
    // Takes back the add of `index` under `key`.
    void remove(std::size_t key, std::size_t index) noexcept;

    template <typename HashNew, typename Matches>
    std::optional<std::size_t> find(std::size_t key, HashNew hash_new, Matches matches) const;

   private:
    std::unordered_multimap<std::size_t, std::size_t> by_key_;
    std::unordered_map<std::size_t, std::size_t> hashes_;  // file index -> hash
  };

  KeyedFiles by_size_;     // by the size of their bytes
  KeyedFiles by_records_;  // by the count of their records
};

template <typename Visit>
void Group::for_each_first_description(Visit visit) const {
  for (std::size_t f = 0; f < files_.size(); ++f) {
    const ParsedFile& file = files_[f];
    for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
      if (!file.first_of_its_number(i)) continue;
      const Satzbeschreibung& description = file.descriptions[i];
      if (f > 0 && first_description(file.number(description.line).identity(), f)) continue;
      visit(Description{&file, &description});
    }
  }
}

// The groups, iterated in the order their keys were first met, so that two
// runs over the same folder log and write alike.
class GroupTable {
 public:
  const Group* find(const EntryHeader& key) const;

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
};

}  // namespace converter::formats::datev_lodas
