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
//     kMergedMark (see datev_lodas_names.hpp);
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
Expected<EntryHeader, FormatError> group_key(const ParsedFile& head);

// Why `file`, read whole (parse_body, its bookings gathered when `group`
// is not null), cannot be filed under `key` into `group` (nullptr: it
// starts a group of its own) of `groups`; nullopt when it can. In this
// order, the first that applies:
//  1. "{Beraternummer|Mandantennummer} {mine} is written {theirs} in {path},
//     an earlier file of the same client": a file was filed under numbers of
//     the same values spelled otherwise (leading zeros);
//  2. "{key} is stated twice with different values": Settings::stated_twice;
//  3. "[Allgemein] stands after records", "[Satzbeschreibung] stands after
//     records";
//  4. "a CR without LF in line {n}" ("lines end in CR alone: save it with CR
//     LF" when no line ends in LF), then "line breaks of more than one kind";
//  5. "same content as {reference}", "same records as {reference}";
//  6. "its bookings are all in earlier files of the same group ({paths})",
//     "holds every booking of {reference}";
//  7. "a text in Stringbegrenzer does not end in line {n}", then
//     "Satzbeschreibung in line {n} has no record number";
//  8. "Satzbeschreibung {number} is described twice in the file";
//  9. "Feldtrennzeichen is not one character";
// 10. with records or descriptions: "Byte-order mark differs from {reference}";
// 11. with records: "an [Entfernen] section removes data before it, in
//     {reference}; import this file after the merged file";
// 12. "Abrechnungszeitraum {mine} differs from {the group's} in {reference}";
// 13. with records or descriptions: "{key} is {mine} here, {theirs} in
//     {reference}" ("not stated" for a key one lacks);
// 14. "encoding is {mine} here, {theirs} in {reference}";
// 15. "line breaks are {mine} here, {theirs} in {reference}";
// 16. "Satzbeschreibung {number} not found in the file";
// 17. "Satzbeschreibung {number} differs from {reference}".
// A {reference} is "{path}, the first file of the same group" or "{path},
// an earlier file of the same group". Text quoted from a file is cut to 40
// characters and "..." (quote_text); an empty number or key is named by its
// line instead ("Satzbeschreibung in line 22 not found in the file").
std::optional<Refusal> find_refusal(const ParsedFile& file, const EntryHeader& key,
                                    const GroupTable& groups, Group* group);

// `text` from a file as a reason shows it: valid UTF-8 (U+FFFD for what is
// not), at most 40 characters, then "..." when it is longer.
std::string quote_text(Bytes text);

}  // namespace converter::formats::datev_lodas
