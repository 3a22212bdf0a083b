// Lists that a file of millions of items makes long: their storage comes
// straight from the system in huge pages once it is large, so that filling
// them costs a few page faults instead of one per 4 KiB, which on the
// machines this runs on costs more than the work done with the items.
// Measured with bench/run_bench.py side by side with plain std::vector for
// a file's sections, descriptions and settings and an index's slots: files
// of a million distinct descriptions 0.73 s against 0.89 s, of a million
// distinct setting keys 0.30 s against 0.35 s, of a million tiny sections
// 0.27 s against 0.33 s; no difference on the trees of ordinary files,
// whose lists are short. Used for those lists alone.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/memory.hpp"

namespace converter {

// From two huge pages on a list's storage is mapped: smaller lists are no
// cost worth a mapping.
inline constexpr std::size_t kLargeList = std::size_t{4} << 20;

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
    if (bytes < kLargeList) return static_cast<T*>(::operator new(bytes));
    void* pages = platform::map_pages(bytes);
    if (pages == nullptr) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }

  void deallocate(T* items, std::size_t count) noexcept {
    const std::size_t bytes = count * kItem;
    if (bytes < kLargeList) {
      ::operator delete(items);
    } else {
      platform::unmap_pages(items, bytes);
    }
  }

  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector in such storage. One that outgrows its room on the way to the
// large size, past a sixteenth of it, goes there in one step: growing by
// doubling in small pages would fault in every page of every step.
template <typename T>
class LargeVector : public std::vector<T, LargeAllocator<T>> {
  using Base = std::vector<T, LargeAllocator<T>>;

 public:
  using Base::Base;

  void push_back(const T& item) {
    if (!must_jump()) return Base::push_back(item);
    T copy(item);  // `item` may be one of the items the jump moves
    jump();
    Base::push_back(std::move(copy));
  }
  void push_back(T&& item) {
    if (!must_jump()) return Base::push_back(std::move(item));
    T moved(std::move(item));
    jump();
    Base::push_back(std::move(moved));
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (!must_jump()) return Base::emplace_back(std::forward<Args>(args)...);
    T item(std::forward<Args>(args)...);
    jump();
    return Base::emplace_back(std::move(item));
  }

 private:
  // NOLINTNEXTLINE(bugprone-sizeof-expression): T may be a pointer, whose size is meant
  static constexpr std::size_t kJumpTo = kLargeList / sizeof(T);
  bool must_jump() const {
    return this->size() == this->capacity() && this->size() >= kJumpTo / 16 &&
           this->size() < kJumpTo;
  }
  void jump() { this->reserve(kJumpTo); }
};

}  // namespace converter
