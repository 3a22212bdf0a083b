#!/usr/bin/env python3
"""Mutation testing of the rule code: whether every rule's test can fail.

Each entry of MUTATIONS changes one snippet of the rule code in
src/formats/ (the snippet must occur exactly once in its file). For each,
this script applies it to a copy of the working tree (build/mutations/tree,
kept in step with the tree's files as they stand, committed or not), builds
that copy in a debug build of its own (build/mutations/build, Ninja), runs
the unit tests, and with --e2e the end-to-end suite for a mutation the unit
tests let through, puts the file back, and prints a table: each mutation,
killed or survived, and by which tests. A mutation whose snippet does not
occur exactly once is "stale", never skipped in silence. A mutation marked
equivalent (the mutated code behaves identically for every input) says why
in its entry; it counts as expected only when it survives.

The tree itself is never changed: mutations go into the copy, and every
mutated file of the copy is put back, also when the run is interrupted
(Ctrl-C, SIGTERM, SIGHUP); a run killed outright leaves at most the copy
mutated, and the next run makes it the tree's again.

Not part of CI. Usage:

    python3 scripts/mutations.py                 # every mutation, unit tests
    python3 scripts/mutations.py --e2e           # and the end-to-end suite
    python3 scripts/mutations.py --only refusals-bom-without-content,layout-order-reversed
    python3 scripts/mutations.py --list          # the mutations, and which are stale
    python3 scripts/mutations.py --jobs 4        # parallel build jobs (default 4)

Builds and tests run at the lowest priority (nice 19). The exit status is 0
when every mutation is killed or shown equivalent, 1 otherwise.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Optional

ROOT = Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "mutations"
TREE = WORK / "tree"
BUILD = WORK / "build"
UNIT_TIMEOUT = 600
E2E_TIMEOUT = 1800


@dataclasses.dataclass(frozen=True)
class Mutation:
    name: str
    file: str  # below src/formats/
    original: str
    replacement: str
    kind: str  # one line: what kind of fault it plants
    equivalent: Optional[str] = None  # why it behaves as the code does, for every input


M = Mutation

MUTATIONS = [
    # ---- datev_lodas_refusals.cpp ------------------------------------------------------
    M("refusals-reference-last-file", "datev_lodas_refusals.cpp",
      "(&other == &group.files().front() ? \", the first file of the same group\"",
      "(&other == &group.files().back() ? \", the first file of the same group\"",
      "wrong file named: the group's last file called its first"),
    M("refusals-stammdaten-always-compared", "datev_lodas_refusals.cpp",
      "return file.master_data || !equal_ignoring_ascii_case(key, kStammdatenGueltigAb);",
      "return !file.master_data || !equal_ignoring_ascii_case(key, kStammdatenGueltigAb);",
      "condition inverted: StammdatenGueltigAb compared for files without master data only"),
    M("refusals-beraternr-compared", "datev_lodas_refusals.cpp",
      "if (equal_ignoring_ascii_case(key, kBeraterNr) || equal_ignoring_ascii_case(key, kMandantenNr)) {",
      "if (equal_ignoring_ascii_case(key, kMandantenNr)) {",
      "a check applied to a key it should skip: BeraterNr compared like any setting",
      equivalent="files of one group have the same BeraterNr as written: the group key is the "
      "first statement's value, the very value compared, so the comparison never differs"),
    M("refusals-bom-without-content", "datev_lodas_refusals.cpp",
      "if (!with_content(c.file) || c.file.byte_order_mark == first.byte_order_mark) return std::nullopt;",
      "if (c.file.byte_order_mark == first.byte_order_mark) return std::nullopt;",
      "condition dropped: a file without records or descriptions refused for its byte-order mark"),
    M("refusals-removals-without-records", "datev_lodas_refusals.cpp",
      "if (removals == nullptr || c.file.records == 0) return std::nullopt;",
      "if (removals == nullptr) return std::nullopt;",
      "condition dropped: removals close the group also for a file without records"),
    M("refusals-period-last-of-holder", "datev_lodas_refusals.cpp",
      "const Bytes period = holder->periods.front();",
      "const Bytes period = holder->periods.back();",
      "first/last swapped: the group's period is its holder's last, not its first"),
    M("refusals-encoding-ascii-judged", "datev_lodas_refusals.cpp",
      "if (holder == nullptr || c.file.encoding == Encoding::Ascii ||",
      "if (holder == nullptr ||",
      "condition dropped: an ASCII file refused beside a UTF-8 or cp1252 group"),
    M("refusals-line-break-none-judged", "datev_lodas_refusals.cpp",
      "if (holder == nullptr || c.file.line_breaks.kind == LineBreak::None ||",
      "if (holder == nullptr ||",
      "condition dropped: a file without any LF judged by its line breaks",
      equivalent="a file without LF never gets this far: its [Allgemein] lines need a line "
      "break, and a CR alone is refused before (check 4), so BeraterNr is never found"),
    M("refusals-copies-order-swapped", "datev_lodas_refusals.cpp",
      "    same_content_as_earlier,      // 5\n"
      "    same_records_as_earlier,      // 5\n",
      "    same_records_as_earlier,      // 5\n"
      "    same_content_as_earlier,      // 5\n",
      "two refusals swapped: a byte-for-byte copy called a re-export"),
    M("refusals-own-before-copies", "datev_lodas_refusals.cpp",
      "    same_content_as_earlier,      // 5\n"
      "    same_records_as_earlier,      // 5\n"
      "    open_text,                    // 6\n"
      "    description_without_number,   // 6\n"
      "    described_twice,              // 7\n"
      "    separator_not_one_character,  // 8\n",
      "    open_text,                    // 6\n"
      "    description_without_number,   // 6\n"
      "    described_twice,              // 7\n"
      "    separator_not_one_character,  // 8\n"
      "    same_content_as_earlier,      // 5\n"
      "    same_records_as_earlier,      // 5\n",
      "two refusals swapped: a file's own faults (6 to 8) before the copies (5)"),
    M("refusals-encoding-after-line-breaks", "datev_lodas_refusals.cpp",
      "    other_encoding,               // 13\n"
      "    other_line_breaks,            // 14\n",
      "    other_line_breaks,            // 14\n"
      "    other_encoding,               // 13\n",
      "two refusals swapped: the line breaks judged before the encoding"),
    M("refusals-period-before-removals", "datev_lodas_refusals.cpp",
      "    removals_before,              // 10\n"
      "    other_period,                 // 11\n",
      "    other_period,                 // 11\n"
      "    removals_before,              // 10\n",
      "two refusals swapped: another month named before the removals"),
    M("refusals-mixed-before-lone-cr", "datev_lodas_refusals.cpp",
      "    cr_without_lf,                // 4\n"
      "    line_breaks_mixed,            // 4\n",
      "    line_breaks_mixed,            // 4\n"
      "    cr_without_lf,                // 4\n",
      "two refusals swapped: mixed line breaks named before a CR alone"),
    M("refusals-after-records-before-twice", "datev_lodas_refusals.cpp",
      "    setting_stated_twice,         // 2\n"
      "    settings_after_records,       // 3\n",
      "    settings_after_records,       // 3\n"
      "    setting_stated_twice,         // 2\n",
      "two refusals swapped: settings after records named before a key stated twice"),
    M("text-quote-41", "text.cpp",
      "constexpr std::size_t kQuotedCharacters = 40;",
      "constexpr std::size_t kQuotedCharacters = 41;",
      "bound off by one: 41 characters quoted"),
    M("refusals-listed-2", "datev_lodas_refusals.cpp",
      "constexpr std::size_t kListedFiles = 3;",
      "constexpr std::size_t kListedFiles = 2;",
      "bound off by one: two files named, then \"and n more\""),
    M("refusals-is-are-swapped", "datev_lodas_refusals.cpp",
      "(plural ? \" are in \" : \" is in \")",
      "(plural ? \" is in \" : \" are in \")",
      "wrong text: \"is in\" and \"are in\" swapped"),
    M("refusals-key-spelled-as-later", "datev_lodas_refusals.cpp",
      "const Bytes spelled = theirs != nullptr ? theirs->key : mine->key;",
      "const Bytes spelled = mine != nullptr ? mine->key : theirs->key;",
      "wrong file's spelling: a differing key named as the later file writes it"),
    M("refusals-own-keys-all-again", "datev_lodas_refusals.cpp",
      "if (first.settings.find(statement.key) == nullptr) {",
      "if (true) {",
      "condition dropped: the file's keys the first file states compared again",
      equivalent="those keys were compared in the loop before and agreed (or it returned): "
      "compared again, each agrees again"),
    M("refusals-same-content-digest-alone", "datev_lodas_refusals.cpp",
      "if (!bytes || *bytes == file.bytes) return &other;",
      "return &other;",
      "shortcut: a digest alone decides \"same content\" (tests pass by luck of the hash)"),
    M("refusals-same-records-digest-alone", "datev_lodas_refusals.cpp",
      "if (!bytes || equal_records(parse_head(*bytes), file)) return &other;",
      "return &other;",
      "shortcut: a records digest alone decides \"same records\" (tests pass by luck of the hash)"),
    M("refusals-advisor-client-swapped", "datev_lodas_refusals.cpp",
      "const bool advisor = spelled->key->beraternummer != c.key.beraternummer;",
      "const bool advisor = spelled->key->beraternummer == c.key.beraternummer;",
      "wrong reason: the number spelled otherwise is the other one"),
    M("refusals-every-refusal-against-first", "datev_lodas_refusals.cpp",
      "return Refusal{std::move(reason), &other == &group.files().front()};",
      "return Refusal{std::move(reason), true};",
      "wrong file named: every refusal counted against the first file (\"check that file first\")"),
    # ---- datev_lodas_rules.cpp ---------------------------------------------------------
    M("rules-number-minus-sign", "datev_lodas_rules.cpp",
      "if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);",
      "if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);",
      "character class widened: \"-10\" a record number"),
    M("rules-number-zero-stripped", "datev_lodas_rules.cpp",
      "while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);",
      "while (digits.size() > 0 && digits.front() == '0') digits.remove_prefix(1);",
      "bound off by one: the number 0 loses its last digit"),
    M("rules-white-space-controls", "datev_lodas_rules.cpp",
      "if (first < 0x80) return (first == ' ' || (first >= '\\t' && first <= '\\r')) ? 1 : 0;",
      "if (first < 0x80) return (first <= ' ') ? 1 : 0;",
      "character class widened: every control character white space before a record number"),
    M("rules-layout-keeps-blanks", "datev_lodas_rules.cpp",
      "while (!layout.empty() && (layout.back() == rules.separator || is_blank(layout.back()))) {",
      "while (!layout.empty() && layout.back() == rules.separator) {",
      "character class narrowed: blanks at the end of a description count"),
    M("rules-period-name-boundary", "datev_lodas_rules.cpp",
      "if (field_name.size() < kName.size()) return false;",
      "if (field_name.size() <= kName.size()) return false;",
      "boundary: <= for <, the plain field name abrechnung_zeitraum missed"),
    M("rules-mixed-lf-only", "datev_lodas_rules.cpp",
      "breaks.mixed = counts.cr_lfs != 0 && counts.cr_lfs != counts.line_feeds;",
      "breaks.mixed = counts.cr_lfs != counts.line_feeds;",
      "condition dropped: a file of LF alone called mixed"),
    M("rules-lane-block-256", "datev_lodas_rules.cpp",
      "constexpr std::size_t kBlock = 255 * kLanes;",
      "constexpr std::size_t kBlock = 256 * kLanes;",
      "block size off by one: a byte-wide lane counts 256 and wraps to 0"),
    M("rules-lanes-last-block", "datev_lodas_rules.cpp",
      "while (n - i >= kLanes) {",
      "while (n - i > kLanes) {",
      "boundary: > for >=, a last block of exactly 32 bytes counted one by one",
      equivalent="the bytes a block leaves are counted one by one with the same rules: only "
      "the way differs, never a count"),
    M("rules-lone-cr-count-compare", "datev_lodas_rules.cpp",
      "if (counts.crs != counts.cr_lfs) {",
      "if (counts.crs > counts.cr_lfs + 1) {",
      "shortcut off by one in a count compare: a single CR alone never looked for"),
    M("rules-comment-marker-any-length", "datev_lodas_rules.cpp",
      "return stated && stated->size() == 1 ? stated->front() : kDefaultCommentMarker;",
      "return stated && !stated->empty() ? stated->front() : kDefaultCommentMarker;",
      "check widened: a Kommentarzeichen of two characters gives its first"),
    M("rules-contains-at-the-end", "datev_lodas_rules.cpp",
      "for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {",
      "for (std::size_t at = 0; at + word.size() < text.size(); ++at) {",
      "boundary: < for <=, a word at the very end not found",
      equivalent="its one caller, judge_name, asks only names that end in .txt or .csv for "
      "Zusammenfassung, which then never stands at the very end"),
    # ---- datev_lodas_settings.cpp ------------------------------------------------------
    M("settings-ziel-case", "datev_lodas_settings.cpp",
      "if (equal_ignoring_ascii_case(key, \"Ziel\")) return equal_ignoring_ascii_case(a, b);",
      "if (equal_ignoring_ascii_case(key, \"Ziel\")) return a == b;",
      "comparison narrowed: Ziel compared in its capitals"),
    M("settings-blank-value-trimmed", "datev_lodas_settings.cpp",
      "return trimmed.empty() ? raw : trimmed;",
      "return trimmed;",
      "default changed: a value of blanks alone read as empty"),
    M("settings-marker-line-boundary", "datev_lodas_settings.cpp",
      "if (start.size() <= kKommentarzeichen.size() ||",
      "if (start.size() < kKommentarzeichen.size() ||",
      "boundary: < for <=, a line that is \"Kommentarzeichen\" alone taken apart",
      equivalent="such a line has no \"=\": taken apart, it is no statement, as when skipped"),
    M("settings-default-marker", "datev_lodas_settings.cpp",
      "if (line.front() == marker) return;",
      "if (line.front() == kDefaultCommentMarker) return;",
      "default used instead of the file's own: comments told by '*' alone"),
    M("settings-stated-twice-last", "datev_lodas_settings.cpp",
      "if (!stated_twice_ && !same_value(held.key, held.value, statement.value)) {",
      "if (!same_value(held.key, held.value, statement.value)) {",
      "first/last swapped: the last key stated twice named"),
    M("settings-marker-line-any-case", "datev_lodas_settings.cpp",
      "          !equal_ignoring_ascii_case(start.substr(0, kKommentarzeichen.size()),\n"
      "                                     kKommentarzeichen)) {",
      "          start.substr(0, kKommentarzeichen.size()) != kKommentarzeichen) {",
      "shortcut widened: a line of Kommentarzeichen in other capitals not taken apart"),
    # ---- datev_lodas_names.cpp ---------------------------------------------------------
    M("names-endings-case", "datev_lodas_names.cpp",
      "[&](std::string_view ending) { return ends_with_ignoring_ascii_case(name, ending); });",
      "[&](std::string_view ending) { return name.ends_with(ending); });",
      "comparison narrowed: LOHN.TXT no input"),
    M("names-merged-name-anywhere", "datev_lodas_names.cpp",
      "if (in_working_folder && is_merged_file_name(name)) {",
      "if (is_merged_file_name(name)) {",
      "condition dropped: a merged file's name in a sub-folder an earlier output"),
    M("mark-never-ends", "datev_lodas_mark.cpp",
      "      } else {\n        in_mark = false;\n      }\n",
      "      }\n",
      "condition dropped: lines after a mark's end read as its inputs"),
    M("names-extension-leading-dot", "datev_lodas_names.cpp",
      "if (dot == std::string_view::npos || dot == 0) return std::nullopt;",
      "if (dot == std::string_view::npos) return std::nullopt;",
      "condition dropped: a name of an extension alone gives one"),
    M("names-sic-after-endings", "datev_lodas_names.cpp",
      "  if (ends_with_ignoring_ascii_case(name, kImportedEnding)) return {Kind::ReadFirst};\n",
      "",
      "check dropped: a .sic file is no file read first"),
    M("mark-size-boundary", "datev_lodas_mark.cpp",
      "return line.size() > kMergedMark.size() && line.front() == comment_marker &&",
      "return line.size() >= kMergedMark.size() && line.front() == comment_marker &&",
      "boundary: >= for >",
      equivalent="a line of kMergedMark's size holds one character too few after its comment "
      "character to be the mark: the comparison after it fails as the size check did"),
    # ---- datev_lodas_group.cpp ---------------------------------------------------------
    M("group-period-file-last", "datev_lodas_group.cpp",
      "if (!period_file_ && !file.periods.empty()) period_file_ = position;",
      "if (!file.periods.empty()) period_file_ = position;",
      "first/last swapped: the group's period held by its last file with one"),
    M("group-encoding-file-last", "datev_lodas_group.cpp",
      "if (!encoding_file_ && file.encoding != Encoding::Ascii) encoding_file_ = position;",
      "if (file.encoding != Encoding::Ascii) encoding_file_ = position;",
      "first/last swapped: the group's encoding named by its last file that is not ASCII"),
    M("group-line-break-file-last", "datev_lodas_group.cpp",
      "if (!line_break_file_ && file.line_breaks.kind != LineBreak::None) line_break_file_ = position;",
      "if (file.line_breaks.kind != LineBreak::None) line_break_file_ = position;",
      "first/last swapped: the group's line breaks named by its last file"),
    M("group-removals-file-last", "datev_lodas_group.cpp",
      "if (!removals_file_ && file.removals) removals_file_ = position;",
      "if (file.removals) removals_file_ = position;",
      "first/last swapped: the last file with removals named"),
    M("group-records-any-section", "datev_lodas_group.cpp",
      "    same = at < records_of_a.size() && line == records_of_a[at].second &&\n"
      "           same_section(section.name, records_of_a[at].first->name);\n",
      "    same = at < records_of_a.size() && line == records_of_a[at].second;\n",
      "condition dropped: the same records in another section \"the same records\""),
    M("group-records-prefix", "datev_lodas_group.cpp",
      "return same && at == records_of_a.size();",
      "return same;",
      "condition dropped: fewer records of the same start \"the same records\""),
    M("group-first-file-never-indexed", "datev_lodas_group.cpp",
      "    indexed_ = firsts_.empty();\n",
      "    indexed_ = true;\n",
      "check dropped: the first file's descriptions never indexed for the files after it"),
    M("group-every-description-held", "datev_lodas_group.cpp",
      "return file.first_of_its_number(i) &&\n           first_description(",
      "return first_description(",
      "condition dropped: a number a file describes twice alike held twice"),
    M("group-descriptions-header-last", "datev_lodas_group.cpp",
      "descriptions_header_of(const ParsedFile& file) {\n"
      "  for (const DatevSection& section : file.sections) {\n"
      "    if (section.kind == SectionKind::Satzbeschreibung) return std::string(section.name);\n"
      "  }\n  return std::nullopt;\n",
      "descriptions_header_of(const ParsedFile& file) {\n"
      "  std::optional<std::string> last;\n"
      "  for (const DatevSection& section : file.sections) {\n"
      "    if (section.kind == SectionKind::Satzbeschreibung) last = std::string(section.name);\n"
      "  }\n  return last;\n",
      "first/last swapped: the descriptions' section named as the first file's last"),
    M("group-settings-first-section", "datev_lodas_group.cpp",
      "    if (section.kind == SectionKind::Allgemein) {\n      end = file.offset_of",
      "    if (section.kind == SectionKind::Allgemein && end == 0) {\n      end = file.offset_of",
      "bound off: the first file's settings end with its first [Allgemein]"),
    # ---- datev_lodas_layout.cpp --------------------------------------------------------
    M("layout-order-reversed", "datev_lodas_layout.cpp",
      "if (x.order != y.order) return x.order < y.order;",
      "if (x.order != y.order) return x.order > y.order;",
      "order reversed: descriptions by descending number"),
    M("layout-non-numbers-first", "datev_lodas_layout.cpp",
      "if (x.is_number != y.is_number) return x.is_number;  // what is no number last",
      "if (x.is_number != y.is_number) return y.is_number;  // what is no number last",
      "order reversed: what is no number before numbers beyond 64 bits"),
    M("layout-long-numbers-reversed", "datev_lodas_layout.cpp",
      "return x.identity.size() != y.identity.size() ? x.identity.size() < y.identity.size()",
      "return x.identity.size() != y.identity.size() ? x.identity.size() > y.identity.size()",
      "order reversed: of numbers beyond 64 bits, the longer first"),
    M("layout-mark-in-every-allgemein", "datev_lodas_layout.cpp",
      "if (written.failed() || std::exchange(marked, true)) return written.ok();",
      "if (written.failed() || (std::exchange(marked, true) && false)) return written.ok();",
      "condition dropped: the mark after every [Allgemein] section"),
    M("layout-descriptions-only-from-first", "datev_lodas_layout.cpp",
      "if (descriptions || group.first_description_count() > 0) {",
      "if (descriptions) {",
      "condition narrowed: no descriptions when the first file has none"),
    M("layout-bom-of-last-file", "datev_lodas_layout.cpp",
      "if (group.files().front().byte_order_mark) {",
      "if (group.files().back().byte_order_mark) {",
      "first/last swapped: the byte-order mark of the group's last file"),
    M("layout-never-mid-line", "datev_lodas_layout.cpp",
      "mid_line_ = bytes.back() != '\\n';",
      "mid_line_ = false;",
      "check dropped: a piece that ends mid-line runs into the next"),
    # ---- datev_lodas_booking.cpp / .hpp ------------------------------------------------
    M("booking-decimal-default-dot", "datev_lodas_booking.hpp",
      "char decimal = ',';",
      "char decimal = '.';",
      "default changed: the decimal separator without Zahlenkomma a dot"),
    M("booking-decimal-any-length", "datev_lodas_booking.cpp",
      "if (decimal.size() == 1) rules.decimal = decimal.front();",
      "if (!decimal.empty()) rules.decimal = decimal.front();",
      "check widened: a Zahlenkomma of two characters gives its first"),
    M("booking-sign-twice", "datev_lodas_booking.cpp",
      "if (!signed_ && !value.empty() && (value.back() == '+' || value.back() == '-')) {",
      "if (!value.empty() && (value.back() == '+' || value.back() == '-')) {",
      "condition dropped: a sign before and after a number"),
    M("booking-day-boundary", "datev_lodas_booking.cpp",
      "if (d < 1 || d > 31 || m < 1 || m > 12) return false;",
      "if (d < 1 || d >= 31 || m < 1 || m > 12) return false;",
      "boundary: >= for >, the 31st no day"),
    M("booking-two-digit-year", "datev_lodas_booking.cpp",
      "} else if (c == 'j' && length == 4) {",
      "} else if (c == 'j' && length >= 2) {",
      "check widened: JJ a year of a Datumsformat"),
    M("booking-unquoted-two", "datev_lodas_booking.cpp",
      "if (delimiter && value.size() >= 2 && value.front() == *delimiter && value.back() == *delimiter) {",
      "if (delimiter && value.size() > 2 && value.front() == *delimiter && value.back() == *delimiter) {",
      "boundary: > for >=, an empty text in Stringbegrenzer a value"),
    M("booking-blank-field-counts", "datev_lodas_booking.cpp",
      "if (value != 0) sum += field_term(name, value);",
      "sum += field_term(name, value);",
      "condition dropped: a field of blanks alone adds to a booking's identity"),
    M("booking-undescribed-table-as-written", "datev_lodas_booking.cpp",
      "return xxh64(number.identity(), kUndescribedSeed);",
      "return xxh64(number.text(), kUndescribedSeed);",
      "wrong value: an undescribed booking's table its number as written, not its value"),
    M("booking-dot-canonical", "datev_lodas_booking.cpp",
      "if (decimal != ',' || decimals == 0 || value[at - 1] == '0') canonical = false;",
      "if (decimals == 0 || value[at - 1] == '0') canonical = false;",
      "condition dropped: a number with a dot hashed as it stands"),
    M("booking-sign-decimal-fast", "datev_lodas_booking.cpp",
      "if (!raw.empty() && !is_blank(raw.front()) && !is_blank(raw.back()) && rules_.decimal != '-' &&\n"
      "      rules_.decimal != '+') {",
      "if (!raw.empty() && !is_blank(raw.front()) && !is_blank(raw.back())) {",
      "condition dropped: a sign as Zahlenkomma read the fast way",
      equivalent="number_form takes a sign before or after the digits as read_number does and "
      "hands every form but the canonical one to read_number, whose reading canonical_value "
      "gives as well: the fast way hashes what the slow way does, whatever Zahlenkomma is"),
    M("booking-fields-unsorted", "datev_lodas_booking.cpp",
      "  std::sort(values.fields.begin(), values.fields.end());\n",
      "",
      "order kept: a booking's values compared in the order of its fields"),
    # ---- datev_lodas_ledger.cpp --------------------------------------------------------
    M("ledger-own-repeat-added", "datev_lodas_ledger.cpp",
      "      if (bucket.taken < kSlots) {\n        if (held) break;\n",
      "      if (bucket.taken < kSlots) {\n",
      "check dropped: a booking its class holds added again"),
    M("ledger-held-by-any-class", "datev_lodas_ledger.cpp",
      "held |= bucket.classes[slot] == file_class;",
      "held = true;",
      "shortcut widened: a fingerprint another class holds not added for the file's own"),
    M("ledger-last-slot-missed", "datev_lodas_ledger.cpp",
      "        for (std::size_t slot = 0; slot < bucket.taken; ++slot) {\n"
      "          if (bucket.fingerprints[slot] == wanted) out.push_back({i, bucket.classes[slot]});",
      "        for (std::size_t slot = 0; slot + 1 < bucket.taken; ++slot) {\n"
      "          if (bucket.fingerprints[slot] == wanted) out.push_back({i, bucket.classes[slot]});",
      "bound off by one: a bucket's last booking never found"),
    M("ledger-take-back-forward", "datev_lodas_ledger.cpp",
      "for (std::size_t i = added.size(); i-- > 0;) {",
      "for (std::size_t i = 0; i < added.size(); ++i) {",
      "order reversed: bookings taken back first to last",
      equivalent="each taking back lowers its bucket's count and clears the slot the count then "
      "names; a bucket's added bookings are its last slots, so either order clears the same slots"),
    M("ledger-first-time-ignored", "datev_lodas_ledger.cpp",
      "if (suspect.file_class == own && first_time.at(identity) == suspect.booking) {",
      "if (suspect.file_class == own && first_time.at(identity) != suspect.booking) {",
      "condition inverted: a file's own repeats kept as matches, its first time left out"),
    # ---- datev_lodas_parse.cpp ---------------------------------------------------------
    M("parse-no-number-without-separator", "datev_lodas_parse.cpp",
      "if (split && !description.is_number && !file.description_without_number) {",
      "if (!description.is_number && !file.description_without_number) {",
      "condition dropped: descriptions read without a separator judged for their numbers"),
    M("parse-after-records-last", "datev_lodas_parse.cpp",
      "if (seen_records && !file.settings_after_records) file.settings_after_records = section.kind;",
      "if (seen_records) file.settings_after_records = section.kind;",
      "first/last swapped: the last section after records named"),
    M("parse-undescribed-free-text", "datev_lodas_parse.cpp",
      "if (description == nullptr && is_described(kind) && !file_.undescribed) {",
      "if (description == nullptr && !file_.undescribed) {",
      "check applied to files it should skip: notes need descriptions"),
    M("parse-undescribed-last", "datev_lodas_parse.cpp",
      "if (description == nullptr && is_described(kind) && !file_.undescribed) {",
      "if (description == nullptr && is_described(kind)) {",
      "first/last swapped: the last undescribed record named"),
    M("parse-empty-period", "datev_lodas_parse.cpp",
      "if (!value.empty()) periods_.add(period->tail.empty() ? value : keep(file_.built, value));",
      "periods_.add(period->tail.empty() ? value : keep(file_.built, value));",
      "condition dropped: an empty Abrechnungszeitraum a period"),
    M("parse-period-field-off-by-one", "datev_lodas_parse.cpp",
      "description.period_field = static_cast<std::uint32_t>(index - 1);",
      "description.period_field = static_cast<std::uint32_t>(index);",
      "off by one: the field after the Abrechnungszeitraum read as it"),
    M("parse-described-twice-last", "datev_lodas_parse.cpp",
      "if (!new_number && !file.described_twice &&\n",
      "if (!new_number &&\n",
      "first/last swapped: the last number described twice named"),
    # ---- datev_lodas_elsewhere.cpp -----------------------------------------------------
    M("elsewhere-is-are-swapped", "datev_lodas_elsewhere.cpp",
      "(where.others.size() == 1 ? \"is\" : \"are\")",
      "(where.others.size() == 1 ? \"are\" : \"is\")",
      "wrong text: \"is\" and \"are\" swapped"),
    M("elsewhere-outside-for-every-file", "datev_lodas_elsewhere.cpp",
      "if (file.merged && where.in_merged < file.bookings) {",
      "if (where.in_merged < file.bookings) {",
      "check applied to files it should skip: \"holds n bookings no merged file holds\" for inputs"),
    M("elsewhere-merged-named-each-time", "datev_lodas_elsewhere.cpp",
      "} else if (!merged_name.empty() && where.merged_in.empty()) {",
      "} else if (!merged_name.empty()) {",
      "condition dropped: the merged file named once for each file of it"),
    M("elsewhere-pool-repeats", "datev_lodas_elsewhere.cpp",
      "    of_client.erase(std::unique(of_client.begin(), of_client.end()), of_client.end());\n",
      "",
      "shortcut dropped: a file's repeated bookings in the pool as often as it has them",
      equivalent="a repeat puts the same booking and file into the pool twice: the positions "
      "it gives are gathered in a set (in_others), each other file is named once, and a booking "
      "only one file holds, however often, is passed over as that file's own"),
    # ---- datev_lodas.cpp ---------------------------------------------------------------
    M("lodas-refused-for-first-all", "datev_lodas.cpp",
      "if (refusal->differs_from_first) ++counts->refused_for_first;",
      "++counts->refused_for_first;",
      "condition dropped: every refusal counted against the first file"),
    M("lodas-holders-unsorted", "datev_lodas.cpp",
      "  std::sort(numbers.begin(), numbers.end());\n",
      "",
      "order lost: the files that hold a file's bookings named in no order"),
    M("lodas-class-off-by-one", "datev_lodas.cpp",
      "if (!classes[Ledger::class_of(number)] || !client.files[number].filed) continue;",
      "if (!classes[Ledger::class_of(number + 1)] || !client.files[number].filed) continue;",
      "off by one: the files of the next class read again to confirm a match"),
    M("lodas-imported-booking-plural", "datev_lodas.cpp",
      "(imported.bookings == 1 ? \" booking\" : \" bookings\")",
      "(imported.bookings == 1 ? \" bookings\" : \" booking\")",
      "wrong text: booking and bookings swapped"),
    M("lodas-no-value-compare", "datev_lodas.cpp",
      "if (values_of(at) == *their_values) holders.emplace(at, number);",
      "holders.emplace(at, number);",
      "shortcut: a file refused on the 64-bit identity of a booking alone"),
]


class Interrupted(Exception):
    pass


def on_signal(number, _frame):
    raise Interrupted(signal.Signals(number).name)


def tree_files() -> list[str]:
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         cwd=ROOT, check=True, capture_output=True).stdout
    return [name for name in out.decode().split("\0") if name and (ROOT / name).is_file()]


def sync_tree() -> None:
    """The copy made the tree's files as they stand; only files that differ are written, so
    that the build of the copy rebuilds what changed alone."""
    names = set(tree_files())
    TREE.mkdir(parents=True, exist_ok=True)
    for name in sorted(names):
        source, target = ROOT / name, TREE / name
        data = source.read_bytes()
        if not target.is_file() or target.read_bytes() != data:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
            shutil.copymode(source, target)
    for path in sorted(TREE.rglob("*"), reverse=True):
        relative = path.relative_to(TREE).as_posix()
        if path.is_file() and relative not in names:
            path.unlink()
        elif path.is_dir() and not any(path.iterdir()):
            path.rmdir()
    # The end-to-end suite finds the real samples beside the source tree.
    shared = (ROOT.parent / "shared").resolve()
    link = WORK / "shared"
    if shared.is_dir() and not link.exists():
        link.symlink_to(shared)


def run(command: list[str], timeout: int, **kwargs) -> tuple[Optional[int], str]:
    """Runs `command` in a process group of its own; (None, output) when it timed out. The
    group is ended when the run is interrupted."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, **kwargs)
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return None, output.decode(errors="replace")
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise


