#include "formats/datev_lodas_bookings.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace converter::formats::datev_lodas {

namespace {

// Bits of the filter per booking, and probes per booking: a file of
// bookings that the group does not hold is told so by its first booking
// but for about one time in thirty (then by its second, mostly). A byte a
// booking: the filters of the 1 GiB tree of the benchmark (27 million
// bookings) take about 50 MiB, within its peak memory target (1.1 times the
// input plus 32 MiB); twice the bits took it past that.
constexpr std::size_t kBitsPerBooking = 8;
constexpr unsigned kProbes = 3;

// Calls visit(hash) for each booking of `file`: its gathered hashes, or
// else its lines hashed again.
template <typename Visit>
void for_each_booking_hash(const ParsedFile& file, Visit visit) {
  if (file.booking_hashes.size() == file.bookings) {
    for (const std::uint64_t hash : file.booking_hashes) visit(hash);
    return;
  }
  for_each_booking(file, [&](Bytes line) { visit(booking_hash(line)); });
}

}  // namespace

namespace {

// The bits of a booking lie in one word of a filter: one cache line a
// booking, against one each probe (a group's filter is larger than a cache).
std::uint64_t filter_bits(std::uint64_t hash) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < kProbes; ++i) bits |= std::uint64_t{1} << ((hash >> (6 * i)) & 63);
  return bits;
}

// The word of a booking: the high half of its hash scaled to the words,
// so that a filter holds as many words as it needs and no more.
std::size_t filter_word(const std::vector<std::uint64_t>& words, std::uint64_t hash) {
  return static_cast<std::size_t>(((hash >> 32) * words.size()) >> 32);
}

}  // namespace

void BookingIndex::filter_add(std::uint64_t hash) {
  if (filters_.empty() || filters_.back().count == filters_.back().capacity) {
    const std::size_t capacity = std::max<std::size_t>(1024, 2 * bookings_);
    Filter next;
    next.words.assign(std::max<std::size_t>(1, capacity * kBitsPerBooking / 64), 0);
    next.capacity = capacity;
    filters_.push_back(std::move(next));
  }
  Filter& filter = filters_.back();
  filter.words[filter_word(filter.words, hash)] |= filter_bits(hash);
  ++filter.count;
}

bool BookingIndex::filter_may_hold(std::uint64_t hash) const {
  const std::uint64_t bits = filter_bits(hash);
  return std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
    return (filter.words[filter_word(filter.words, hash)] & bits) == bits;
  });
}

void BookingIndex::exact_add(Exact& exact, const ParsedFile& file, std::size_t position) {
  if (exact.distinct.size() <= position) exact.distinct.resize(position + 1, 0);
  const auto file_number = static_cast<std::uint32_t>(position);
  for_each_booking(file, [&](Bytes line) {
    const std::uint64_t hash = booking_hash(line);
    const auto [first, last] = exact.bookings.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (it->second.file == file_number && it->second.line == line) return;
    }
    exact.bookings.emplace(hash, Held{line, file_number});
    ++exact.distinct[position];
  });
}

std::optional<RepeatedBookings> BookingIndex::find(const ParsedFile& file,
                                                   const std::vector<ParsedFile>& files) {
  if (file.bookings == 0 || files.empty() || bookings_ == 0) return std::nullopt;
  if (!exact_) {
    if (filters_.empty()) {
      for (const ParsedFile& earlier : files) {
        for_each_booking_hash(earlier, [&](std::uint64_t hash) { filter_add(hash); });
      }
    }
    bool all_may_be_held = true;
    bool holds_a_least = false;
    for_each_booking_hash(file, [&](std::uint64_t hash) {
      if (all_may_be_held && !filter_may_hold(hash)) all_may_be_held = false;
      // Most hashes are above every least one: no lookup for them.
      if (!holds_a_least && hash <= largest_least_ && least_.count(hash) != 0) holds_a_least = true;
    });
    if (!all_may_be_held && !holds_a_least) return std::nullopt;
    Exact exact;
    for (std::size_t i = 0; i < files.size(); ++i) exact_add(exact, files[i], i);
    exact_ = std::move(exact);
  }

  // Each distinct booking of the file, and where the group holds it.
  std::unordered_multimap<std::uint64_t, Bytes> mine;
  for_each_booking(file, [&](Bytes line) {
    const std::uint64_t hash = booking_hash(line);
    const auto [first, last] = mine.equal_range(hash);
    if (std::none_of(first, last, [&](const auto& held) { return held.second == line; })) {
      mine.emplace(hash, line);
    }
  });
  // Only the files that hold one of its bookings are counted: a group of
  // thousands of files costs nothing more per file.
  std::unordered_map<std::size_t, std::size_t> held_of;  // file -> its distinct bookings held
  std::vector<std::size_t> first_holders;
  bool all_held = true;
  for (const auto& [hash, line] : mine) {
    std::size_t first = std::numeric_limits<std::size_t>::max();
    const auto [from, to] = exact_->bookings.equal_range(hash);
    for (auto it = from; it != to; ++it) {
      if (it->second.line != line) continue;
      ++held_of[it->second.file];
      first = std::min<std::size_t>(first, it->second.file);
    }
    if (first == std::numeric_limits<std::size_t>::max()) {
      all_held = false;
    } else {
      first_holders.push_back(first);
    }
  }
  if (all_held) {
    std::sort(first_holders.begin(), first_holders.end());
    first_holders.erase(std::unique(first_holders.begin(), first_holders.end()),
                        first_holders.end());
    return RepeatedBookings{RepeatedBookings::Kind::AllInEarlier, std::move(first_holders)};
  }
  std::optional<std::size_t> holds_all_of;  // the first such file
  for (const auto& [position, held] : held_of) {
    const std::size_t distinct =
        position < exact_->distinct.size() ? exact_->distinct[position] : 0;
    if (distinct > 0 && held == distinct && (!holds_all_of || position < *holds_all_of)) {
      holds_all_of = position;
    }
  }
  if (holds_all_of) return RepeatedBookings{RepeatedBookings::Kind::HoldsAllOf, {*holds_all_of}};
  return std::nullopt;
}

void BookingIndex::add(const ParsedFile& file, std::size_t position) {
  if (file.bookings == 0) return;
  const auto least = least_.emplace(file.least_booking, static_cast<std::uint32_t>(position));
  try {
    if (exact_) exact_add(*exact_, file, position);
    if (!filters_.empty()) {
      for_each_booking_hash(file, [&](std::uint64_t hash) { filter_add(hash); });
    }
  } catch (...) {
    // The exact bookings may hold some of this file's: they go, and are
    // made again when asked for. Bits of the filter set for it only make a
    // later file be compared exactly.
    exact_.reset();
    least_.erase(least);
    throw;
  }
  largest_least_ = std::max(largest_least_, file.least_booking);
  bookings_ += file.bookings;
}

}  // namespace converter::formats::datev_lodas
