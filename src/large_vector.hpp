// Lists that a file of millions of items makes long: their storage comes
// straight from the system in huge pages once it is large, so that filling
// them costs a few page faults instead of one per 4 KiB, which on the
// machines this runs on costs more than the work done with the items.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/memory.hpp"

namespace converter {

template <typename T>
class LargeAllocator {
  // The size of one item; T may be a pointer, whose size is meant here.
  static constexpr std::size_t kItem = sizeof(T);  // NOLINT(bugprone-sizeof-expression)

 public:
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  // Throws std::bad_alloc when the memory cannot be had, and
  // std::length_error for more than the address space holds.
  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / kItem) {
      throw std::length_error("a list longer than memory holds");
    }
    const std::size_t bytes = count * kItem;
    if (bytes < kLarge) return static_cast<T*>(::operator new(bytes));
    void* pages = platform::map_pages(bytes);
    if (pages == nullptr) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }

  void deallocate(T* items, std::size_t count) noexcept {
    const std::size_t bytes = count * kItem;
    if (bytes < kLarge) {
      ::operator delete(items);
    } else {
      platform::unmap_pages(items, bytes);
    }
  }

  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }

 private:
  // From two huge pages on: smaller lists are no cost worth a mapping.
  static constexpr std::size_t kLarge = std::size_t{4} << 20;
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace converter