def configure() -> None:
    status, output = run(["cmake", "-S", str(TREE), "-B", str(BUILD), "-G", "Ninja",
                          "-DCMAKE_BUILD_TYPE=Debug", "-DCONVERTER_WERROR=OFF"], 600)
    if status != 0:
        sys.exit("configure failed:\n" + output)


def build(jobs: int, e2e: bool) -> tuple[bool, str]:
    targets = [] if e2e else ["unit_tests"]
    status, output = run(["ninja", "-C", str(BUILD), "-j", str(jobs), *targets], 1800)
    return status == 0, output


def unit_tests() -> list[str]:
    """The unit tests that failed; none when all passed."""
    report = BUILD / "mutation-unit.json"
    report.unlink(missing_ok=True)
    status, output = run([str(BUILD / "tests" / "unit_tests"), "--gtest_brief=1",
                          f"--gtest_output=json:{report}"], UNIT_TIMEOUT, cwd=BUILD / "tests")
    if status is None:
        running = re.findall(r"^\[ RUN      \] (\S+)", output, re.M)
        return ["unit tests timed out" + (f" in {running[-1]}" if running else "")]
    if status == 0:
        return []
    failed = []
    if report.is_file():
        for suite in json.loads(report.read_text()).get("testsuites", []):
            for case in suite.get("testsuite", []):
                if case.get("failures"):
                    failed.append(f"{suite['name']}.{case['name']}")
    if not failed:
        failed.append(f"unit_tests ended with status {status}")
    return failed


