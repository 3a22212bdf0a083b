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

// Asks the system to back the whole huge pages inside [start, start + size)
// with huge pages: a large file is read into a buffer in one go, and the
// first touch of each fresh page is a fault, one per 2 MiB instead of one per
// 4 KiB. A hint; does nothing where the system has no such thing.
void advise_huge_pages(char* start, std::size_t size);

}  // namespace converter::platform
