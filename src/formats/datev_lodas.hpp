// The DATEV LODAS converter: the model of a parsed LODAS file, the parser,
// and the writer of the merged files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arena.hpp"
#include "file_system.hpp"
#include "formats/datev_lodas_model.hpp"
#include "formats/datev_lodas_rules.hpp"
#include "formats/framework.hpp"
#include "formats/run_report.hpp"
#include "platform/files.hpp"

namespace converter::formats::datev_lodas {

inline constexpr std::string_view kLogTarget = "converter::formats::datev_lodas";

// The files of one advisor/client pair, in the order they were added, and
// what the merge needs to know of them.
class Group {
 public:
  explicit Group(EntryHeader key) : key_(std::move(key)) {}

  const EntryHeader& key() const { return key_; }
  const std::vector<ParsedFile>& files() const { return files_; }

  // Adds `file` at the end. Strongly exception-safe: when memory runs out,
  // the group is as it was.
  void append(ParsedFile file);

  // The layout (description_layout) of the first description of the number
  // whose identity (number_identity) is `identity` among the group's files:
  // the one the merged file keeps. None when no file describes it.
  std::optional<Bytes> first_layout(Bytes identity) const;

  // The settings of the group's first file: the merged file carries its
  // "[Allgemein]".
  const Settings& first_settings() const { return first_settings_; }

  // A file of the group that holds exactly `bytes`, if any (never one read
  // without its bytes). Remembers the hashes it computes.
  const ParsedFile* same_content(Bytes bytes);

 private:
  EntryHeader key_;
  std::vector<ParsedFile> files_;
  std::unordered_map<Bytes, Bytes> first_layouts_;  // number identity -> layout
  Settings first_settings_;
  // The files by the size of their bytes, and their hashes once computed:
  // files of equal size are few, so most files are never hashed at all.
  std::unordered_multimap<std::size_t, std::size_t> files_by_size_;
  std::vector<std::optional<std::size_t>> content_hashes_;
};

// The groups, iterated in the order their keys were first met, so that two
// runs over the same folder log and write alike.
class GroupTable {
 public:
  Group* find(const EntryHeader& key);
  const Group* find(const EntryHeader& key) const;
  // Adds `file` at the end of the group of `key`, which is created at the end
  // when new. Strongly exception-safe: when memory runs out, the table is as
  // it was, without an empty group.
  void append(const EntryHeader& key, ParsedFile file);

  std::size_t size() const { return groups_.size(); }
  bool empty() const { return groups_.empty(); }
  std::vector<Group>::const_iterator begin() const { return groups_.begin(); }
  std::vector<Group>::const_iterator end() const { return groups_.end(); }

 private:
  // Adds `fresh`, whose key is not in the table yet; strongly exception-safe.
  Group& insert_new(Group fresh);

  std::vector<Group> groups_;
  std::unordered_map<EntryHeader, std::size_t, EntryHeaderHash> index_;
};

class DatevLodas final : public FormatConverter, public Internal {
 public:
  DatevLodas() = default;

  // ---- the conversion run ----
  Outcome read_files() override;
  Outcome write_files() override;

  const RunReport& report() const override { return report_; }

  // Writes the merged files into `folder` instead of the working folder,
  // through `files` (tests put a file system there that fails on purpose).
  // A merged file that cannot be created, written or put in place is logged
  // ("    Error while writing {name}: {error}"), keeps its earlier self, and
  // the others are written all the same; the first such error is returned.
  // Each merged file, with its files and whether it was written, goes into
  // the report.
  Outcome write_files_to(const platform::PathString& folder,
                         FileSystem& files = system_file_system());

  // ---- reading ----
  // Reads the candidate File `file` through the folder it was listed in
  // (read_candidate), finds its advisor and client number and its sections,
  // logs "    Found {} entries" and appends it to its group. Fails with
  // IoError (cannot open or read, or changed while read), or as parse_bytes
  // does.
  Outcome parse_file(const Candidate& file) override;

  // Everything parse_file does after reading, for the bytes of one whole
  // file read at `path` (as the log shows it). The numbers are those that
  // "[Allgemein]" states with "BeraterNr" and "MandantenNr" (digits alone),
  // or else the first "BeraterNr=" and "MandantenNr=" followed by digits
  // anywhere. Fails, in this order, with
  //  - BeraternummerNotFound, MandantennummerNotFound;
  //  - SectionNotFound("Allgemein"): the file has no "[Allgemein]" section;
  //  - InvalidLine, for a file that cannot be merged so that the payroll
  //    system reads it as it would read the file alone (see find_refusal).
  // On failure nothing is logged and the converter is unchanged.
  Outcome parse_bytes(std::string_view bytes, std::string path = {});

  // The sections of a whole file: each "Satzbeschreibung" section (as
  // same_section names it) with its record descriptions parsed, fields
  // separated by the file's own Settings::field_separator. The sections view
  // `bytes`.
  static std::vector<DatevSection> extract_sections(std::string_view bytes);

  // The ordering key of a record number: its value as a decimal number after
  // trimming Unicode white space and one leading "+"; 2^64 - 1 for anything
  // that is not such a number (invalid UTF-8, empty, a sign alone, a minus,
  // any other character, or a value above 2^64 - 1).
  static std::uint64_t record_sort_key(Bytes satznummer);

  std::vector<GroupSummary> group_summaries() const override;
  void set_file_extension(std::optional<std::string> extension) override {
    file_extension = std::move(extension);
  }

  // Adds `file` to the group of `key` as it stands; its byte strings must
  // outlive the converter (tests build converters from literals this way).
  void add_parsed(const EntryHeader& key, ParsedFile file);

  GroupTable groups;
  std::optional<std::string> file_extension;

 private:
  // Reads the candidate File `file` into a room of the arena (see
  // ByteArena::reserve) and returns its bytes there. Fails as read_candidate.
  Expected<Bytes, IoError> read_into_room(const Candidate& file);

  // Gives the arena's room up when the handling of a file ends, unless the
  // file was kept.
  class RoomGuard;

  // parse_bytes for bytes that lie in the arena's room: the room is kept
  // when the file is, and `guard` told so.
  Outcome parse_in_room(Bytes bytes, std::string path, RoomGuard& guard);

  ByteArena arena_;  // the bytes of every file kept, which their sections view
  RunReport report_;
};

// The description lines of a "Satzbeschreibung" section's content, each with
// the comment lines directly before it and its text before the first
// `separator` as its number; blank lines and trailing comments are dropped.
// The results view `content`.
std::vector<Satzbeschreibung> parse_descriptions(std::string_view content, char separator = ';');

}  // namespace converter::formats::datev_lodas
