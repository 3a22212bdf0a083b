// What the POSIX side of the platform layer shares: the open every file and
// folder goes through, the open of a regular file, and what a file is.
#pragma once

#include <fcntl.h>  // IWYU pragma: export (the O_ flags its functions take)

#include <optional>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/files.hpp"
#include "platform/handle.hpp"
#include "platform/paths.hpp"

namespace converter::platform {

// Opens `path`, relative to the open folder `at` (AT_FDCWD: the working
// folder), with `flags` and O_CLOEXEC, tried again when a signal interrupts
// the call. Fails with the OS error.
Expected<Handle, IoError> open_at(int at, const char* path, int flags, mode_t mode = 0);

// The identity (device and inode) of the open file `fd`; none when fstat fails.
std::optional<FileIdentity> identity_of_descriptor(int fd);

// Opens the regular file `path`, relative to the open folder `at`, with
// `flags`: never through a link at its last component (O_NOFOLLOW), never
// waiting for a FIFO's other end or a device (O_NONBLOCK), never taking a
// terminal as the controlling one (O_NOCTTY); then refuses what the open
// found if it is not a regular file. A link, a FIFO, a socket or a device
// fails with not_a_regular_file(); every other failure with the OS error.
Expected<Handle, IoError> open_regular(int at, const PathString& path, int flags, mode_t mode = 0);

}  // namespace converter::platform
