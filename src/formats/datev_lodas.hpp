// The DATEV LODAS converter: reads every LODAS file beneath the working
// folder, groups the files by advisor and client, and writes one merged file
// per group.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arena.hpp"
#include "file_system.hpp"
#include "formats/datev_lodas_group.hpp"
#include "formats/datev_lodas_model.hpp"
#include "formats/framework.hpp"
#include "formats/run_report.hpp"
#include "platform/files.hpp"

namespace converter::formats::datev_lodas {

class DatevLodas final : public FormatConverter, public Internal {
 public:
  DatevLodas() = default;

  // ---- the conversion run ----
  Outcome read_files() override;
  Outcome write_files() override;

  const RunReport& report() const override { return report_; }

  // Writes the merged files into `folder` instead of the working folder,
  // through `files` (tests put a file system there that fails on purpose),
  // as write_merged_files does, into the report.
  Outcome write_files_to(const platform::PathString& folder,
                         FileSystem& files = system_file_system());

  // ---- reading ----
  // Reads the candidate File `file` through the folder it was listed in
  // (read_candidate), checks it (parse_bytes) and, when it is merged, logs
  // "    Found {} entries" and appends it to its group. Fails with IoError
  // (cannot open or read, changed while read, memory does not suffice), or
  // as parse_bytes does.
  Outcome parse_file(const Candidate& file) override;

  // Everything parse_file does after reading, for the bytes of one whole
  // file read at `path` (as the log shows it) and named with `extension`:
  // the file is read by parse_lodas and filed under its group_key, unless
  // group_key or find_refusal refuse it, which is the error returned. On
  // failure nothing is logged and the converter is unchanged.
  Outcome parse_bytes(std::string_view bytes, std::string path = {},
                      std::optional<std::string> extension = std::nullopt);

  NameVerdict judge_name(std::string_view name, bool in_working_folder) const override;
  std::vector<GroupSummary> group_summaries() const override;

  // The groups of the files merged so far.
  const GroupTable& groups() const { return groups_; }

 private:
  // Reads the candidate File `file` into a room of the arena (see
  // ByteArena::reserve) and returns its bytes there. Fails as read_candidate.
  Expected<Bytes, IoError> read_into_room(const Candidate& file);

  // Gives the arena's room up when the handling of a file ends, unless the
  // file was kept.
  class RoomGuard;

  // parse_bytes for bytes that lie in the arena's room: the room is kept
  // when the file is, and `guard` told so.
  Outcome parse_in_room(Bytes bytes, std::string path, std::optional<std::string> extension,
                        RoomGuard& guard);

  ByteArena arena_;  // the bytes of every file kept, which their sections view
  GroupTable groups_;
  RunReport report_;
};

}  // namespace converter::formats::datev_lodas