def e2e_tests() -> list[str]:
    status, output = run(["ctest", "-R", "^end_to_end$", "--output-on-failure"], E2E_TIMEOUT,
                         cwd=BUILD)
    if status is None:
        return ["end-to-end suite timed out"]
    if status == 0:
        return []
    failed = sorted(set(re.findall(r"^(?:FAIL|ERROR): (test_\w+)", output, re.M)))
    return ["e2e " + name for name in failed] or [f"end_to_end ended with status {status}"]


@dataclasses.dataclass
class Result:
    mutation: Mutation
    outcome: str  # killed, survived, equivalent, stale, no build
    by: str = ""


def occurrences(mutation: Mutation) -> int:
    path = TREE / "src" / "formats" / mutation.file
    return path.read_text().count(mutation.original) if path.is_file() else 0


def try_mutation(mutation: Mutation, jobs: int, e2e: bool) -> Result:
    count = occurrences(mutation)
    if count != 1:
        return Result(mutation, "stale", f"snippet found {count} times")
    path = TREE / "src" / "formats" / mutation.file
    original = path.read_text()
    try:
        path.write_text(original.replace(mutation.original, mutation.replacement))
        built, output = build(jobs, e2e)
        if not built:
            errors = [line for line in output.splitlines() if "error" in line]
            return Result(mutation, "no build", errors[0] if errors else "build failed")
        killers = unit_tests()
        if not killers and e2e:
            killers = e2e_tests()
    finally:
        path.write_text(original)
    if killers:
        shown = ", ".join(killers[:3]) + (f" and {len(killers) - 3} more" if len(killers) > 3 else "")
        if mutation.equivalent:
            return Result(mutation, "killed, marked equivalent", shown)
        return Result(mutation, "killed", shown)
    if mutation.equivalent:
        return Result(mutation, "equivalent", mutation.equivalent)
    return Result(mutation, "SURVIVED", "")


