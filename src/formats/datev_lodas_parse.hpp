// Reading one LODAS file: its sections, settings and record descriptions, and
// the counts the log and the summary show. The program and the fuzz target
// read every file through parse_lodas.
#pragma once

#include <string>
#include <string_view>

#include "formats/datev_lodas_model.hpp"

namespace converter::formats::datev_lodas {

// The whole file `bytes`, read at `path` (as the log shows it), as the
// payroll system reads it: its sections as their header lines divide them
// (text before the first header belongs to none), the settings of its
// "[Allgemein]" sections, the record descriptions of its "Satzbeschreibung"
// sections split at its own field separator, with the comment lines directly
// before each, its counts, and what its descriptions say of its own records
// (ParsedFile::described_twice, ParsedFile::undescribed). The result views
// `bytes`. Never fails on the
// content; throws std::bad_alloc (or std::length_error) when memory runs out.
ParsedFile parse_lodas(std::string_view bytes, std::string path = {});

// The record descriptions of a description section's `content`: each line
// that is not blank and does not begin with `comment_marker`, with the
// comment lines directly before it; comment lines after the last
// description belong to none. Appended to `out`; they view `content`.
void parse_descriptions(Bytes content, char comment_marker,
                        LargeVector<Satzbeschreibung>& out);

// The entry count of a byte string: its line feeds.
std::size_t count_line_feeds(std::string_view bytes);

}  // namespace converter::formats::datev_lodas
