// The names of the system's temporary files, and the clean-up of those that
// ended runs left behind. A merged file is written under such a name first
// (platform::ReplacingFile), and a killed run can leave one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/paths.hpp"

namespace converter {

// The tag of a computer in temporary names: the 32-bit FNV-1a hash of its
// name without a domain (up to the first "."), ASCII letters in small
// letters, so that the same computer gets the same tag whichever system
// names it.
std::uint32_t computer_tag(std::string_view computer_name);

// The tag of the computer this process runs on; none when its name cannot be
// had.
std::optional<std::uint32_t> this_computer();

// The name of the temporary file number `number` of the process `process` on
// the computer tagged `computer`: ".olvex-", the three numbers in base 36
// joined by "-", and ".tmp". It is at most 31 characters long for the first
// 36^4 files of a process, shorter than the name of a merged file of real
// numbers ("Zusammenfassung_1234567_00042.txt"), and its ending keeps it out
// of the inputs.
platform::PathString temporary_file_name(std::uint32_t computer, std::uint32_t process,
                                         std::uint64_t number);

// The next temporary file name of this process: temporary_file_name() of
// this computer (tag 0 when it has no name), this process and a number no
// earlier call returned. Safe from any thread.
platform::PathString next_temporary_file_name();

// Whose temporary file a name is.
struct TemporaryOwner {
  std::uint32_t computer;
  std::uint32_t process;
  bool operator==(const TemporaryOwner&) const = default;
};

// The computer and process that `name` is a temporary file of, when it has
// exactly the form of temporary_file_name(); nothing for every other name,
// also for the form of earlier versions without a computer
// (".olvex-{process}-{number}.tmp"), whose computer is unknown.
std::optional<TemporaryOwner> temporary_file_owner(const platform::PathString& name);

// Removes the temporary files that processes of this computer which have
// ended left in `folder` itself (not below it): the regular files named as
// temporary_file_name() makes them, of this computer, whose process is not
// running. Every other file stays: a file of another computer (its process
// cannot be asked from here, and it may be writing it on a shared folder), a
// file of the earlier form without a computer, a file whose process cannot be
// told ended, and everything when this computer has no name. Problems are
// ignored: what cannot be removed now is tried by a later run.
void remove_stale_temporary_files(const platform::PathString& folder);

}  // namespace converter
