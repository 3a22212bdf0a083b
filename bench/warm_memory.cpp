// warm_memory BYTES: touches BYTES of fresh memory, backed by huge pages where
// the system offers them, and exits. run_bench.py --warm-memory-mib starts it
// right before a timed run: on a virtual machine whose first touch of
// long-unused memory is slow, the run then gets memory the machine has just
// used, which shows the run time without that cost.
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: warm_memory BYTES\n");
    return 2;
  }
  const std::size_t size = std::strtoull(argv[1], nullptr, 10);
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
#ifdef MADV_HUGEPAGE
  ::madvise(pages, size, MADV_HUGEPAGE);
#endif
  std::memset(pages, 1, size);
  return 0;
}
