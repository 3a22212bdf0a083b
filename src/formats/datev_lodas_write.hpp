// Writing the merged files so that they last: each under a temporary name,
// synced, then put in place of its final name, the folder synced, and only
// then logged as written.
#pragma once

#include "file_system.hpp"
#include "formats/datev_lodas_group.hpp"
#include "formats/format_error.hpp"
#include "formats/run_report.hpp"
#include "platform/paths.hpp"
#include "read_buffer.hpp"

namespace converter::formats::datev_lodas {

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
Outcome write_merged_files(const GroupTable& groups, const platform::PathString& folder,
                           FileSystem& files, RunReport& report, BufferPool& buffers);

// The same with buffers of its own.
inline Outcome write_merged_files(const GroupTable& groups, const platform::PathString& folder,
                                  FileSystem& files, RunReport& report) {
  BufferPool buffers;
  return write_merged_files(groups, folder, files, report, buffers);
}

}  // namespace converter::formats::datev_lodas
