// Which files cannot go into a merged file: those the payroll system would
// read differently there than on their own, those whose bookings would be
// paid twice, and those that are no input at all. Every such rule is here,
// in the order in which they are checked; reading a file gathers the facts
// (ParsedFile), these decide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "expected.hpp"
#include "formats/datev_lodas_group.hpp"
#include "formats/format_error.hpp"

namespace converter::formats::datev_lodas {

// The inputs that merged files renamed to ".sic" list (the payroll system
// imported them): by digest, the path of the ".sic" file as the log shows it.
using ImportedInputs = std::unordered_map<std::uint64_t, std::string>;

// Why a file is refused: the reason as the log and the summary give it, and
// whether it differs from the group's first file in a way that the summary
// counts (a file that most of a group differs from is likely the odd one).
struct Refusal {
  std::string reason;
  bool differs_from_first = false;
};

// Why the file whose head is `head` is no input before its numbers are
// read, in this order:
//  1. "a UTF-16 file: save it as ANSI or UTF-8 and start again": it starts
//     with a UTF-16 byte-order mark;
//  2. "a merged file written by this tool, so it is never read again": an
//     "[Allgemein]" line of the file starts with its comment character and
//     kMergedMark (see datev_lodas_mark.hpp);
//  3. "imported already with {.sic path}": a merged file in `imported`
//     lists a file of its digest.
// All InvalidLine, the third one listed as imported (FormatError::listing).
std::optional<FormatError> refuse_before_numbers(const ParsedFile& head,
                                                 const ImportedInputs& imported);

// The group key of `head`: SectionNotFound("Allgemein") when it has no
// "[Allgemein]" section (no LODAS file at all), BeraternummerNotFound or
// MandantennummerNotFound when "[Allgemein]" does not state "BeraterNr" or
// "MandantenNr" as digits alone. A number anywhere else in the file never
// counts. A file that has an "[Allgemein]" only when a CR alone ends a line
// is a LODAS file all the same: it is refused for that CR, in the words of
// find_refusal's 4 (the checks before that one need the lines the payroll
// system reads).
Expected<GroupKey, FormatError> group_key(const ParsedFile& head);

// The last check of a file: whether a booking of it reached the client's
// ledger already (this run's merged files, the files imported before). Its
// reason says how many and where: "2 of its 3 bookings are in {reference}"
// (see held_bookings_text).
class BookingCheck {
 public:
  // The refusal of `file`, filed under `key`, for bookings held already;
  // nullopt when none is. Throws std::bad_alloc when memory runs out.
  virtual std::optional<Refusal> held(const ParsedFile& file, const GroupKey& key) = 0;

 protected:
  ~BookingCheck() = default;
};

// Reads the files of a group again for the comparisons that a digest alone
// cannot settle ("same content", "same records").
class GroupReader {
 public:
  // The bytes of `file` as the run first read them, valid until the next
  // call; nullopt when it cannot be read so (then it counts as the same).
  virtual std::optional<Bytes> bytes_of(const GroupFile& file) = 0;

 protected:
  ~GroupReader() = default;
};

// Why `file`, read whole (parse_body), cannot be filed under `key` into
// `group` (nullptr: it starts a group of its own) of `groups`; nullopt when
// it can. In this order, the first that applies:
//  1. "{Beraternummer|Mandantennummer} {mine} is written {theirs} in {path},
//     an earlier file of the same client": a file was filed under numbers of
//     the same values spelled otherwise (leading zeros);
//  2. "{key} is stated twice with different values": Settings::stated_twice;
//  3. "[Allgemein] stands after records", "[Satzbeschreibung] stands after
//     records";
//  4. "a CR without LF in line {n}" ("lines end in CR alone: save it with CR
//     LF" when no line ends in LF), then "line breaks of more than one kind";
//  5. "same content as {reference}", "same records as {reference}": the
//     candidates a digest names are read again with `reader` and compared
//     (without one, a digest alone decides);
//  6. "a text in Stringbegrenzer does not end in line {n}", then
//     "Satzbeschreibung in line {n} has no record number";
//  7. "Satzbeschreibung {number} is described twice in the file";
//  8. "Feldtrennzeichen is not one character";
//  9. with records or descriptions: "Byte-order mark differs from {reference}";
// 10. with records: "an [Entfernen] section removes data before it, in
//     {reference}; import this file after the merged file";
// 11. "Abrechnungszeitraum {mine} differs from {the group's} in {reference}";
// 12. with records or descriptions: "{key} is {mine} here, {theirs} in
//     {reference}" ("not stated" for a key one lacks);
// 13. "encoding is {mine} here, {theirs} in {reference}";
// 14. "line breaks are {mine} here, {theirs} in {reference}";
// 15. "Satzbeschreibung {number} not found in the file";
// 16. "Satzbeschreibung {number} differs from {reference}";
// 17. bookings held already (`bookings`, when not null): last, since
//     reading a booking by value needs every check of how the file reads.
// A {reference} is "{path}, the first file of the same group" or "{path},
// an earlier file of the same group". Text quoted from a file is cut to 40
// characters and "..." (quote_text); an empty number or key is named by its
// line instead ("Satzbeschreibung in line 22 not found in the file").
std::optional<Refusal> find_refusal(const ParsedFile& file, const GroupKey& key,
                                    const GroupTable& groups, const Group* group,
                                    GroupReader* reader = nullptr,
                                    BookingCheck* bookings = nullptr);

// How a reason says where `held` of a file's `bookings` bookings stand:
// "its booking is in", "its 3 bookings are in", "1 of its 3 bookings is
// in", "2 of its 3 bookings are in" {in}, and, for those imported, "were
// imported already with" {imported} ("or were ..." after {in}). Either
// text may be empty.
std::string held_bookings_text(std::size_t held, std::size_t bookings, const std::string& in,
                               const std::string& imported);

// `names` as a reason lists files: at most three, then ", and {n} more".
std::string listed_files(const std::vector<std::string>& names);

// How a reason names the files of `group` at `positions` (in group order)
// that hold bookings of another: as reference() does for one ("{path}, the
// first file of the same group"), "{path}, {path}, earlier files of the
// same group" for more.
std::string group_files_text(const Group& group, const std::vector<std::size_t>& positions);

}  // namespace converter::formats::datev_lodas
