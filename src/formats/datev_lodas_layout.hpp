// What a merged file holds, and in which order: the bytes of one group's
// merged file, written to a new file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "file_system.hpp"
#include "formats/datev_lodas_group.hpp"
#include "read_buffer.hpp"

namespace converter::formats::datev_lodas {

// Writes the merged content of `group` to `file`, each of its files read
// again into `buffer` (read_again: their bytes as the run judged them):
//  - the byte-order mark, when the group's first file starts with one;
//  - every "[Allgemein]" section of the first file in its order, the first
//    followed by the merged file's mark `mark` (one line each);
//  - one description section, when the first file has one or a file of the
//    group has a description: named as the first file's first one (else
//    "Satzbeschreibung"), with the first description of each number of the
//    group (Group::for_each_first_description) ordered by its number's
//    value (numbers beyond 64 bits too; what is no number last, stable),
//    each after its comment lines;
//  - then file after file in group order, every data section of that file
//    in its own order (an empty one as its header alone), each under a
//    header line with its name as its file writes it.
// Header lines are "[" name "]"; they, the mark, the descriptions and their
// comments end in the group's line break (Group::line_break), and so does
// the line break added after a piece that ends mid-line (the last section
// of an input without a final line break) before whatever comes next. At
// the end of the file nothing is added. Fails with the error of a write,
// or of reading a file again (changed_since_read for one that changed
// since it was judged), and then `failed_file` is that file's position in
// the group; throws std::bad_alloc when memory runs out.
Status<IoError> write_merged_content(FileSystem::NewFile& file, const Group& group,
                                     const std::vector<std::string>& mark, ReadBuffer& buffer,
                                     std::optional<std::size_t>& failed_file);

}  // namespace converter::formats::datev_lodas
