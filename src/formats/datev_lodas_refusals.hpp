// Which files cannot go into a merged file: those the payroll system would
// read differently there than on their own. The merged file carries the
// first file's "[Allgemein]" and one description per record number, so a
// file is merged only when its settings and descriptions mean the same.
#pragma once

#include <optional>
#include <vector>

#include "formats/datev_lodas.hpp"
#include "formats/framework.hpp"

namespace converter::formats::datev_lodas {

// Why `file`, whose "[Allgemein]" sections state `settings`, cannot join
// `group` (nullptr: it starts a group of its own); nullopt when it can. The
// reasons, checked in this order:
//  1. SectionNotFound("Allgemein"): the file has no "[Allgemein]" section.
//  2. InvalidLine "{key} is stated twice with different values": see
//     Settings::stated_twice.
//  3. InvalidLine "same content as {path}, an earlier file of the same group":
//     the group holds a file of exactly these bytes.
//  4. InvalidLine "Satzbeschreibung {number} is described twice in the
//     file": two descriptions of a number differ in their layout, and a data
//     record of the file uses it; of several, the one whose differing second
//     description comes first.
//  5. InvalidLine "{key} differs from the first file of the same group": the
//     file has a description or a data record, and one of it and the group's
//     first file states a key of kComparedSettings that the other does not,
//     or both state it with values that differ; StammdatenGueltigAb only when
//     the file has a data record in "[Stammdaten]". Keys in the order of
//     kComparedSettings.
//  6. InvalidLine "Satzbeschreibung {number} differs from an earlier file of
//     the same group": the file describes a number that its data records use
//     with another layout than the group's first description of it; of
//     several, the one the file describes first.
// A {number} is the file's first description's number as it writes it,
// without the blanks and tabs around it. Numbers are the same by
// number_identity, layouts by description_layout.
std::optional<FormatError> find_refusal(const ParsedFile& file, const Settings& settings,
                                        Group* group);

}  // namespace converter::formats::datev_lodas
