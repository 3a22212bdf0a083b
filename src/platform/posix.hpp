// What the POSIX side of the platform layer shares: the open every file and
// folder goes through.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/handle.hpp"

namespace converter::platform {

// Opens `path`, relative to the open folder `at` (AT_FDCWD: the working
// folder), with `flags` and O_CLOEXEC, tried again when a signal interrupts
// the call. Fails with the OS error.
Expected<Handle, IoError> open_at(int at, const char* path, int flags, mode_t mode = 0);

}  // namespace converter::platform
