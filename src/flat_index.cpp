#include "flat_index.hpp"

#include <utility>

namespace converter {

namespace {

constexpr std::uint64_t kCaseBits = 0x2020202020202020ULL;

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 32);
}

template <bool kIgnoreCase>
std::size_t hash_words(std::string_view bytes) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ bytes.size();
  while (!bytes.empty()) {
    std::uint64_t word = 0;
    const std::size_t n = bytes.size() < sizeof word ? bytes.size() : sizeof word;
    std::memcpy(&word, bytes.data(), n);
    // With the bit that tells ASCII capitals from small letters set in every
    // byte, "A" and "a" give one word.
    if constexpr (kIgnoreCase) word |= kCaseBits;
    hash = mix(hash, word);
    bytes.remove_prefix(n);
  }
  return static_cast<std::size_t>(mix(hash, hash >> 29));
}

}  // namespace

std::size_t hash_bytes(std::string_view bytes) { return hash_words<false>(bytes); }

std::size_t hash_bytes_ignoring_ascii_case(std::string_view bytes) {
  return hash_words<true>(bytes);
}

void FlatIndex::add(std::size_t hash, std::size_t position) {
  if (position >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("more items than an index holds");
  }
  reserve(size_ + 1);
  const std::uint32_t tag = hash_tag(hash);
  std::size_t at = tag & mask();
  while (slots_[at].position != 0) at = (at + 1) & mask();
  slots_[at] = {tag, static_cast<std::uint32_t>(position + 1)};
  ++size_;
}

// At most half full, so that probe runs stay short.
void FlatIndex::reserve(std::size_t count) {
  if (count <= slots_.size() / 2) return;
  if (count >= std::numeric_limits<std::uint32_t>::max() ||
      count > std::numeric_limits<std::size_t>::max() / 4) {
    throw std::length_error("more items than an index holds");
  }
  std::size_t slots = slots_.empty() ? 16 : 2 * slots_.size();
  while (count > slots / 2) slots *= 2;
  rebuild(slots);
}

void FlatIndex::rebuild(std::size_t slots) {
  std::vector<Slot> old(slots, Slot{0, 0});
  old.swap(slots_);  // the new table is in place; a failed allocation changed nothing
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    std::size_t at = slot.tag & mask();
    while (slots_[at].position != 0) at = (at + 1) & mask();
    slots_[at] = slot;
  }
}

}  // namespace converter
