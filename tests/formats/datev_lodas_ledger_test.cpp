// What the ledger of a client answers: for each booking, the classes of the
// files that may hold it, and for a booking never added, none.
#include "formats/datev_lodas_ledger.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace converter::formats::datev_lodas {
namespace {

std::set<std::pair<std::size_t, std::uint32_t>> suspects_of(
    const Ledger& ledger, const std::vector<std::uint64_t>& identities) {
  std::vector<Ledger::Suspect> found;
  ledger.suspects(identities, found);
  std::set<std::pair<std::size_t, std::uint32_t>> pairs;
  for (const Ledger::Suspect& suspect : found) pairs.emplace(suspect.booking, suspect.file_class);
  EXPECT_EQ(pairs.size(), found.size()) << "a booking named twice for one class";
  return pairs;
}

TEST(LedgerTest, EachBookingWithTheClassesOfTheFilesThatHoldIt) {
  Ledger ledger;
  EXPECT_TRUE(suspects_of(ledger, {1, 2}).empty());
  const std::uint64_t a = 0x1111222233334444ULL;
  const std::uint64_t b = 0x5555666677778888ULL;
  const std::uint64_t c = 0x9999aaaabbbbccccULL;
  ledger.add(0, {a, b, a});  // a file's own repeats are held once
  ledger.add(1, {b});
  ledger.add(257, {c});          // the class of file 1
  EXPECT_EQ(ledger.size(), 4u);  // b once for each of two classes
  using Pairs = std::set<std::pair<std::size_t, std::uint32_t>>;
  EXPECT_EQ(suspects_of(ledger, {a, b, c, 0x42}), (Pairs{{0, 0}, {1, 0}, {1, 1}, {2, 1}}));
  // The fingerprint is made of the identity's upper half alone.
  ledger.add(2, {0x0000000012345678ULL});
  EXPECT_EQ(suspects_of(ledger, {0x00000000ffffffffULL}), (Pairs{{0, 2}}));
}

TEST(LedgerTest, GrowsWithoutLosingABooking) {
  // Enough bookings for the table to grow many times, in files of one to
  // a thousand; every booking held is found with its file's class, and
  // none of as many others is, but for a rare false match.
  std::mt19937_64 random(7);
  Ledger ledger;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> held;
  for (std::uint32_t file = 0; held.size() < 300000; ++file) {
    std::vector<std::uint64_t> identities(static_cast<std::size_t>(1 + random() % 1000));
    for (std::uint64_t& identity : identities) {
      identity = random();
      held.emplace_back(identity, Ledger::class_of(file));
    }
    ledger.add(file, identities);
  }
  std::vector<std::uint64_t> asked;
  asked.reserve(held.size());
  for (const auto& [identity, file_class] : held) asked.push_back(identity);
  std::vector<Ledger::Suspect> found;
  ledger.suspects(asked, found);
  std::vector<bool> seen(held.size(), false);
  for (const Ledger::Suspect& suspect : found) {
    if (suspect.file_class == held[suspect.booking].second) seen[suspect.booking] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
  std::vector<std::uint64_t> others(held.size());
  for (std::uint64_t& identity : others) identity = random();
  found.clear();
  ledger.suspects(others, found);
  EXPECT_LT(found.size(), 100u);  // 300,000 fingerprints of 32 bits: about 21 expected
  // Five and a third bytes a slot, the table at least six tenths full after
  // growing by half; made as small as it can be, nineteen twentieths.
  EXPECT_LE(ledger.bytes(), held.size() * 16 / 3 * 10 / 6);
  ledger.shrink_to_fit();
  EXPECT_LE(ledger.bytes(), held.size() * 57 / 10);
  found.clear();
  ledger.suspects(asked, found);
  std::fill(seen.begin(), seen.end(), false);
  for (const Ledger::Suspect& suspect : found) {
    if (suspect.file_class == held[suspect.booking].second) seen[suspect.booking] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

using Pairs = std::set<std::pair<std::size_t, std::uint32_t>>;

// look_and_add, then leave_out_own_repeats, as a file's check uses them.
Pairs look_and_add(Ledger& ledger, std::uint32_t file, const std::vector<std::uint64_t>& identities,
                   std::vector<std::uint32_t>& added) {
  std::vector<Ledger::Suspect> found;
  ledger.look_and_add(file, identities, found, &added);
  Ledger::leave_out_own_repeats(identities, file, found);
  Pairs pairs;
  for (const Ledger::Suspect& suspect : found) pairs.emplace(suspect.booking, suspect.file_class);
  EXPECT_EQ(pairs.size(), found.size()) << "a booking named twice for one class";
  return pairs;
}

TEST(LedgerTest, LookAndAddFindsOtherFilesBookingsNotTheFilesOwnRepeats) {
  const std::uint64_t a = 0x1111222233334444ULL;
  const std::uint64_t b = 0x5555666677778888ULL;
  const std::uint64_t c = 0x9999aaaabbbbccccULL;
  Ledger ledger;
  std::vector<std::uint32_t> added;
  EXPECT_TRUE(look_and_add(ledger, 0, {a, b, a, a}, added).empty());
  EXPECT_EQ(ledger.size(), 2u);  // its repeat of a added once
  EXPECT_EQ(added.size(), 2u);
  // File 1 repeats b, which file 0 holds: every time of it is suspected.
  EXPECT_EQ(look_and_add(ledger, 1, {c, b, c, b}, added), (Pairs{{1, 0}, {3, 0}}));
  // File 256, of file 0's class, holds a of that class: every time of it
  // stands, its own repeat of c none.
  EXPECT_EQ(look_and_add(ledger, 256, {c, a, c, a}, added),
            (Pairs{{0, 1}, {1, 0}, {2, 1}, {3, 0}}));
  // A file refused after all: its bookings go out again, the others' stay.
  const std::size_t before = ledger.size();
  const std::uint64_t d = 0x0123456789abcdefULL;
  look_and_add(ledger, 2, {d, d, a}, added);
  EXPECT_EQ(ledger.size(), before + 2);
  ledger.take_back(added);
  EXPECT_EQ(ledger.size(), before);
  EXPECT_TRUE(suspects_of(ledger, {d}).empty());
  EXPECT_EQ(suspects_of(ledger, {a}), (Pairs{{0, 0}}));
}

}  // namespace
}  // namespace converter::formats::datev_lodas
