// The bookings of one client that the payroll system has paid or will pay:
// those of the files this run merges and of the files it imported before
// (".sic"), so that no booking reaches it twice. A booking is held in five
// bytes: 32 bits of its identity (BookingReader::identity) and the class of
// the file that holds it (its number modulo 256). A match says only which
// files may hold the booking; those are read again and their values compared
// before any file is refused, so that no file is refused on a hash alone.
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

  // How many bookings it holds (each once per class), and the bytes its
  // table takes.
  std::size_t size() const { return size_; }
  std::size_t bytes() const { return fingerprints_.capacity() * 5; }

 private:
  // A table of Robin Hood hashing: each booking's place is given by its
  // fingerprint, and a booking placed further from its own place than the
  // one it meets takes that one's slot, so that a look for a booking not
  // held ends after a few slots even when nine slots of ten are taken. The
  // table grows by a quarter when it is nine tenths full: it takes about
  // five to seven bytes a booking.
  static std::uint32_t fingerprint(std::uint64_t identity);
  std::size_t home(std::uint32_t fingerprint) const;
  std::size_t distance(std::size_t slot) const;
  void place(std::uint32_t fingerprint, std::uint8_t file_class);
  void grow(std::size_t slots);

  std::vector<std::uint32_t> fingerprints_;  // 0: an empty slot
  std::vector<std::uint8_t> classes_;
  std::size_t size_ = 0;
};

}  // namespace converter::formats::datev_lodas
