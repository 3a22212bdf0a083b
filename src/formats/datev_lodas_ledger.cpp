#include "formats/datev_lodas_ledger.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace converter::formats::datev_lodas {

namespace {

// Whether a bucket holds `value`: its twelve fingerprints compared four at
// a time (vector compares where the processor has them), without a branch
// for each. Every booking of a client is looked for, on the one thread that
// files them: bench/, against a loop over the bucket's slots alone, the
// 1 GiB tree took 0.70 s against 0.87 s (wall; CPU 4.81 s against 5.06 s),
// the 256 MiB tree 0.18 s against 0.23 s.
template <typename Bucket>
bool holds(const Bucket& bucket, std::uint32_t value) {
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  static_assert(sizeof(bucket.fingerprints) == 3 * sizeof(Lanes));
  const Lanes wanted = {value, value, value, value};
  Lanes first;
  Lanes second;
  Lanes third;
  std::memcpy(&first, bucket.fingerprints, sizeof(Lanes));
  std::memcpy(&second, bucket.fingerprints + 4, sizeof(Lanes));
  std::memcpy(&third, bucket.fingerprints + 8, sizeof(Lanes));
  const Lanes found = (first == wanted) | (second == wanted) | (third == wanted);
  std::uint64_t halves[2];
  std::memcpy(halves, &found, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
}

}  // namespace

std::uint32_t Ledger::fingerprint(std::uint64_t identity) {
  // The upper half mixed (a one-to-one mix: equal halves stay equal, no
  // others become so), so that the bookings of one bucket, which the
  // fingerprint places, have fingerprints of all values, not neighbouring
  // ones, and each of its 32 bits tells bookings apart.
  auto mixed = static_cast<std::uint32_t>(identity >> 32);
  mixed ^= mixed >> 16;
  mixed *= 0x85ebca6bU;
  mixed ^= mixed >> 13;
  mixed *= 0xc2b2ae35U;
  mixed ^= mixed >> 16;
  return mixed == 0 ? 1 : mixed;
}

std::size_t Ledger::home(std::uint32_t fingerprint) const {
  // Scaled to the table: any number of buckets, no division.
  return static_cast<std::size_t>((std::uint64_t{fingerprint} * buckets_.size()) >> 32);
}

void Ledger::suspects(const std::vector<std::uint64_t>& identities,
                      std::vector<Suspect>& out) const {
  if (size_ == 0) return;
  for (std::size_t i = 0; i < identities.size(); ++i) {
    const std::uint32_t wanted = fingerprint(identities[i]);
    for (std::size_t at = home(wanted);; at = next(at)) {
      const Bucket& bucket = buckets_[at];
      if (holds(bucket, wanted)) {
        for (std::size_t slot = 0; slot < bucket.taken; ++slot) {
          if (bucket.fingerprints[slot] == wanted) out.push_back({i, bucket.classes[slot]});
        }
      }
      // A booking is never placed past a bucket with room.
      if (bucket.taken < kSlots) break;
    }
  }
}

void Ledger::place(std::uint32_t fingerprint, std::uint8_t file_class) {
  std::size_t at = home(fingerprint);
  while (buckets_[at].taken == kSlots) at = next(at);
  Bucket& bucket = buckets_[at];
  bucket.fingerprints[bucket.taken] = fingerprint;
  bucket.classes[bucket.taken] = file_class;
  ++bucket.taken;
}

void Ledger::grow(std::size_t buckets) {
  std::vector<Bucket> fresh(buckets, Bucket{});
  fresh.swap(buckets_);
  // In the order of their buckets, which is nearly that of the new ones.
  for (const Bucket& bucket : fresh) {
    for (std::size_t slot = 0; slot < bucket.taken; ++slot) {
      place(bucket.fingerprints[slot], bucket.classes[slot]);
    }
  }
}

void Ledger::shrink_to_fit() {
  const std::size_t buckets = std::max<std::size_t>(4, size_ * 20 / (19 * kSlots) + 1);
  if (buckets < buckets_.size()) grow(buckets);
}

void Ledger::make_room(std::size_t more) {
  const std::size_t needed = size_ + more;
  // Nineteen twentieths full at most: a booking's own bucket mostly has
  // room, and a look seldom reads a second one.
  if (20 * needed > 19 * kSlots * buckets_.size()) {
    // Four times as large while the table is small, so that a client's
    // bookings are placed again fewer times than at half as much again
    // (bench/, the 256 MiB tree of 100 clients: the reading took 0.18 s
    // against 0.23 s); by half beyond, where memory counts.
    const std::size_t larger =
        buckets_.size() < kQuickGrowth ? buckets_.size() * 4 : buckets_.size() / 2 * 3;
    grow(std::max({std::size_t{4}, larger, needed * 20 / (19 * kSlots) + 1}));
  }
}

void Ledger::look_and_add(std::uint32_t file, const std::vector<std::uint64_t>& identities,
                          std::vector<Suspect>& out, std::vector<std::uint32_t>* added) {
  if (added != nullptr) added->clear();
  if (identities.empty()) return;
  make_room(identities.size());
  if (added != nullptr) added->reserve(identities.size());
  const auto file_class = static_cast<std::uint8_t>(class_of(file));
  for (std::size_t i = 0; i < identities.size(); ++i) {
    const std::uint32_t wanted = fingerprint(identities[i]);
    // Once for each class, as add does: a booking its class holds already
    // (an earlier file of it, or this file's own repeat) is a suspect of
    // that class and is not added again.
    bool held = false;
    for (std::size_t at = home(wanted);; at = next(at)) {
      Bucket& bucket = buckets_[at];
      if (holds(bucket, wanted)) {
        for (std::size_t slot = 0; slot < bucket.taken; ++slot) {
          if (bucket.fingerprints[slot] != wanted) continue;
          out.push_back({i, bucket.classes[slot]});
          held |= bucket.classes[slot] == file_class;
        }
      }
      // A booking is never placed past a bucket with room: the look ends
      // at the first one.
      if (bucket.taken < kSlots) {
        if (held) break;
        bucket.fingerprints[bucket.taken] = wanted;
        bucket.classes[bucket.taken] = file_class;
        ++bucket.taken;
        ++size_;
        if (added != nullptr) added->push_back(static_cast<std::uint32_t>(at));
        break;
      }
    }
  }
}

void Ledger::leave_out_own_repeats(const std::vector<std::uint64_t>& identities, std::uint32_t file,
                                   std::vector<Suspect>& suspects) {
  const std::uint32_t own = class_of(file);
  // By identity: whether its first time in the file is a suspect of its own class.
  std::unordered_map<std::uint64_t, bool> held_before;
  for (const Suspect& suspect : suspects) {
    if (suspect.file_class == own) held_before.emplace(identities[suspect.booking], false);
  }
  if (held_before.empty()) return;
  std::unordered_map<std::uint64_t, std::size_t> first_time;
  for (std::size_t position = 0; position < identities.size(); ++position) {
    if (held_before.count(identities[position]) != 0) {
      first_time.emplace(identities[position], position);
    }
  }
  for (const Suspect& suspect : suspects) {
    const std::uint64_t identity = identities[suspect.booking];
    if (suspect.file_class == own && first_time.at(identity) == suspect.booking) {
      held_before[identity] = true;
    }
  }
  suspects.erase(std::remove_if(suspects.begin(), suspects.end(),
                                [&](const Suspect& suspect) {
                                  return suspect.file_class == own &&
                                         !held_before.at(identities[suspect.booking]);
                                }),
                 suspects.end());
}

void Ledger::take_back(const std::vector<std::uint32_t>& added) {
  // Each was the last of its bucket when it was added.
  for (std::size_t i = added.size(); i-- > 0;) {
    Bucket& bucket = buckets_[added[i]];
    --bucket.taken;
    bucket.fingerprints[bucket.taken] = 0;
    --size_;
  }
}

void Ledger::add(std::uint32_t file, const std::vector<std::uint64_t>& identities) {
  if (identities.empty()) return;
  make_room(identities.size());
  const auto file_class = static_cast<std::uint8_t>(class_of(file));
  for (const std::uint64_t identity : identities) {
    const std::uint32_t wanted = fingerprint(identity);
    // Once for each class: the file's own repeats, and a booking its class
    // holds already, add nothing a match would not find. Else it goes into
    // the first bucket with room.
    for (std::size_t at = home(wanted);; at = next(at)) {
      Bucket& bucket = buckets_[at];
      bool held = false;
      if (holds(bucket, wanted)) {
        for (std::size_t slot = 0; slot < bucket.taken; ++slot) {
          held |= bucket.fingerprints[slot] == wanted && bucket.classes[slot] == file_class;
        }
      }
      if (held) break;
      if (bucket.taken < kSlots) {
        bucket.fingerprints[bucket.taken] = wanted;
        bucket.classes[bucket.taken] = file_class;
        ++bucket.taken;
        ++size_;
        break;
      }
    }
  }
}

}  // namespace converter::formats::datev_lodas
