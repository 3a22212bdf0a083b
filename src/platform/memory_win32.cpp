// VirtualAlloc blocks; Windows gives large allocations their own pages.
#include "platform/memory.hpp"
#include "platform/win32.hpp"

namespace converter::platform {

void* map_pages(std::size_t size) {
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmap_pages(void* pages, std::size_t) {
  if (pages != nullptr) ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace converter::platform
