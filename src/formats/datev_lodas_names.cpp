#include "formats/datev_lodas_names.hpp"

#include <algorithm>

#include "digest.hpp"
#include "escape.hpp"
#include "log.hpp"
#include "platform/paths.hpp"
#include "utf8.hpp"

namespace converter::formats::datev_lodas {

namespace {

constexpr std::string_view kInputEndings[] = {".csv", ".txt"};

// The name of the log file, as the log facility makes it.
std::string log_file_name() {
  const log::Settings settings;
  return settings.base_name + "." + settings.suffix;
}

bool is_input_ending(std::string_view name) {
  return std::any_of(
      std::begin(kInputEndings), std::end(kInputEndings),
      [&](std::string_view ending) { return ends_with_ignoring_ascii_case(name, ending); });
}

// Reads `digits`: one or more ASCII digits at the start of `text`; returns
// the rest, or nullopt when there are none.
std::optional<std::string_view> after_digits(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == 0) return std::nullopt;
  return text.substr(end);
}

}  // namespace

std::string merged_file_name(const GroupKey& key, std::string_view extension) {
  return std::string(kMergedFilePrefix) + "_" + key.beraternummer + "_" + key.mandantennummer +
         "." + std::string(extension);
}

bool is_merged_file_name(std::string_view name) {
  if (name.size() <= kMergedFilePrefix.size() + 1 ||
      !equal_ignoring_ascii_case(name.substr(0, kMergedFilePrefix.size()), kMergedFilePrefix) ||
      name[kMergedFilePrefix.size()] != '_') {
    return false;
  }
  std::optional<std::string_view> rest = after_digits(name.substr(kMergedFilePrefix.size() + 1));
  if (!rest || !rest->starts_with('_')) return false;
  rest = after_digits(rest->substr(1));
  return rest && std::any_of(std::begin(kInputEndings), std::end(kInputEndings),
                             [&](std::string_view ending) {
                               return equal_ignoring_ascii_case(*rest, ending);
                             });
}

std::optional<std::string> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  return extension;
}

NameVerdict judge_name(std::string_view name, bool in_working_folder) {
  using Kind = NameVerdict::Kind;
  if (ends_with_ignoring_ascii_case(name, kImportedEnding)) return {Kind::ReadFirst};
  const std::string log_name = log_file_name();
  if (in_working_folder && platform::same_entry_name(name, log_name)) return {Kind::LeftOut};
  if (in_working_folder && is_merged_file_name(name)) {
    return {Kind::EarlierOutput, "a merged file this run did not write, so it is not up to date",
            true};
  }
  if (!is_input_ending(name)) return {Kind::Ignored};
  // Merged files, and anything else named like them, are output; in any
  // case, since Windows opens zusammenfassung_1_2.txt as the merged file.
  if (contains_ignoring_ascii_case(name, kMergedFilePrefix)) {
    return {Kind::NeverRead, "its name contains Zusammenfassung, so it is never read", true};
  }
  if (equal_ignoring_ascii_case(name, log_name)) {
    return {Kind::NeverRead, "a log file by its name, never read"};
  }
  return {Kind::Input};
}

bool is_merged_mark(Bytes line, char comment_marker) {
  return line.size() > kMergedMark.size() && line.front() == comment_marker &&
         line.substr(1, kMergedMark.size()) == kMergedMark;
}

namespace {

constexpr std::string_view kInputLine = "     ";
constexpr std::string_view kDigest = ", digest ";

}  // namespace

std::vector<std::string> merged_mark(char comment_marker,
                                     const std::vector<RunReport::Input>& inputs, bool cp1252) {
  std::vector<std::string> lines;
  lines.reserve(inputs.size() + 1);
  lines.push_back(std::string(1, comment_marker) + std::string(kMergedMark) + " from " +
                  std::to_string(inputs.size()) + (inputs.size() == 1 ? " file:" : " files:"));
  for (const RunReport::Input& input : inputs) {
    lines.push_back(std::string(1, comment_marker) + std::string(kInputLine) +
                    mark_path(input.path, cp1252) + " (" + records_text(input.records) +
                    std::string(kDigest) + digest_text(input.digest) + ")");
  }
  return lines;
}

std::string mark_path(const std::string& path, bool cp1252) {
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
        const std::size_t records = listed.rfind(" (");
        inputs.push_back({listed.substr(0, records == Bytes::npos ? 0 : records), *digest});
      } else {
        in_mark = false;
      }
    });
  }
  return inputs;
}

}  // namespace converter::formats::datev_lodas
