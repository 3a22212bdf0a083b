// Memory straight from the system, in large blocks, with as few page faults
// as the system allows: the whole input is held in memory.
#pragma once

#include <cstddef>

namespace converter::platform {

// Reserves `size` bytes of zeroed memory straight from the system, aligned to
// a huge page where the platform has them and asked to back it with huge
// pages: fewer page faults when large amounts of file contents are stored.
// Returns nullptr when the system refuses.
void* map_pages(std::size_t size);

// Gives back the block of `size` bytes at `pages` that map_pages returned;
// nullptr does nothing.
void unmap_pages(void* pages, std::size_t size);

}  // namespace converter::platform
