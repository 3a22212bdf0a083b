// The mark every merged file carries in its "[Allgemein]": the files it
// holds, by path and digest, so that it is never merged again and so that
// an imported merged file (".sic") tells which inputs it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/datev_lodas_model.hpp"

namespace converter::formats::datev_lodas {

// The text after the comment character that starts the first line of a
// merged file's mark.
inline constexpr std::string_view kMergedMark = " Merged by the Olvex DATEV LODAS converter";

// Whether `line` starts with `comment_marker` followed by kMergedMark.
bool is_merged_mark(Bytes line, char comment_marker);

// One input of a merged file as its mark lists it.
struct MarkedFile {
  std::string_view path;  // as the log shows it
  std::size_t records = 0;
  std::uint64_t digest = 0;  // of its bytes
};

// The mark of a merged file of `inputs`, one comment line each (without line
// breaks): "* Merged by the Olvex DATEV LODAS converter from 3 files:", then
// "*     ./Mandant 00042/lohn_2026_01.txt (17 records, digest
// 9f2c51d07a3e8b46)" per input, with `comment_marker` for "*", each path as
// the log shows it and the digest of its bytes (digest_text). With
// `cp1252`, the paths are written in that code page (a character it lacks
// as "?"), else in UTF-8.
std::vector<std::string> merged_mark(char comment_marker, const std::vector<MarkedFile>& inputs,
                                     bool cp1252);

// One input a merged file's mark lists: its path as the mark writes it
// (mark_path) and the digest of its bytes.
struct MarkedInput {
  Bytes path;
  std::uint64_t digest;
};

// The inputs that the mark of the merged file whose head is `head` lists,
// in its order; none when it holds no mark. The lines after a mark's first
// line that are of the form merged_mark writes are read.
std::vector<MarkedInput> marked_inputs(const ParsedFile& head);

// Their digests alone: what an imported merged file blocks, wherever its
// inputs lie now.
std::vector<std::uint64_t> mark_digests(const ParsedFile& head);

// The path of an input as a mark writes it: control characters escaped,
// in cp1252 with `cp1252` (a character it lacks as "?").
std::string mark_path(std::string_view path, bool cp1252);

}  // namespace converter::formats::datev_lodas
