// The operating system's error codes, turned into IoError values in this
// one place.
#pragma once

#include <string>

#include "io_error.hpp"

namespace converter::platform {

// The calling thread's last OS error code (errno, or GetLastError on Windows).
int last_os_error_code();

// The system's own text for `code`, without a trailing line break.
std::string os_error_text(int code);

// The category of `code`; Uncategorized for a code without one.
IoErrorKind os_error_kind(int code);

// The I/O error the system reports with `code`: its kind and text as above.
IoError os_error(int code);

// The error of the calling thread's last failed system call.
IoError last_os_error();

}  // namespace converter::platform
