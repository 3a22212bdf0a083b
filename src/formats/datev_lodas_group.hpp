// The files of one advisor/client pair, and the table of all pairs. A group
// keeps what later files are judged by and what its merged file needs, a
// few facts a file; the files' bytes are read again to be copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "arena.hpp"
#include "formats/datev_lodas_model.hpp"
#include "formats/datev_lodas_source.hpp"

namespace converter::formats::datev_lodas {

// A file of a group, as later files are judged by it and its merged file
// lists it.
struct GroupFile {
  std::string path;  // as the log shows it
  FileSource source;
  std::optional<std::string> extension;
  std::uint64_t digest = 0;          // xxh64 of its bytes
  std::uint64_t records_digest = 0;  // ParsedFile::records_digest
  std::size_t records = 0;
  bool byte_order_mark = false;
  Encoding encoding = Encoding::Ascii;
  LineBreak line_break = LineBreak::None;
  char comment_marker = kDefaultCommentMarker;
  FieldRules fields = {};
  std::vector<std::string> periods;  // its bookings' Abrechnungszeitraum values, each once
  bool removals = false;             // a record in "[Entfernen]"
};

// A record description the merged file keeps: the first of its number in the
// group, with the comment lines before it, held by the group.
struct HeldDescription {
  Bytes comments;
  Bytes line;
  Bytes identity;  // RecordNumber::identity
  std::uint64_t order = 0;
  bool is_number = false;
  std::uint32_t file = 0;  // the position of its file in the group
};

// The files of one advisor/client pair, in the order they were added.
class Group {
 public:
  explicit Group(GroupKey key) : key_(std::move(key)) {}

  const GroupKey& key() const { return key_; }
  const std::vector<GroupFile>& files() const { return files_; }

  // Adds `file`, read from `source`, at the end; the descriptions it keeps
  // go into `held`. Strongly exception-safe: when memory runs out, the
  // group is as it was (some bytes of `held` may stay used).
  void append(const ParsedFile& file, FileSource source, ByteArena& held);

  // The head of the group's first file as it was read (its settings, the
  // lines they stand in); the first file must have been added. Read from
  // the first file's settings when first asked for: a group of one file,
  // as many clients' are, never needs it. Not for two threads at once;
  // throws std::bad_alloc when memory runs out.
  const ParsedFile& first_head() const;
  // The name of the first file's first description section, as it writes
  // it; none when it has none.
  const std::optional<std::string>& descriptions_header() const { return descriptions_header_; }

  // Calls visit(description) with the first description of each record
  // number among the group's files, in the order they were first met.
  template <typename Visit>
  void for_each_first_description(Visit visit) const {
    for (const HeldDescription& description : firsts_) visit(description);
  }
  std::size_t first_description_count() const { return firsts_.size(); }

  // The first description of the number whose identity is `identity`
  // among the group's files; nullptr when no file describes it. Not for two
  // threads at once; throws std::bad_alloc when memory runs out (the first
  // look after the first file indexes its descriptions).
  const HeldDescription* first_description(Bytes identity) const;

  // The positions of the files whose bytes, or whose records, have this
  // digest: candidates to be compared with a file, in group order.
  std::vector<std::size_t> with_digest(std::uint64_t digest) const;
  std::vector<std::size_t> with_records_digest(std::uint64_t digest) const;

  // The group's first file whose bookings have an Abrechnungszeitraum: its
  // first one is the group's. nullptr when none has.
  const GroupFile* period_file() const { return file_or_null(period_file_); }
  // The group's first file with records in "[Entfernen]"; nullptr when none has.
  const GroupFile* removals_file() const { return file_or_null(removals_file_); }
  // The group's first file that is not ASCII: its encoding is the group's.
  const GroupFile* encoding_file() const { return file_or_null(encoding_file_); }
  // The group's first file with a line break: its kind is the group's.
  const GroupFile* line_break_file() const { return file_or_null(line_break_file_); }

  // The kind of line break of the group (CR LF when no file has one).
  LineBreak line_break() const {
    return line_break_file_ ? files_[*line_break_file_].line_break : LineBreak::CrLf;
  }

 private:
  const GroupFile* file_or_null(std::optional<std::size_t> at) const {
    return at ? &files_[*at] : nullptr;
  }

