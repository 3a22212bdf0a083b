#include "formats/datev_lodas_ledger.hpp"

#include <algorithm>

namespace converter::formats::datev_lodas {

namespace {

// Whether a bucket holds `value`: sixteen compares the compiler makes at
// once, where a loop that stopped at the first would branch at each.
template <typename Bucket>
bool holds(const Bucket& bucket, std::uint32_t value) {
  std::uint32_t found = 0;
  for (const std::uint32_t fingerprint : bucket.fingerprints) found |= fingerprint == value;
  return found != 0;
}

}  // namespace

std::uint32_t Ledger::fingerprint(std::uint64_t identity) {
  const auto high = static_cast<std::uint32_t>(identity >> 32);
  return high == 0 ? 1 : high;
}

std::size_t Ledger::home(std::uint32_t fingerprint) const {
  // The fingerprint scaled to the table: any number of buckets, no division.
  return static_cast<std::size_t>((std::uint64_t{fingerprint} * buckets_.size()) >> 32);
}

void Ledger::suspects(const std::vector<std::uint64_t>& identities,
                      std::vector<Suspect>& out) const {
  if (size_ == 0) return;
  for (std::size_t i = 0; i < identities.size(); ++i) {
    const std::uint32_t wanted = fingerprint(identities[i]);
    for (std::size_t at = home(wanted);; at = next(at)) {
      if (holds(buckets_[at], wanted)) {
        for (std::size_t slot = 0; slot < taken_[at]; ++slot) {
          if (buckets_[at].fingerprints[slot] == wanted) out.push_back({i, classes_[at].of[slot]});
        }
      }
      // A booking is never placed past a bucket with room.
      if (taken_[at] < kSlots) break;
    }
  }
}

void Ledger::place(std::uint32_t fingerprint, std::uint8_t file_class) {
  std::size_t at = home(fingerprint);
  while (taken_[at] == kSlots) at = next(at);
  const std::uint8_t slot = taken_[at]++;
  buckets_[at].fingerprints[slot] = fingerprint;
  classes_[at].of[slot] = file_class;
}

void Ledger::grow(std::size_t buckets) {
  std::vector<Bucket> fingerprints(buckets, Bucket{});
  std::vector<Classes> classes(buckets, Classes{});
  std::vector<std::uint8_t> taken(buckets, 0);
  fingerprints.swap(buckets_);
  classes.swap(classes_);
  taken.swap(taken_);
  // In the order of their buckets, which is nearly that of the new ones.
  for (std::size_t at = 0; at < fingerprints.size(); ++at) {
    for (std::size_t slot = 0; slot < taken[at]; ++slot) {
      place(fingerprints[at].fingerprints[slot], classes[at].of[slot]);
    }
  }
}

void Ledger::shrink_to_fit() {
  const std::size_t buckets = std::max<std::size_t>(4, size_ * 20 / (19 * kSlots) + 1);
  if (buckets < buckets_.size()) grow(buckets);
}

void Ledger::add(std::uint32_t file, const std::vector<std::uint64_t>& identities) {
  if (identities.empty()) return;
  const std::size_t needed = size_ + identities.size();
  // Nineteen twentieths full at most: a booking's own bucket mostly has
  // room, and a look seldom reads a second one.
  if (20 * needed > 19 * kSlots * buckets_.size()) {
    grow(std::max({std::size_t{4}, buckets_.size() / 2 * 3, needed * 20 / (19 * kSlots) + 1}));
  }
  const auto file_class = static_cast<std::uint8_t>(class_of(file));
  for (const std::uint64_t identity : identities) {
    const std::uint32_t wanted = fingerprint(identity);
    // Once for each class: the file's own repeats, and a booking its class
    // holds already, add nothing a match would not find. Else it goes into
    // the first bucket with room.
    for (std::size_t at = home(wanted);; at = next(at)) {
      bool held = false;
      if (holds(buckets_[at], wanted)) {
        for (std::size_t slot = 0; slot < taken_[at]; ++slot) {
          held |= buckets_[at].fingerprints[slot] == wanted && classes_[at].of[slot] == file_class;
        }
      }
      if (held) break;
      if (taken_[at] < kSlots) {
        const std::uint8_t slot = taken_[at]++;
        buckets_[at].fingerprints[slot] = wanted;
        classes_[at].of[slot] = file_class;
        ++size_;
        break;
      }
    }
  }
}

}  // namespace converter::formats::datev_lodas
