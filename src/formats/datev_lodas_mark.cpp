/*
 * Writes and reads back the comment lines by which a merged file lists its inputs. merged_mark
 * builds them, with mark_path preparing each path; marked_inputs finds them again in the
 * "[Allgemein]" sections of a parsed head, and mark_digests keeps the digests alone. Writer and
 * reader share the constants below, so a changed constant leaves marks already written
 * unrecognised.
 */
#include "formats/datev_lodas_mark.hpp"

#include <optional>

#include "digest.hpp"
#include "escape.hpp"
#include "formats/text.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

bool is_merged_mark(Bytes line, char comment_marker) {
  return line.size() > kMergedMark.size() && line.front() == comment_marker &&
         line.substr(1, kMergedMark.size()) == kMergedMark;
}

namespace {

constexpr std::string_view kInputLine = "     ";
constexpr std::string_view kDigest = ", digest ";

}  // namespace

std::vector<std::string> merged_mark(char comment_marker, const std::vector<MarkedFile>& inputs,
                                     bool cp1252) {
  std::vector<std::string> lines;
  lines.reserve(inputs.size() + 1);
  lines.push_back(std::string(1, comment_marker) + std::string(kMergedMark) + " from " +
                  std::to_string(inputs.size()) + (inputs.size() == 1 ? " file:" : " files:"));
  for (const MarkedFile& input : inputs) {
    lines.push_back(std::string(1, comment_marker) + std::string(kInputLine) +
                    mark_path(input.path, cp1252) + " (" + records_text(input.records) +
                    std::string(kDigest) + digest_text(input.digest) + ")");
  }
  return lines;
}

std::string mark_path(std::string_view path, bool cp1252) {
  const std::string escaped = escape_controls(path);
  return cp1252 ? utf8::to_cp1252_lossy(escaped) : escaped;
}

std::vector<std::uint64_t> mark_digests(const ParsedFile& head) {
  std::vector<std::uint64_t> digests;
  for (const MarkedInput& input : marked_inputs(head)) digests.push_back(input.digest);
  return digests;
}

std::vector<MarkedInput> marked_inputs(const ParsedFile& head) {
  std::vector<MarkedInput> inputs;
  // Measured on the writer's own output; the fixed offsets below need every digest to have this
  // length.
  const std::size_t digest_length = digest_text(0).size();
  for (const DatevSection& section : head.sections) {
    if (section.kind != SectionKind::Allgemein) continue;
    bool in_mark = false;
    for_each_line(section.content, [&](Bytes line) {
      if (is_merged_mark(line, head.comment_marker)) {
        in_mark = true;
        return;
      }
      if (!in_mark) return;
      // Counted from the line's end: ", digest ", the digest and ")". A path may therefore hold
      // commas or brackets itself.
      const std::size_t tail = kDigest.size() + digest_length + 1;
      std::optional<std::uint64_t> digest;
      if (line.size() > 1 + kInputLine.size() + tail && line.front() == head.comment_marker &&
          line.substr(1, kInputLine.size()) == kInputLine && line.back() == ')' &&
          line.substr(line.size() - tail, kDigest.size()) == kDigest) {
        digest = parse_digest_text(line.substr(line.size() - 1 - digest_length, digest_length));
      }
      if (digest) {
        // The path runs to the records: the last " (" of the line.
        const Bytes listed =
            line.substr(1 + kInputLine.size(), line.size() - tail - 1 - kInputLine.size());
        // Searching from the end keeps a path such as "a (1).txt" whole. Without any " (" the path
        // is left empty, but the digest still counts. The path is a view into the section's
        // content and must not outlive it.
        const std::size_t records = listed.rfind(" (");
        inputs.push_back({listed.substr(0, records == Bytes::npos ? 0 : records), *digest});
      } else {
        // The first line of another form ends the mark; later comments count only after a new
        // first line.
        in_mark = false;
      }
    });
  }
  return inputs;
}

}  // namespace converter::formats::datev_lodas
