// Writing the merged files so that they last: each under a temporary name,
// synced, then put in place of its final name, the folder synced, and only
// then logged as written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file_system.hpp"
#include "formats/datev_lodas_group.hpp"
#include "formats/format_error.hpp"
#include "formats/run_report.hpp"
#include "platform/paths.hpp"
#include "read_buffer.hpp"

namespace converter::formats::datev_lodas {

// Merged files written while the reading goes on, so that their bytes are
// on their way to disk when it ends: a group the walk has left (the next
// file filed is another group's) is written on a few threads of its own
// beside the reading, as write_merged_files writes it, and finished, but
// not put in place. At the end, a group whose files, name and mark are
// still those it was written with takes that file instead of being written
// again; any other is written then, as ever: what a run writes does not
// depend on when. Only for a file system that writes files beside each
// other (FileSystem::concurrent).
class WriteAhead {
 public:
  // Writes into `folder` through `files`, into buffers of `buffers`; all
  // three outlive it.
  WriteAhead(const platform::PathString& folder, FileSystem& files, BufferPool& buffers);
  // Waits for the writes under way; the files not taken are removed.
  ~WriteAhead();
  WriteAhead(const WriteAhead&) = delete;
  WriteAhead& operator=(const WriteAhead&) = delete;

  // Whether it writes into `folder` through `files`.
  bool writes_into(const platform::PathString& folder, const FileSystem& files) const;

  // Begins writing the merged file of `group` as it stands now, unless it
  // is written so already; when memory runs out, nothing is begun. `group`
  // stays where it is, and unchanged until forget(group).
  void begin(const Group& group) noexcept;
  // Before `group` changes: waits for its write, if one is under way, and
  // removes its file.
  void forget(const Group& group) noexcept;
  // The file written for `group` at `path` with `mark`, finished, when it
  // was written so and its files are still the group's; nullptr otherwise,
  // and any other file written for it is removed. Waits for the writes
  // under way.
  std::unique_ptr<FileSystem::NewFile> take(const Group& group, const platform::PathString& path,
                                            const std::vector<std::string>& mark);

 private:
  struct State;
  platform::PathString folder_;
  FileSystem& files_;
  BufferPool& buffers_;
  // Made at the first begin: a run that leaves no group starts no thread.
  std::unique_ptr<State> state_;
};

// Writes the merged file of each group of `groups`, in their order, into
// `folder` through `files`, logging each, and files each in `report`. A
// merged file is named by merged_file_name with the extension of its
// group's last file ("csv" when that has none) and holds what
// write_merged_content writes, with the mark of its inputs (merged_mark, in
// cp1252 unless the group is UTF-8). A merged file that replaces one with a
// mark is read first: every input that both list by digest is noted in the
// report (RunReport::Input::also_replaced). A merged file that cannot be
// built (memory), created, written or put in place is logged ("    Error
// while writing {name}: {error}"), keeps its earlier self, and the others
// are written all the same; the first such error is returned. An entry of
// `report.not_merged` named like a merged file of this run, in any capitals,
// leaves it at the end when it is that file: the file the run put in place
// (the same identity), or, for a merged file that was not written, the file
// its name leads to; by the platform's rule for names
// (platform::same_entry_name) where the system cannot say. Every other one
// stays: a merged file of an earlier run.
// A group whose file `ahead` wrote takes that file (WriteAhead::take).
Outcome write_merged_files(const GroupTable& groups, const platform::PathString& folder,
                           FileSystem& files, RunReport& report, BufferPool& buffers,
                           WriteAhead* ahead = nullptr);

// The same with buffers of its own.
inline Outcome write_merged_files(const GroupTable& groups, const platform::PathString& folder,
                                  FileSystem& files, RunReport& report) {
  BufferPool buffers;
  return write_merged_files(groups, folder, files, report, buffers);
}

}  // namespace converter::formats::datev_lodas
