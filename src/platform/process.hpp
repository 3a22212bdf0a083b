// This process and others: ids, whether one still runs, the computer they run
// on, and the setup of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace converter::platform {

// The id of this process.
std::uint32_t current_process_id();

// Whether a process with `id` is running. False only when there surely is
// none: the system says so, or no process can have that id. A process this
// one may not look at counts as running.
bool process_running(std::uint32_t id);

// The name of the computer this process runs on, as the system gives it (the
// host name; on Windows its DNS host name); none when it cannot be had.
std::optional<std::string> computer_name();

// Sets the process up for a run, once, at the start of main, before any file
// is opened. POSIX: a standard descriptor (0, 1, 2) that the process was
// started without is opened on /dev/null, so that no file opened later
// takes its number and receives what is meant for standard output or error
// (a missing standard output then swallows the log's copy, as a missing
// standard handle does on Windows); SIGPIPE is ignored, so that writing to
// a closed standard output is an ordinary write error (EPIPE) instead of the
// end of the process; the soft limit of open descriptors is raised to the
// hard limit, so that finished files can keep their descriptors until
// replaced (see ReplacingFile::finish); the C library's heaps are at most
// four, shared by the threads. Does nothing on Windows, which has neither
// numbered handles, signals nor such a limit.
void prepare_process();

}  // namespace converter::platform
