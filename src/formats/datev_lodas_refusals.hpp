// Which files cannot go into a merged file: those the payroll system would
// read differently there than on their own, and those that are no input at
// all. The merged file carries the first file's "[Allgemein]" and one
// description per record number, so a file is merged only when its settings
// and descriptions mean the same, and every record it has is read with its
// own file's description.
#pragma once

#include <optional>

#include "expected.hpp"
#include "formats/datev_lodas_group.hpp"
#include "formats/format_error.hpp"

namespace converter::formats::datev_lodas {

// The group key of `file`, or why it is no input, checked in this order:
//  1. InvalidLine "a merged file written by this tool, so it is never read
//     again": an "[Allgemein]" line of the file starts with its comment
//     character and kMergedMark (see datev_lodas_names.hpp).
//  2. BeraternummerNotFound, MandantennummerNotFound: "[Allgemein]" does not
//     state "BeraterNr" or "MandantenNr" as digits alone. A number anywhere
//     else in the file never counts.
Expected<EntryHeader, FormatError> group_key(const ParsedFile& file);

// Why `file` cannot join `group` (nullptr: it starts a group of its own);
// nullopt when it can. The reasons, checked in this order (InvalidLine
// unless named):
//  1. "{key} is stated twice with different values": Settings::stated_twice.
//  2. "same content as {path}, an earlier file of the same group": the group
//     holds a file of exactly these bytes.
//  3. "same records as {path}, an earlier file of the same group": the group
//     holds a file of the same data records (Group::same_records).
//  4. "Satzbeschreibung {number} is described twice in the file": two of its
//     descriptions of one number differ in their layout; of several, the
//     one whose differing second description comes first.
//  5. "Feldtrennzeichen is not one character": it states one of another
//     length.
//  6. "Byte-order mark differs from the first file of the same group", then
//     "{key} differs from the first file of the same group": the file has a
//     description or a data record, and it starts with the byte-order mark
//     where the group's first file does not, or the other way round; or one
//     of them states a key of kComparedSettings that the other does not, or
//     both state it with values that differ (StammdatenGueltigAb only when
//     the file has a data record in "[Stammdaten]"). Keys in the order of
//     kComparedSettings.
//  7. "Satzbeschreibung {number} not found in the file": a data record of
//     its "[Stammdaten]" or "[Bewegungsdaten]" uses a number the file does
//     not describe; the first such record.
//  8. "Satzbeschreibung {number} differs from an earlier file of the same
//     group": the file describes a number that its data records use with
//     another layout than the group's first description of it; of several,
//     the one the file describes first.
// A {number} is the number as the file's first description of it (for 7:
// the record) writes it, without the white space around it. Numbers are the
// same by RecordNumber::identity, layouts by description_layout.
std::optional<FormatError> find_refusal(const ParsedFile& file, const Group* group);

}  // namespace converter::formats::datev_lodas
