// The names of the converter's files: which names beneath the working folder
// are inputs, the names it gives its merged files and how it finds its log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/datev_lodas_model.hpp"
#include "formats/framework.hpp"

namespace converter::formats::datev_lodas {

inline constexpr std::string_view kMergedFilePrefix = "Zusammenfassung";

// The extension of a merged file whose group has no input with one.
inline constexpr std::string_view kDefaultExtension = "csv";

// "Zusammenfassung_{advisor}_{client}.{extension}".
std::string merged_file_name(const GroupKey& key, std::string_view extension);

// Whether `name` has the form of a merged file's name: "Zusammenfassung_",
// digits, "_", digits, ".txt" or ".csv", ASCII letters in either case.
bool is_merged_file_name(std::string_view name);

// The extension that an input named `name` gives its merged file: the part
// after its last dot, ASCII letters in small letters (LOHN.TXT and lohn.txt
// must never give two merged files whose names differ only in case); none
// when there is no dot or the only dot is the first character.
std::optional<std::string> extension_of(std::string_view name);

// What the converter makes of an entry named `name` beneath the working
// folder (`in_working_folder`: in that folder itself):
//  - the working folder's own log file (same_entry_name): left out;
//  - in the working folder, a name of merged-file form: an earlier output,
//    "a merged file this run did not write, so it is not up to date";
//  - a name that does not end in ".txt" or ".csv" (in any case): ignored;
//  - one that contains "Zusammenfassung" (in any case): never read, "its name
//    contains Zusammenfassung, so it is never read";
//  - one that is "log.txt" in any case: never read, "a log file by its name,
//    never read";
//  - everything else: an input.
// Before all of these, a name that ends in kImportedEnding (in any case) is
// read first: a file the payroll system has imported, whose mark tells which
// inputs must never be merged again.
NameVerdict judge_name(std::string_view name, bool in_working_folder);

// The name ending of the files the payroll system has imported: it renames an
// import file so once it has read it.
inline constexpr std::string_view kImportedEnding = ".sic";

}  // namespace converter::formats::datev_lodas
