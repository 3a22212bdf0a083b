// Anonymous mappings, trimmed to huge-page boundaries and marked for huge pages.
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.hpp"

namespace converter::platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void* map_pages(std::size_t size) {
  // Over-allocate by one huge page and trim, so the block starts on a huge
  // page boundary and the kernel can back it with huge pages from the start.
  const std::size_t padded = size + kHugePage;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = padded - head - size;
  if (head > 0) ::munmap(raw, head);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  auto* pages = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(pages, size, MADV_HUGEPAGE);
#endif
  return pages;
}

void unmap_pages(void* pages, std::size_t size) {
  if (pages != nullptr) ::munmap(pages, size);
}

}  // namespace converter::platform
