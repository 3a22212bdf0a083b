// Writing the merged files: one per group, built from the sections of the
// group's first file, with the record descriptions of all its files united,
// and the records of every other section of all its files one after the
// other.
#pragma once

#include "file_system.hpp"
#include "formats/datev_lodas_group.hpp"
#include "formats/format_error.hpp"
#include "formats/run_report.hpp"
#include "platform/paths.hpp"

namespace converter::formats::datev_lodas {

// Writes the merged file of each group of `groups`, in their order, into
// `folder` through `files`, logging each, and files each in `report`. A
// merged file is named by merged_file_name with the extension of its
// group's last file ("csv" when that has none) and holds:
//  - the byte-order mark, when the group's first file starts with one;
//  - the sections of the first file in its order, each name once: its
//    "[Allgemein]" sections as they stand, the first followed by the merged
//    file's mark (merged_mark, with the first file's comment character,
//    each line ending in CR LF); at its first description section the
//    descriptions of the group (Group::first_descriptions) ordered by their
//    numbers (RecordNumber::order, stable), each after its comment lines,
//    each line ending in CR LF; at its first section of a data-section name
//    the contents of every section of that name (same_section) of every file
//    in group order;
//  - then what the first file lacks while another file has something for
//    it: descriptions, master data and bookings each before the first
//    section that comes later in that order (or at the end), every other
//    data section at the end, in the order the files first name them.
// Header lines are "[" name "]" CR LF; a piece that ends mid-line is
// followed by a line break in its own style before whatever comes next.
// A merged file that cannot be built (memory), created, written or put in
// place is logged ("    Error while writing {name}: {error}"), keeps its
// earlier self, and the others are written all the same; the first such
// error is returned. An entry of `report.not_merged` named like a merged file
// of this run, in any capitals, leaves it at the end when it is that file:
// the file the run put in place (the same identity), or, for a merged file
// that was not written, the file its name leads to; by the platform's rule
// for names (platform::same_entry_name) where the system cannot say. Every
// other one stays: a merged file of an earlier run.
Outcome write_merged_files(const GroupTable& groups, const platform::PathString& folder,
                           FileSystem& files, RunReport& report);

}  // namespace converter::formats::datev_lodas
