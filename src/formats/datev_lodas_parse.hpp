// Reading one LODAS file: its sections, settings and record descriptions,
// its records, and what the refusals judge of it. The program and the fuzz
// target read every file through these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/datev_lodas_model.hpp"
#include "formats/datev_lodas_patterns.hpp"

namespace converter::formats::datev_lodas {

// The head of the whole file `bytes`, read at `path` (as the log shows it):
// its digest, its byte-order mark, encoding and line breaks, its sections as
// their header lines divide them (text before the first header belongs to
// none), the settings of its "[Allgemein]" sections and whether one holds a
// merged file's mark. A file that starts with a UTF-16 byte-order mark is
// read no further than that. The result views `bytes`. Never fails on the
// content; throws std::bad_alloc (or std::length_error) when memory runs out.
ParsedFile parse_head(std::string_view bytes, std::string path = {});

// The rest of a file whose head parse_head read: its record descriptions,
// split at its own field separator, with the comment lines directly before
// each, and its records: their counts, digests and periods, and what its
// descriptions say of them (see ParsedFile), and the identity of each
// booking (ParsedFile::booking_identities). Throws as parse_head.
void parse_body(ParsedFile& file);

// Calls visit(section) for each section of the whole file `bytes` as their
// header lines divide them (as parse_head reads them), in file order, one
// at a time: how a file read again is copied, section by section, without
// a list of its sections. A `visit` that returns false ends the walk.
template <typename Visit>
void for_each_section(std::string_view bytes, Visit visit) {
  SectionHeaderPattern::Scan scan(bytes);
  std::optional<PatternMatch> header = scan.next();
  while (header) {
    const std::optional<PatternMatch> next = scan.next();
    const std::size_t end = next ? next->start : bytes.size();
    if (!visit(DatevSection{header->group, bytes.substr(header->end, end - header->end),
                            section_kind(header->group), 0})) {
      return;
    }
    header = next;
  }
}

// parse_head, then parse_body.
ParsedFile parse_lodas(std::string_view bytes, std::string path = {});

// The record descriptions of a description section's `content`: each line
// that is not blank and does not begin with `comment_marker`, with the
// comment lines directly before it; comment lines after the last
// description belong to none. Appended to `out`, their numbers read with
// `rules` (values that are not one stretch of `content` kept in `built`);
// they view `content`.
void parse_descriptions(Bytes content, char comment_marker, const FieldRules& rules,
                        std::vector<Satzbeschreibung>& out,
                        std::vector<std::unique_ptr<std::string>>& built);

}  // namespace converter::formats::datev_lodas