def print_table(results: list[Result]) -> None:
    width = max(len(r.mutation.name) for r in results)
    print()
    print(f"{'mutation':<{width}}  {'result':<10}  kind / killed by")
    print("-" * (width + 60))
    for r in results:
        print(f"{r.mutation.name:<{width}}  {r.outcome:<10}  {r.mutation.kind}")
        if r.by:
            print(f"{'':<{width}}  {'':<10}  {'by ' if r.outcome.startswith('killed') else ''}{r.by}")
    counts: dict[str, int] = {}
    for r in results:
        counts[r.outcome] = counts.get(r.outcome, 0) + 1
    print("-" * (width + 60))
    print(", ".join(f"{n} {outcome}" for outcome, n in sorted(counts.items())))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--e2e", action="store_true",
                        help="run the end-to-end suite for what the unit tests let through")
    parser.add_argument("--only", default="", help="comma-separated names of mutations to try")
    parser.add_argument("--list", action="store_true", help="list the mutations, try none")
    parser.add_argument("--jobs", type=int, default=4, help="parallel build jobs (default 4)")
    args = parser.parse_args()

    names = [m.name for m in MUTATIONS]
    duplicates = {n for n in names if names.count(n) > 1}
    if duplicates:
        sys.exit(f"mutations named twice: {', '.join(sorted(duplicates))}")
    chosen = MUTATIONS
    if args.only:
        wanted = [n.strip() for n in args.only.split(",") if n.strip()]
        unknown = [n for n in wanted if n not in names]
        if unknown:
            sys.exit(f"no such mutation: {', '.join(unknown)}")
        chosen = [m for m in MUTATIONS if m.name in wanted]

    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    os.nice(19 - os.nice(0))
    sync_tree()
    if args.list:
        for m in chosen:
            stale = "" if occurrences(m) == 1 else "  (stale)"
            equivalent = "  (equivalent)" if m.equivalent else ""
            print(f"{m.name}: {m.file}: {m.kind}{equivalent}{stale}")
        return 0

    started = time.monotonic()
    results: list[Result] = []
    try:
        configure()
        built, output = build(args.jobs, args.e2e)
        if not built:
            sys.exit("the tree does not build without a mutation:\n" + output[-4000:])
        failing = unit_tests() + (e2e_tests() if args.e2e else [])
        if failing:
            sys.exit("tests fail without a mutation: " + ", ".join(failing))
        for i, mutation in enumerate(chosen, 1):
            result = try_mutation(mutation, args.jobs, args.e2e)
            results.append(result)
            print(f"[{i}/{len(chosen)}] {mutation.name}: {result.outcome}"
                  + (f" ({result.by})" if result.by and result.outcome != "equivalent" else ""),
                  flush=True)
    except Interrupted as interrupted:
        print(f"\ninterrupted ({interrupted}); every mutated file is back as it was", file=sys.stderr)
        if results:
            print_table(results)
        return 130
    finally:
        # The copy of every file a mutation touches is its tree's again.
        sync_tree()
    print_table(results)
    print(f"took {time.monotonic() - started:.0f} s")
    bad = [r for r in results if r.outcome not in ("killed", "equivalent")]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
