// The bookings of one client that the payroll system has paid or will pay:
// those of the files this run merges and of the files it imported before
// (".sic"), so that no booking reaches it twice. A booking is held in five
// and a third bytes: 32 bits of its identity (BookingReader::identity) and
// the class of the file that holds it (its number modulo 256). A match says
// only which files may hold the booking; those are read again and their
// values compared before any file is refused, so that no file is refused on
// a hash alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace converter::formats::datev_lodas {

class Ledger {
 public:
  // The files a class stands for: every file whose number leaves this
  // remainder.
  static constexpr std::uint32_t kClasses = 256;
  static std::uint32_t class_of(std::uint32_t file) { return file % kClasses; }

  // One booking of a file that a file of the ledger may hold: its position
  // in the list asked for, and the class of that file.
  struct Suspect {
    std::size_t booking;
    std::uint32_t file_class;
  };

  // Appends to `out` a Suspect for each booking of `identities` and each
  // class of files that may hold it (a booking the ledger does not hold
  // has none, but for about one in a billion per file held).
  void suspects(const std::vector<std::uint64_t>& identities, std::vector<Suspect>& out) const;

  // Takes in the bookings `identities` of the file numbered `file`.
  // Throws std::bad_alloc when memory runs out; the ledger is then as it
  // was, as far as any answer of suspects goes.
  void add(std::uint32_t file, const std::vector<std::uint64_t>& identities);

  // suspects and add in one look at each booking: the bookings of file
  // `file` are looked for and added at once; `added` (unless nullptr)
  // tells take_back where. A booking the file's own class holds already is not added
  // again and stands as a suspect of that class: a booking the file
  // repeats is one of its own class from its second time on.
  // Throws std::bad_alloc when memory runs out; the ledger is then as it
  // was, as far as any answer of suspects goes.
  void look_and_add(std::uint32_t file, const std::vector<std::uint64_t>& identities,
                    std::vector<Suspect>& out, std::vector<std::uint32_t>* added);

  // Leaves out of `suspects`, look_and_add's answer for file `file`, those
  // of the file's own class that only its own earlier bookings raise: a
  // booking a file repeats is paid as often as the file says, and no other
  // file need be read again for it. Such a booking is of its own class from
  // its second time on; its first time is one only where an earlier file
  // of the class may hold it, and then every time stays.
  static void leave_out_own_repeats(const std::vector<std::uint64_t>& identities,
                                    std::uint32_t file, std::vector<Suspect>& suspects);

  // Takes the bookings look_and_add added back out (`added`, what it gave),
  // before anything else was added: for a file refused after all.
  void take_back(const std::vector<std::uint32_t>& added);

  // Makes the table as small as its bookings allow: for a client whose
  // files are read, so that a run of many clients holds each in as few
  // bytes as it can. Throws std::bad_alloc when memory runs out; the
  // ledger is then as it was.
  void shrink_to_fit();

  // How many bookings it holds (each once per class), and the bytes its
  // table takes.
  std::size_t size() const { return size_; }
  std::size_t bytes() const { return buckets_.capacity() * sizeof(Bucket); }

 private:
  // Bookings are held in buckets of one cache line each: twelve
  // fingerprints, their classes and how many slots are taken (they fill
  // from the first), so that a look reads one line. A booking goes into the
  // first bucket from its own (given by its fingerprint) that has room, so a
  // look for one ends at the first bucket that is not full: mostly its own,
  // even when nineteen slots of twenty are taken. The table grows by half
  // when it is that full.
  static constexpr std::size_t kSlots = 12;
  struct alignas(64) Bucket {
    std::uint32_t fingerprints[kSlots];
    std::uint8_t classes[kSlots];
    std::uint8_t taken;
  };
  static_assert(sizeof(Bucket) == 64);

  static std::uint32_t fingerprint(std::uint64_t identity);
  std::size_t home(std::uint32_t fingerprint) const;
  std::size_t next(std::size_t bucket) const {
    return bucket + 1 == buckets_.size() ? 0 : bucket + 1;
  }
  // Puts a booking into the first bucket from its own with room, which the
  // table has.
  void place(std::uint32_t fingerprint, std::uint8_t file_class);
  void grow(std::size_t buckets);
  // Below this many buckets (1 MiB) the table grows four times, beyond it by half.
  static constexpr std::size_t kQuickGrowth = std::size_t{1} << 14;
  // Makes room for `more` bookings.
  void make_room(std::size_t more);

  std::vector<Bucket> buckets_;
  std::size_t size_ = 0;
};

}  // namespace converter::formats::datev_lodas
