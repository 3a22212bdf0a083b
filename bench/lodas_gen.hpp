// Synthetic LODAS import files for the benchmarks: realistic files (CR LF,
// cp1252 bytes, the sections an export writes) and the adversarial shapes the
// parser must stay linear on. Everything is a pure function of its arguments
// and the seed, so two runs with the same seed write the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// splitmix64: small, fast, and the same sequence on every platform (the
// standard distributions are not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound); bound > 0.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// What all files of one advisor/client pair share: the numbers, the client's
// name and the record descriptions (identical in every file of the group, so
// that merging never meets a conflicting description).
struct GroupProfile {
  std::string beraternummer;
  std::string mandantennummer;
  std::string client_name;                  // cp1252, e.g. "M\xFCller Bau GmbH"
  std::string descriptions;                 // the content of [Satzbeschreibung]
  std::vector<std::string> record_numbers;  // the numbers the data records use
};

// The profile of group `index` of a corpus made with `seed`.
GroupProfile make_group(std::uint64_t seed, std::size_t index);

// The Personalnummern a file's bookings are for: `first` up to
// `first + count - 1`. Files of one group that book for staff of their own
// never hold the same booking line.
struct Staff {
  std::uint64_t first = 1;
  std::uint64_t count = 9999;
};

// Appends one ordinary LODAS file of exactly `size` bytes (at least 2 KiB) to
// `out`: [Allgemein] with both numbers, [Satzbeschreibung], data records of
// about 40 bytes for `staff` in [Bewegungsdaten] sections of at most
// `max_section` bytes each, and sometimes a closing [Hinweisdaten] section.
// `month` (0-based, counted from January 2020) is the accounting period of
// every booking.
void append_normal_file(std::string& out, const GroupProfile& group, std::size_t size,
                        std::size_t max_section, unsigned month, Staff staff, Rng& rng);

// Appends a small ordinary LODAS file with a single booking in `month`, for
// Personalnummer `index + 1` (so files of distinct indexes below 99,999 book
// distinct lines), as a program writes one file per booking.
void append_booking_file(std::string& out, const GroupProfile& group, unsigned month,
                         std::size_t index);

// A single ordinary file of exactly `size` bytes for the group of `seed`, its
// records in sections of at most 1 MiB: the yardstick an adversarial file of
// the same size is compared with.
std::string normal_file(std::uint64_t seed, std::size_t size);

// The adversarial files. Each is a valid LODAS file (both numbers present, so
// the tool parses and merges it) built around one shape:
enum class Adversarial {
  UnclosedBrackets,  // `lines` lines that begin with "[" and never close
  EmptyNumbers,      // `lines` lines "BeraterNr=" without digits, the valid numbers last
  LongSectionName,   // a "[" whose "]" comes `lines` lines later
  BigSection,        // one data section of `bytes` bytes
  // `lines` data records whose numbers are written in ever other ways
  // ("10", "010", "+10", ...), and one description that differs from the
  // group's first file (group_start_file) on a number no record uses: the
  // file joins the group, after a look at the number of every record.
  DistinctNumbers,
  TinySections,  // `lines` sections of one data record each
  // Files of many small items, about 64 bytes each: `lines` sections of
  // distinct names with a line of text each, `lines` descriptions of
  // distinct numbers, and `lines` settings of distinct keys.
  DistinctSections,
  DistinctDescriptions,
  DistinctKeys,
};
std::string adversarial_file(Adversarial kind, std::uint64_t seed, std::size_t lines,
                             std::size_t bytes);

// A small ordinary file that starts the group of the adversarial files: it
// describes the number that a DistinctNumbers file describes otherwise. Named
// so that it sorts first, it makes the adversarial file a later file of its
// group; put beside the normal file of the same size too, for a fair
// comparison.
std::string group_start_file(std::uint64_t seed);

// One file of a corpus tree: its path below the root (cp1252 bytes, "/"
// separated), its size, its group, the group's month and the file's staff.
struct TreeFile {
  std::string path;
  std::size_t size;
  std::size_t group;
  unsigned month;
  Staff staff;
};

// The layout of a corpus of `files` files in `groups` groups, `total` bytes
// together: advisor folder / client folder / year / file, with file sizes
// varying around their mean and adding up to `total` exactly. All files of a
// group are of one month (its parts, "Lohn Januar 2024 Teil 2.txt", and its
// corrections in "Korrekturen"), each for staff of its own.
std::vector<TreeFile> plan_tree(std::uint64_t seed, std::size_t total, std::size_t files,
                                std::size_t groups);

// `files` one-booking files of one client (group 0 of `seed`), at most
// 99,999: their month and their paths,
// ".../2024/Einzelbuchungen/Lohn Januar 2024 Buchung 00001.txt" and on;
// file i is made with append_booking_file(..., month, i).
struct BookingFiles {
  unsigned month;
  std::vector<std::string> paths;
};
BookingFiles plan_bookings(std::uint64_t seed, std::size_t files);

}  // namespace bench
