// held_floor OUT FILE...: the least a program does that holds its inputs in
// memory until it writes them, as the tool does: reads every FILE whole into
// fresh memory (huge pages where the system offers them, as the tool's arena
// asks for), keeps all of them, then writes them in turn into OUT and syncs
// it. run_bench.py times it beside the floor (cat + sync), which never holds
// more than a buffer: the difference is the cost of holding the inputs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

struct Held {
  char* data;
  std::size_t size;
};

bool read_whole(const char* path, char* into, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, into + done, size - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done == size;
}

bool write_whole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: held_floor OUT FILE...\n");
    return 2;
  }
  std::vector<Held> held;
  std::size_t total = 0;
  for (int i = 2; i < argc; ++i) {
    struct stat st {};
    if (::stat(argv[i], &st) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    held.push_back({nullptr, static_cast<std::size_t>(st.st_size)});
    total += static_cast<std::size_t>(st.st_size);
  }
  void* pages =
      ::mmap(nullptr, total + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
#ifdef MADV_HUGEPAGE
  ::madvise(pages, total + 1, MADV_HUGEPAGE);
#endif
  char* at = static_cast<char*>(pages);
  for (std::size_t i = 0; i < held.size(); ++i) {
    held[i].data = at;
    if (!read_whole(argv[i + 2], at, held[i].size)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i + 2]);
      return 1;
    }
    at += held[i].size;
  }
  const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror(argv[1]);
    return 1;
  }
  for (const Held& h : held) {
    if (!write_whole(out, h.data, h.size)) {
      std::perror("write");
      return 1;
    }
  }
  if (::fsync(out) != 0 || ::close(out) != 0) {
    std::perror("sync");
    return 1;
  }
  return 0;
}
