// run_measured REPORT COMMAND [ARGS...]: runs COMMAND and writes to REPORT one
// line: its wall time, its user and its system CPU time in seconds (with
// those of the children it waited for: the floor's cat and sync) to the
// microsecond, and its peak resident set size in KiB. Exits with the
// command's status. run_bench.py starts every timed run through it: a
// command that the Python script started itself would report the script's
// own peak memory as its own (a process keeps its peak across exec), and
// /usr/bin/time gives CPU times to the hundredth of a second only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

double seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_measured REPORT COMMAND [ARGS...]\n");
    return 2;
  }
  timespec start{};
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 2;
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr ||
      std::fprintf(report, "%.6f %.6f %.6f %ld\n", seconds(end) - seconds(start),
                   seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss) < 0 ||
      std::fclose(report) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
