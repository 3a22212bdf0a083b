#include "formats/datev_lodas_ledger.hpp"

#include <algorithm>
#include <utility>

namespace converter::formats::datev_lodas {

std::uint32_t Ledger::fingerprint(std::uint64_t identity) {
  const auto high = static_cast<std::uint32_t>(identity >> 32);
  return high == 0 ? 1 : high;
}

std::size_t Ledger::home(std::uint32_t fingerprint) const {
  // The fingerprint scaled to the table: any size, no division.
  return static_cast<std::size_t>((std::uint64_t{fingerprint} * fingerprints_.size()) >> 32);
}

std::size_t Ledger::distance(std::size_t slot) const {
  const std::size_t own = home(fingerprints_[slot]);
  return slot >= own ? slot - own : slot + fingerprints_.size() - own;
}

void Ledger::suspects(const std::vector<std::uint64_t>& identities,
                      std::vector<Suspect>& out) const {
  if (size_ == 0) return;
  const std::size_t slots = fingerprints_.size();
  for (std::size_t i = 0; i < identities.size(); ++i) {
    const std::uint32_t wanted = fingerprint(identities[i]);
    std::size_t slot = home(wanted);
    // A booking lies no further from its place than the ones it passed.
    for (std::size_t d = 0; fingerprints_[slot] != 0 && distance(slot) >= d; ++d) {
      if (fingerprints_[slot] == wanted) out.push_back({i, classes_[slot]});
      if (++slot == slots) slot = 0;
    }
  }
}

void Ledger::place(std::uint32_t fingerprint, std::uint8_t file_class) {
  const std::size_t slots = fingerprints_.size();
  std::size_t slot = home(fingerprint);
  for (std::size_t d = 0;; ++d) {
    if (fingerprints_[slot] == 0) {
      fingerprints_[slot] = fingerprint;
      classes_[slot] = file_class;
      return;
    }
    const std::size_t theirs = distance(slot);
    if (theirs < d) {
      std::swap(fingerprint, fingerprints_[slot]);
      std::swap(file_class, classes_[slot]);
      d = theirs;
    }
    if (++slot == slots) slot = 0;
  }
}

void Ledger::grow(std::size_t slots) {
  std::vector<std::uint32_t> fingerprints(slots, 0);
  std::vector<std::uint8_t> classes(slots, 0);
  fingerprints.swap(fingerprints_);
  classes.swap(classes_);
  for (std::size_t i = 0; i < fingerprints.size(); ++i) {
    if (fingerprints[i] != 0) place(fingerprints[i], classes[i]);
  }
}

void Ledger::add(std::uint32_t file, const std::vector<std::uint64_t>& identities) {
  if (identities.empty()) return;
  const std::size_t needed = size_ + identities.size();
  if (10 * needed > 9 * fingerprints_.size()) {
    const std::size_t slots =
        std::max({std::size_t{64}, fingerprints_.size() / 4 * 5, needed / 9 * 10 + 10});
    grow(slots);
  }
  const auto file_class = static_cast<std::uint8_t>(class_of(file));
  const std::size_t slots = fingerprints_.size();
  for (const std::uint64_t identity : identities) {
    const std::uint32_t wanted = fingerprint(identity);
    // Once for each class: the file's own repeats, and a booking its class
    // holds already, add nothing a match would not find.
    bool held = false;
    std::size_t slot = home(wanted);
    for (std::size_t d = 0; fingerprints_[slot] != 0 && distance(slot) >= d; ++d) {
      if (fingerprints_[slot] == wanted && classes_[slot] == file_class) {
        held = true;
        break;
      }
      if (++slot == slots) slot = 0;
    }
    if (held) continue;
    place(wanted, file_class);
    ++size_;
  }
}

}  // namespace converter::formats::datev_lodas
