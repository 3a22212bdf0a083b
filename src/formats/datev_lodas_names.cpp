/*
 * Builds the name of a merged file and sorts directory entries by name alone, without opening
 * them. judge_name runs its checks in a fixed order and the first that fits decides, so a name
 * that fits several gets the earliest verdict. Building and recognising merged names share
 * kMergedFilePrefix and must change together.
 */
#include "formats/datev_lodas_names.hpp"

#include <algorithm>

#include "log_name.hpp"
#include "platform/paths.hpp"

namespace converter::formats::datev_lodas {

namespace {

// The dot is part of each ending, unlike the extensions that extension_of returns and
// merged_file_name takes.
constexpr std::string_view kInputEndings[] = {".csv", ".txt"};

// The name of the log file, as the log facility makes it.
std::string log_file_name() {
  return std::string(log::kBaseName) + "." + std::string(log::kSuffix);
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

// The numbers go in as the key spells them, so "00042" and "42" give two different files.
std::string merged_file_name(const GroupKey& key, std::string_view extension) {
  return std::string(kMergedFilePrefix) + "_" + key.beraternummer + "_" + key.mandantennummer +
         "." + std::string(extension);
}

bool is_merged_file_name(std::string_view name) {
  // The length check comes first because it keeps the index of the underscore below within the
  // name.
  if (name.size() <= kMergedFilePrefix.size() + 1 ||
      !equal_ignoring_ascii_case(name.substr(0, kMergedFilePrefix.size()), kMergedFilePrefix) ||
      name[kMergedFilePrefix.size()] != '_') {
    return false;
  }
  std::optional<std::string_view> rest = after_digits(name.substr(kMergedFilePrefix.size() + 1));
  if (!rest || !rest->starts_with('_')) return false;
  rest = after_digits(rest->substr(1));
  // The whole rest must be the ending: "Zusammenfassung_1_2.txt" leaves ".txt" and fits,
  // "Zusammenfassung_1_2_3.txt" leaves "_3.txt" and does not.
  return rest && std::any_of(std::begin(kInputEndings), std::end(kInputEndings),
                             [&](std::string_view ending) {
                               return equal_ignoring_ascii_case(*rest, ending);
                             });
}

std::optional<std::string> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name that ends in its dot gives an empty extension, not none.
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  return extension;
}

NameVerdict judge_name(std::string_view name, bool in_working_folder) {
  using Kind = NameVerdict::Kind;
  if (ends_with_ignoring_ascii_case(name, kImportedEnding)) return {Kind::ReadFirst};
  const std::string log_name = log_file_name();
  if (in_working_folder && platform::same_entry_name(name, log_name)) return {Kind::LeftOut};
  // Must stay ahead of the test for the prefix anywhere in the name, which these names meet too
  // and which would hide this verdict. Beneath a subfolder they do fall through to it.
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
  // Reached by a log name outside the working folder, where the check above does not apply.
  if (equal_ignoring_ascii_case(name, log_name)) {
    return {Kind::NeverRead, "a log file by its name, never read"};
  }
  return {Kind::Input};
}

}  // namespace converter::formats::datev_lodas
