// POSIX processes: kill(0) as the question, signals and descriptor limits.
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>

#include "platform/process.hpp"

namespace converter::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_running(std::uint32_t id) {
  // Beyond pid_t there is no process; 0 would ask for this process's group.
  if (id == 0 || id > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::optional<std::string> computer_name() {
  char name[256] = {};
  // Cut without a terminating zero when longer: the last byte stays zero.
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name);
}

void prepare_process() {
  for (int standard = 0; standard <= 2; ++standard) {
    if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as those below it are open by now.
    // Without /dev/null (a bare chroot) there is nothing to do.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0 || null == standard) continue;
    ::dup2(null, standard);
    ::close(null);
  }
  ::signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // The clients' ledgers grow and shrink on whichever reader thread takes
  // their turn; a heap for each thread kept the space each let go (bench/,
  // the 1 GiB tree: peak memory 230 MiB against 218 MiB with four heaps,
  // the same time).
  (void)::mallopt(M_ARENA_MAX, 4);
#endif
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // Refused where the hard limit is no real number (macOS): left as it is.
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace converter::platform
