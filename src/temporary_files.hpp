// The names of the system's temporary files, and the clean-up of those that
// ended runs left behind. A merged file is written under such a name first
// (platform::ReplacingFile), and a killed run can leave one.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/paths.hpp"

namespace converter {

// The name of the temporary file number `number` of the process `process`:
// ".olvex-", both numbers in base 36 joined by "-", and ".tmp". It is at most
// 23 characters long for the first 36^4 files of a process, so never longer
// than the name of a merged file ("Zusammenfassung_1_1.txt" and up), and
// its ending keeps it out of the inputs.
platform::PathString temporary_file_name(std::uint32_t process, std::uint64_t number);

// The next temporary file name of this process: temporary_file_name() of
// this process and a number no earlier call returned. Safe from any thread.
platform::PathString next_temporary_file_name();

// The process that `name` is a temporary file of, when it has exactly the
// form of temporary_file_name(); nothing for every other name.
std::optional<std::uint32_t> temporary_file_owner(const platform::PathString& name);

// Removes the temporary files that processes which have ended left in
// `folder` itself (not below it): the regular files named as
// temporary_file_name() makes them whose process is not running. Every
// other file stays, and so does a file whose process cannot be told ended.
// Problems are ignored: what cannot be removed now is tried by a later run.
void remove_stale_temporary_files(const platform::PathString& folder);

}  // namespace converter