  // The steps of append. The descriptions of `file` (at `position`) whose
  // numbers are new to the group, kept in `held`.
  std::vector<HeldDescription> new_descriptions(const ParsedFile& file, std::uint32_t position,
                                                ByteArena& held) const;
  // Files `file` (at `position`) by its digests; strongly exception-safe.
  void index_digests(const ParsedFile& file, std::size_t position);
  // Indexes `firsts`, whose numbers the index does not hold, at the
  // positions keep_descriptions gives them; strongly exception-safe.
  // unindex_descriptions takes them out again.
  void index_descriptions(const std::vector<HeldDescription>& firsts);
  // Indexes the first file's descriptions, unless they are; strongly
  // exception-safe.
  void index_first_file() const;
  void unindex_descriptions(const std::vector<HeldDescription>& firsts);
  // Keeps `firsts` as the first descriptions of their numbers; cannot fail
  // once the capacity for them is made (firsts_ unless empty).
  void keep_descriptions(std::vector<HeldDescription> firsts);
  // Notes `file` (at `position`) as the group's first file of each kind it
  // is the first of: with a period, removals, an encoding, a line break.
  void note_first_of_each_kind(const ParsedFile& file, std::size_t position);

  GroupKey key_;
  std::vector<GroupFile> files_;
  // The first file's bytes up to the end of its last "[Allgemein]"
  // section, and its head read from them once asked for.
  std::unique_ptr<std::string> first_bytes_;
  mutable std::unique_ptr<ParsedFile> first_head_;
  std::optional<std::string> descriptions_header_;
  std::vector<HeldDescription> firsts_;
  // Identity -> its position in firsts_; the first file's descriptions are
  // indexed when a second file asks for them: a group of one file, as many
  // clients' are, never needs the index.
  mutable std::unordered_map<Bytes, std::size_t> firsts_index_;
  mutable bool indexed_ = true;
  // The files by digest of their bytes and by digest of their records.
  std::unordered_multimap<std::uint64_t, std::size_t> by_digest_;
  std::unordered_multimap<std::uint64_t, std::size_t> by_records_;
  std::optional<std::size_t> period_file_;
  std::optional<std::size_t> removals_file_;
  std::optional<std::size_t> encoding_file_;
  std::optional<std::size_t> line_break_file_;
};

// Whether the data records of the whole files `a` and `b` (their heads read)
// are the same, section by section (same_section) and in order, each
// compared as its line stands without its line break.
bool equal_records(const ParsedFile& a, const ParsedFile& b);

// The groups, iterated in the order their keys were first met, so that two
// runs over the same folder log and write alike.
class GroupTable {
 public:
  const Group* find(const GroupKey& key) const;
  Group* find(const GroupKey& key);

  // The first file filed under numbers of the values of `key` but spelled
  // otherwise (leading zeros: "00042" and "42"), with the key it was filed
  // under; nullopt when there is none.
  struct Spelled {
    const GroupKey* key;
    const GroupFile* file;
  };
  std::optional<Spelled> spelled_otherwise(const GroupKey& key) const;

  // Adds `file`, read from `source`, at the end of the group of `key`,
  // which is created at the end when new. Strongly exception-safe: when
  // memory runs out (std::bad_alloc, std::length_error), the table is as it
  // was, without an empty group.
  void append(const GroupKey& key, const ParsedFile& file, FileSource source);
  // The same for a file whose bytes are held in memory to be read again, as
  // files given as bytes are.
  void append(const GroupKey& key, const ParsedFile& file) {
    append(key, file, FileSource::in_memory(std::string(file.bytes)));
  }

  std::size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  std::deque<Group>::const_iterator begin() const { return groups_.begin(); }
  std::deque<Group>::const_iterator end() const { return groups_.end(); }

 private:
  // A group stays where it is while others are added: a merged file may be
  // written from it while the reading goes on (WriteAhead).
  std::deque<Group> groups_;
  ByteArena held_;  // the bytes of the descriptions the groups keep
  std::unordered_map<GroupKey, std::size_t, GroupKeyHash> index_;
  // The group of each key by the values of its numbers (leading zeros
  // aside): the first group whose numbers have them.
  std::unordered_map<GroupKey, std::size_t, GroupKeyHash> by_value_;
};

}  // namespace converter::formats::datev_lodas
