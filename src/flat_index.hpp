// An index of items that are kept elsewhere (in a vector, in file order), by
// a key each item has. Files of a million distinct section names, setting
// keys or record numbers are indexed in eight bytes a slot, without an
// allocation per item, so that such a file costs little more than an
// ordinary one of its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace converter {

// A hash of `bytes`, eight bytes at a time.
std::size_t hash_bytes(std::string_view bytes);

// A hash that is the same for byte strings that are equal when ASCII letters
// are compared without regard to case (and, rarely, for some that are not,
// which the caller's comparison then tells apart).
std::size_t hash_bytes_ignoring_ascii_case(std::string_view bytes);

// The 32 bits of `hash` an index keeps and places an item by: a hash
// already within 32 bits is its own tag.
inline std::uint32_t hash_tag(std::size_t hash) {
  return static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
}

class FlatIndex {
 public:
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

  // The position of the first item added under `hash` for which
  // `is_match(position)` holds; npos when there is none.
  template <typename IsMatch>
  std::size_t find(std::size_t hash, IsMatch is_match) const {
    if (slots_.empty()) return npos;
    const std::uint32_t tag = hash_tag(hash);
    for (std::size_t at = tag & mask(); slots_[at].position != 0; at = (at + 1) & mask()) {
      if (slots_[at].tag == tag && is_match(slots_[at].position - 1)) {
        return slots_[at].position - 1;
      }
    }
    return npos;
  }

  // Adds the item at `position` under `hash`. Throws std::bad_alloc when
  // memory runs out and std::length_error for a position beyond what a slot
  // holds; the index is as it was then.
  void add(std::size_t hash, std::size_t position);

  // Makes room for `count` items in all, so that adding up to that many
  // cannot fail. Throws std::bad_alloc when memory runs out; the index is
  // as it was then.
  void reserve(std::size_t count);

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint32_t tag;
    std::uint32_t position;  // the item's position + 1; 0 for an empty slot
  };

  std::size_t mask() const { return slots_.size() - 1; }
  void rebuild(std::size_t slots);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace converter
