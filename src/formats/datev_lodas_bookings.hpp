// The bookings of a group's files, so that a file whose bookings a group
// holds already is never merged: a copy under other comments, a merged file
// without its mark beside its inputs, a cumulative export that repeats last
// month's bookings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "formats/datev_lodas_model.hpp"

namespace converter::formats::datev_lodas {

// What a file's bookings repeat.
struct RepeatedBookings {
  enum class Kind {
    AllInEarlier,  // each of its bookings stands in an earlier file
    HoldsAllOf,    // it holds every booking of one earlier file
  };
  Kind kind;
  // AllInEarlier: the files its bookings stand in (each booking's first),
  // by their positions in the group, in order; HoldsAllOf: that file.
  std::vector<std::size_t> files;
};

// The bookings of the files of one group. Bookings are compared as their
// lines stand (booking_hash first, then the bytes). Most files repeat
// nothing, and that is told from a filter of a few bits per booking; only a
// file the filter cannot clear is compared booking by booking, and from
// then on the group keeps every booking of its files for that. So a group
// of millions of bookings costs a few bytes each (a list of 16-byte hashes
// per booking would hold more than the run's memory target allows: 1.1
// times the input plus 32 MiB), and the check of a file costs time linear
// in its bookings.
class BookingIndex {
 public:
  // What the bookings of `file` (whose booking_hashes were gathered) repeat
  // of the group's files `files`; nullopt when nothing, and for a file
  // without bookings. Throws std::bad_alloc when memory runs out; the index
  // is then still right.
  std::optional<RepeatedBookings> find(const ParsedFile& file,
                                       const std::vector<ParsedFile>& files);

  // Takes in the bookings of `file`, which becomes the group's file at
  // `position`. Throws std::bad_alloc when memory runs out; the index is
  // then as it was, as far as any answer of find goes.
  void add(const ParsedFile& file, std::size_t position);

 private:
  // A booking held for the exact comparison.
  struct Held {
    Bytes line;
    std::uint32_t file;
  };
  struct Exact {
    std::unordered_multimap<std::uint64_t, Held> bookings;  // each line once per file
    std::vector<std::size_t> distinct;                      // distinct bookings, by file
  };

  // A Bloom filter of booking hashes for up to `capacity` bookings. When
  // one is full, the next is twice as large: no filter is ever made anew
  // from the bookings, and a lookup asks a few.
  struct Filter {
    std::vector<std::uint64_t> words;
    std::size_t capacity = 0;
    std::size_t count = 0;
  };
  void filter_add(std::uint64_t hash);
  bool filter_may_hold(std::uint64_t hash) const;
  static void exact_add(Exact& exact, const ParsedFile& file, std::size_t position);

  std::vector<Filter> filters_;  // none until a second file asks
  std::size_t bookings_ = 0;     // of all the group's files
  // The least booking_hash of each file with bookings, and the largest of
  // them: a file that holds all of another's holds that one.
  std::unordered_multimap<std::uint64_t, std::uint32_t> least_;
  std::uint64_t largest_least_ = 0;
  std::optional<Exact> exact_;
};

}  // namespace converter::formats::datev_lodas
