/*
 * Decides whether a parsed LODAS file can be filed with the other files of its client, and builds
 * the sentence that says why not. The work falls into stages: refuse_before_numbers judges the
 * head alone, group_key takes from it the two numbers to file under, and find_refusal packs file,
 * key, groups and helpers into a Candidate and hands it to the checks of kChecks until one
 * refuses. The checks keep no state; they read facts that ParsedFile and Group already hold.
 * Several helpers recognise the group's first file by its address, so a GroupFile passed to them
 * must be an element of group.files().
 */
#include "formats/datev_lodas_refusals.hpp"

#include <array>
#include <string>

#include "formats/datev_lodas_parse.hpp"
#include "formats/text.hpp"

namespace converter::formats::datev_lodas {

namespace {

// The files a reason names, at most: a reason stays one line.
constexpr std::size_t kListedFiles = 3;

FormatError refused(std::string text) { return FormatError::invalid_line(std::move(text)); }

// `offset` must count from the start of this file's own bytes: line_number works on them, so an
// offset taken from another file would name a wrong line.
std::string line_text(const ParsedFile& file, std::size_t offset) {
  return "line " + std::to_string(line_number(file.bytes, offset));
}

// How a reason names another file of the group.
std::string reference(const Group& group, const GroupFile& other) {
  // The test compares addresses, not paths or contents. A copy of the first file's entry would be
  // worded as "an earlier file", so callers pass references into group.files().
  return other.path + (&other == &group.files().front() ? ", the first file of the same group"
                                                        : ", an earlier file of the same group");
}

// "Satzbeschreibung 10 {what}", or by its line (the one at `offset`) when
// its number is empty.
std::string satzbeschreibung(const ParsedFile& file, Bytes number, std::size_t offset,
                             std::string_view what) {
  const std::string named = number.empty() ? "in " + line_text(file, offset) : quote_text(number);
  return "Satzbeschreibung " + named + " " + std::string(what);
}

// Takes number and offset from the description's line. The offset matters only when the number is
// empty, as the other overload then names the line instead.
std::string satzbeschreibung(const ParsedFile& file, const Satzbeschreibung& description,
                             std::string_view what) {
  return satzbeschreibung(file, file.number_text(description.line),
                          file.offset_of(description.line), what);
}

// A CR alone ends a line for the payroll system, and no editor shows it:
// a whole line may hide behind it.
std::string lone_cr_reason(const ParsedFile& file) {
  // Without any LF the whole file needs saving anew, so the reason gives that advice and no line.
  // In the other case lone_cr is dereferenced unchecked: call this only when it is set or the kind
  // is None.
  if (file.line_breaks.kind == LineBreak::None) return "lines end in CR alone: save it with CR LF";
  return "a CR without LF in " + line_text(file, *file.line_breaks.lone_cr);
}

// Returns the digits as written, leading zeros included. "0012" and "12" therefore give different
// keys, and numbers_written_otherwise is the check that connects them. The copy into a string lets
// the key outlive the parsed file.
std::optional<std::string> stated_number(const ParsedFile& file, std::string_view key) {
  const std::optional<Bytes> stated = file.settings.value(key);
  if (!stated || !is_digits(*stated)) return std::nullopt;
  return std::string(*stated);
}

// The settings both files must state alike: every key but the numbers, and
// StammdatenGueltigAb only for a file with master data.
bool compared(Bytes key, const ParsedFile& file) {
  // The two numbers are what the group is keyed by, so they are left to group_key and
  // numbers_written_otherwise.
  if (equal_ignoring_ascii_case(key, kBeraterNr) || equal_ignoring_ascii_case(key, kMandantenNr)) {
    return false;
  }
  // Only the later file's master_data counts. If the first file has master data and this one has
  // none, a different StammdatenGueltigAb is no reason to refuse.
  return file.master_data || !equal_ignoring_ascii_case(key, kStammdatenGueltigAb);
}

// The first setting on which `file` and `first` disagree: the known keys
// in their order, then the first file's other keys in its order, then the
// file's own.
std::optional<std::string> differing_setting(const ParsedFile& file, const ParsedFile& first,
                                             const std::string& in) {
  // Gives the reason for one key, or nullopt when the key is not compared, neither file states it,
  // or both state the same value. A key that just one file states is a difference, worded with
  // "not stated" on the other side.
  const auto differs = [&](Bytes key) -> std::optional<std::string> {
    if (!compared(key, file)) return std::nullopt;
    const Statement* mine = file.settings.find(key);
    const Statement* theirs = first.settings.find(key);
    if (mine == nullptr && theirs == nullptr) return std::nullopt;
    if (mine != nullptr && theirs != nullptr && same_value(key, mine->value, theirs->value)) {
      return std::nullopt;
    }
    // At least one pointer is set here, because the case of two nulls has returned above; that is
    // what makes mine->key valid. The first file's spelling of the key wins when both state it.
    const Bytes spelled = theirs != nullptr ? theirs->key : mine->key;
    const auto value = [&](const Statement* statement) {
      return statement != nullptr ? quote_text(statement->value) : std::string("not stated");
    };
    const std::string named =
        !spelled.empty()  ? quote_text(spelled)
        : mine != nullptr ? "the setting in " + line_text(file, file.offset_of(mine->line))
                          : "the setting in " + line_text(first, first.offset_of(theirs->line)) +
                                " of " + first.path;
    return named + " is " + value(mine) + " here, " + value(theirs) + " in " + in;
  };
  // The known keys come first so that their fixed order picks the reason when several settings
  // differ. A known key that agrees here may come up again in the loops below, where it agrees
  // again.
  for (const std::string_view key : kComparedSettings) {
    if (auto reason = differs(key)) return reason;
  }
  // Going through the first file's statements also finds the keys that this file lacks, since
  // `differs` looks each key up in both files.
  for (const Statement& statement : first.settings.statements()) {
    if (auto reason = differs(statement.key)) return reason;
  }
  // Only keys missing from the first file are left at this point; the shared ones were compared in
  // the loop above.
  for (const Statement& statement : file.settings.statements()) {
    if (first.settings.find(statement.key) == nullptr) {
      if (auto reason = differs(statement.key)) return reason;
    }
  }
  return std::nullopt;
}

// The first number the file describes (its first description of it) and
// its records use, with another layout than the group's first description:
// as the file's description writes it, with the group's file.
struct DifferingDescription {
  // Both pointers are borrowed, one from ParsedFile::descriptions and one from Group::files(), so
  // the result must be used before either of them changes.
  const Satzbeschreibung* description;
  const GroupFile* holder;
};

std::optional<DifferingDescription> differing_description(const ParsedFile& file,
                                                          const Group& group) {
  for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
    const Satzbeschreibung& description = file.descriptions[i];
    // A description that no record uses cannot change how a record is read, so its layout may
    // differ. Repeats of a number are passed over too, which leaves one comparison per number.
    if (!description.used || !file.first_of_its_number(i)) continue;
    const HeldDescription* held = group.first_description(description.identity);
    // The group has no description of this number yet, so there is nothing to differ from.
    if (held == nullptr) continue;
    const GroupFile& holder = group.files()[held->file];
    // Each line is taken apart with the fields of its own file, so layouts are compared rather
    // than the raw text of the two lines.
    if (description_layout(held->line, holder.fields) !=
        description_layout(description.line, file.fields)) {
      return DifferingDescription{&description, &holder};
    }
  }
  return std::nullopt;
}

// The first file of `group` at `positions` whose bytes are those of `file`
// (read again by `reader`; one that cannot be read counts as the same).
const GroupFile* same_content(const ParsedFile& file, const Group& group, GroupReader* reader) {
  // An empty file is not reported as a copy of another empty one.
  if (file.bytes.empty()) return nullptr;
  for (const std::size_t position : group.with_digest(file.digest)) {
    const GroupFile& other = group.files()[position];
    // Without a reader the optional stays empty, just as when the file cannot be read again.
    // Either way the test below lets the matching digest decide.
    const std::optional<Bytes> bytes =
        reader != nullptr ? reader->bytes_of(other) : std::optional<Bytes>();
    // The comparison must come before the next bytes_of call, which ends the validity of these
    // bytes. A file with equal digest but other bytes is passed over and the search goes on.
    if (!bytes || *bytes == file.bytes) return &other;
  }
  return nullptr;
}

// The first file of `group` whose data records are those of `file`
// (equal_records), read again by `reader`; one that cannot be read counts
// as the same. Never for a file without records.
const GroupFile* same_records(const ParsedFile& file, const Group& group, GroupReader* reader) {
  if (file.records == 0) return nullptr;
  for (const std::size_t position : group.with_records_digest(file.records_digest)) {
    const GroupFile& other = group.files()[position];
    const std::optional<Bytes> bytes =
        reader != nullptr ? reader->bytes_of(other) : std::optional<Bytes>();
    // Compares records, not whole files, so two files that differ elsewhere can still match here.
    // The head parsed from the reread bytes is a temporary that lasts just for this comparison.
    if (!bytes || equal_records(parse_head(*bytes), file)) return &other;
  }
  return nullptr;
}

// What the checks of find_refusal see of a file: the file, the numbers it
// is filed under, the groups so far and its own (none when it starts one).
struct Candidate {
  // The references are borrowed from the arguments of find_refusal, so a Candidate must not
  // outlive that call. `group`, `reader` and `bookings` may be null, and each check that uses one
  // has to allow for it.
  const ParsedFile& file;
  const GroupKey& key;
  const GroupTable& groups;
  const Group* group;
  GroupReader* reader;
  BookingCheck* bookings;
};

// Whether `file` holds what the payroll system reads with its settings and
// its byte-order mark.
bool with_content(const ParsedFile& file) {
  return !file.descriptions.empty() || file.records != 0;
}

// A refusal on account of `other`, which counts against the first file of
// the group when `other` is that file.
Refusal against(const Group& group, const GroupFile& other, std::string reason) {
  // The flag again rests on address identity. Checks that build a Refusal directly leave it false,
  // even when the file they name happens to be the group's first.
  return Refusal{std::move(reason), &other == &group.files().front()};
}

// Searches the whole table, not c.group: a file whose numbers are spelled otherwise has another
// key, so it would start a group of its own.
std::optional<Refusal> numbers_written_otherwise(const Candidate& c) {
  const std::optional<GroupTable::Spelled> spelled = c.groups.spelled_otherwise(c.key);
  if (!spelled) return std::nullopt;
  // When both numbers are spelled differently, the Beraternummer is the one reported. For example,
  // key 0012/7 against an earlier 12/7 compares "0012" with "12" and names the Beraternummer;
  // 12/07 against 12/7 finds the first pair equal and names the Mandantennummer.
  const bool advisor = spelled->key->beraternummer != c.key.beraternummer;
  const std::string& mine = advisor ? c.key.beraternummer : c.key.mandantennummer;
  const std::string& theirs = advisor ? spelled->key->beraternummer : spelled->key->mandantennummer;
  return Refusal{std::string(advisor ? "Beraternummer " : "Mandantennummer ") + quote_text(mine) +
                 " is written " + quote_text(theirs) + " in " + spelled->file->path +
                 ", an earlier file of the same client"};
}

std::optional<Refusal> setting_stated_twice(const Candidate& c) {
  const Statement* twice = c.file.settings.stated_twice();
  if (twice == nullptr) return std::nullopt;
  const std::string named =
      twice->key.empty() ? "the setting in " + line_text(c.file, c.file.offset_of(twice->line))
                         : quote_text(twice->key);
  return Refusal{named + " is stated twice with different values"};
}

std::optional<Refusal> settings_after_records(const Candidate& c) {
  if (!c.file.settings_after_records) return std::nullopt;
  // Any kind other than Allgemein is worded as Satzbeschreibung. If the parser comes to record a
  // further kind here, it needs its own text.
  return Refusal{c.file.settings_after_records == SectionKind::Allgemein
                     ? "[Allgemein] stands after records"
                     : "[Satzbeschreibung] stands after records"};
}

std::optional<Refusal> cr_without_lf(const Candidate& c) {
  if (!c.file.line_breaks.lone_cr) return std::nullopt;
  return Refusal{lone_cr_reason(c.file)};
}

std::optional<Refusal> line_breaks_mixed(const Candidate& c) {
  if (!c.file.line_breaks.mixed) return std::nullopt;
  return Refusal{"line breaks of more than one kind"};
}

// A byte-for-byte copy has the same records as well, so this check stands before
// same_records_as_earlier to give the more exact reason.
std::optional<Refusal> same_content_as_earlier(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const GroupFile* same = same_content(c.file, *c.group, c.reader);
  if (same == nullptr) return std::nullopt;
  return Refusal{"same content as " + reference(*c.group, *same)};
}

std::optional<Refusal> same_records_as_earlier(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const GroupFile* same = same_records(c.file, *c.group, c.reader);
  if (same == nullptr) return std::nullopt;
  return Refusal{"same records as " + reference(*c.group, *same)};
}

std::optional<Refusal> open_text(const Candidate& c) {
  if (!c.file.open_text) return std::nullopt;
  return Refusal{"a text in Stringbegrenzer does not end in " +
                 line_text(c.file, *c.file.open_text)};
}

std::optional<Refusal> description_without_number(const Candidate& c) {
  if (!c.file.description_without_number) return std::nullopt;
  return Refusal{"Satzbeschreibung in " + line_text(c.file, *c.file.description_without_number) +
                 " has no record number"};
}

std::optional<Refusal> described_twice(const Candidate& c) {
  if (!c.file.described_twice) return std::nullopt;
  // described_twice is an index into `descriptions`, unlike open_text and
  // description_without_number, which are byte offsets.
  return Refusal{satzbeschreibung(c.file, c.file.descriptions[*c.file.described_twice],
                                  "is described twice in the file")};
}

std::optional<Refusal> separator_not_one_character(const Candidate& c) {
  if (c.file.settings.field_separator()) return std::nullopt;
  return Refusal{std::string(kFeldtrennzeichen) + " is not one character"};
}

std::optional<Refusal> byte_order_mark_differs(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const GroupFile& first = c.group->files().front();
  // A file with neither descriptions nor records has nothing that the mark could make read
  // differently, so it passes.
  if (!with_content(c.file) || c.file.byte_order_mark == first.byte_order_mark) return std::nullopt;
  return against(*c.group, first, "Byte-order mark differs from " + reference(*c.group, first));
}

std::optional<Refusal> removals_before(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const GroupFile* removals = c.group->removals_file();
  // A file without records may still follow a removal, as it brings no data that the order of
  // import could affect.
  if (removals == nullptr || c.file.records == 0) return std::nullopt;
  return Refusal{"an [Entfernen] section removes data before it, in " +
                 reference(*c.group, *removals) + "; import this file after the merged file"};
}

std::optional<Refusal> other_period(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const GroupFile* holder = c.group->period_file();
  if (holder == nullptr) return std::nullopt;
  // front() needs a non-empty list, so period_file() must return only a file that has a period.
  // The group is represented by this one value.
  const Bytes period = holder->periods.front();
  // Each period of this file is held against the group's, and the first that differs is named.
  // With 03/2024 in the group and 03/2024, 04/2024 here, the reason names 04/2024. A file without
  // periods passes.
  for (const Bytes mine : c.file.periods) {
    if (mine != period) {
      return against(*c.group, *holder,
                     "Abrechnungszeitraum " + quote_text(mine) + " differs from " +
                         quote_text(period) + " in " + reference(*c.group, *holder));
    }
  }
  return std::nullopt;
}

std::optional<Refusal> other_settings(const Candidate& c) {
  if (c.group == nullptr || !with_content(c.file)) return std::nullopt;
  const GroupFile& first = c.group->files().front();
  // Compares with the head of the group's first file alone, not with every file in the group, so
  // the reason always refers to that file.
  std::optional<std::string> reason =
      differing_setting(c.file, c.group->first_head(), reference(*c.group, first));
  if (!reason) return std::nullopt;
  return against(*c.group, first, std::move(*reason));
}

std::optional<Refusal> other_encoding(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const GroupFile* holder = c.group->encoding_file();
  // ASCII bytes mean the same in UTF-8 and in the ANSI code pages, so a pure ASCII file fits a
  // group of either encoding.
  if (holder == nullptr || c.file.encoding == Encoding::Ascii ||
      c.file.encoding == holder->encoding) {
    return std::nullopt;
  }
  return against(*c.group, *holder,
                 "encoding is " + std::string(encoding_name(c.file.encoding)) + " here, " +
                     std::string(encoding_name(holder->encoding)) + " in " +
                     reference(*c.group, *holder));
}

std::optional<Refusal> other_line_breaks(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const GroupFile* holder = c.group->line_break_file();
  // A file without a line break has no kind to compare. One with lone CRs also has the kind None
  // when no LF occurs, but cr_without_lf has refused it earlier in kChecks.
  if (holder == nullptr || c.file.line_breaks.kind == LineBreak::None ||
      c.file.line_breaks.kind == holder->line_break) {
    return std::nullopt;
  }
  return against(*c.group, *holder,
                 "line breaks are " + std::string(line_break_name(c.file.line_breaks.kind)) +
                     " here, " + std::string(line_break_name(holder->line_break)) + " in " +
                     reference(*c.group, *holder));
}

std::optional<Refusal> number_not_described(const Candidate& c) {
  if (!c.file.undescribed) return std::nullopt;
  return Refusal{satzbeschreibung(c.file, c.file.undescribed->number, c.file.undescribed->offset,
                                  "not found in the file")};
}

std::optional<Refusal> description_differs(const Candidate& c) {
  if (c.group == nullptr) return std::nullopt;
  const std::optional<DifferingDescription> differing = differing_description(c.file, *c.group);
  if (!differing) return std::nullopt;
  // Counted against the file that holds the group's first description of the number, which need
  // not be the group's first file.
  return against(*c.group, *differing->holder,
                 satzbeschreibung(c.file, *differing->description,
                                  "differs from " + reference(*c.group, *differing->holder)));
}

std::optional<Refusal> bookings_held(const Candidate& c) {
  // With no ledger to ask or no bookings to look up, the check passes without calling held().
  if (c.bookings == nullptr || c.file.bookings == 0) return std::nullopt;
  return c.bookings->held(c.file, c.key);
}

// The checks of a file read whole, in the order README gives them: the
// first that refuses names the reason. Those that compare with the group
// pass over the first file of a group. The bookings come last: a booking
// is read by value only in a file that reads as the others do.
using Check = std::optional<Refusal> (*)(const Candidate&);
// Moving an entry changes which reason a file with several problems gets. The size must equal the
// number of entries: a larger one would still compile and leave null pointers at the end, which
// find_refusal would call.
constexpr std::array<Check, 20> kChecks = {
    numbers_written_otherwise,    // 1
    setting_stated_twice,         // 2
    settings_after_records,       // 3
    cr_without_lf,                // 4
    line_breaks_mixed,            // 4
    same_content_as_earlier,      // 5
    same_records_as_earlier,      // 5
    open_text,                    // 6
    description_without_number,   // 6
    described_twice,              // 7
    separator_not_one_character,  // 8
    byte_order_mark_differs,      // 9
    removals_before,              // 10
    other_period,                 // 11
    other_settings,               // 12
    other_encoding,               // 13
    other_line_breaks,            // 14
    number_not_described,         // 15
    description_differs,          // 16
    bookings_held,                // 17
};

}  // namespace

std::optional<FormatError> refuse_before_numbers(const ParsedFile& head,
                                                 const ImportedInputs& imported) {
  if (head.utf16) return refused("a UTF-16 file: save it as ANSI or UTF-8 and start again");
  if (head.merged_mark) {
    return refused("a merged file written by this tool, so it is never read again");
  }
  // The digest alone decides here; unlike same_content, nothing is read again to confirm the
  // match. The mapped value is the path put into the reason.
  if (const auto found = imported.find(head.digest); found != imported.end()) {
    return refused("imported already with " + found->second).listed_as(Listing::Imported);
  }
  return std::nullopt;
}

Expected<GroupKey, FormatError> group_key(const ParsedFile& head) {
  if (!head.has_allgemein) {
    // Must come before the SectionNotFound return, which lists the file as no input. A file that
    // has its section only behind a lone CR would otherwise be reported as no LODAS file.
    if (head.allgemein_at_lone_cr) return unexpected(refused(lone_cr_reason(head)));
    return unexpected(
        FormatError::section_not_found(std::string(kAllgemein)).listed_as(Listing::NotInput));
  }
  // Read before the client number, so a file that lacks both is reported for its Beraternummer.
  std::optional<std::string> advisor = stated_number(head, kBeraterNr);
  if (!advisor) return unexpected(FormatError::plain(FormatError::Kind::BeraternummerNotFound));
  std::optional<std::string> client = stated_number(head, kMandantenNr);
  if (!client) return unexpected(FormatError::plain(FormatError::Kind::MandantennummerNotFound));
  return GroupKey{std::move(*advisor), std::move(*client)};
}

std::optional<Refusal> find_refusal(const ParsedFile& file, const GroupKey& key,
                                    const GroupTable& groups, const Group* group,
                                    GroupReader* reader, BookingCheck* bookings) {
  const Candidate candidate{file, key, groups, group, reader, bookings};
  for (const Check check : kChecks) {
    // Stops at the first refusal, so a later check may rely on what the earlier ones have let
    // through, and the costlier booking lookup is reached only by files that passed the rest.
    if (std::optional<Refusal> refusal = check(candidate)) return refusal;
  }
  return std::nullopt;
}

// With five names a to e the text is "a, b, c, and 2 more"; with exactly three it is "a, b, c". No
// names give an empty text.
std::string listed_files(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kListedFiles; ++i) {
    text += (i > 0 ? ", " : "") + names[i];
  }
  if (names.size() > kListedFiles) {
    text += ", and " + std::to_string(names.size() - kListedFiles) + " more";
  }
  return text;
}

// `positions` must hold at least one valid index into group.files(); an empty list would yield
// only the closing words. Among several files the first of the group is not singled out, and four
// of them read "a, b, c, and 1 more, earlier files of the same group".
std::string group_files_text(const Group& group, const std::vector<std::size_t>& positions) {
  if (positions.size() == 1) return reference(group, group.files()[positions.front()]);
  std::vector<std::string> paths;
  paths.reserve(positions.size());
  for (const std::size_t position : positions) paths.push_back(group.files()[position].path);
  return listed_files(paths) + ", earlier files of the same group";
}

std::string held_bookings_text(std::size_t held, std::size_t bookings, const std::string& in,
                               const std::string& imported) {
  // The verb follows the number held, not the total: 1 of 3 gives "1 of its 3 bookings is in",
  // while 3 of 3 gives "its 3 bookings are in". Callers should pass at least 1, as 0 would read "0
  // of its 3 bookings are in".
  const bool plural = held != 1;
  std::string text;
  if (held == bookings) {
    text = bookings == 1 ? "its booking" : "its " + std::to_string(bookings) + " bookings";
  } else {
    text = std::to_string(held) + " of its " + std::to_string(bookings) + " bookings";
  }
  if (!in.empty()) text += (plural ? " are in " : " is in ") + in;
  if (!imported.empty()) {
    // "or" joins the two places only when the first was written. With 2 of 3 held, `in` a.txt and
    // `imported` b.sic, the text is "2 of its 3 bookings are in a.txt or were imported already
    // with b.sic". If both texts are empty, no verb follows the count.
    text += std::string(in.empty() ? "" : " or") +
            (plural ? " were imported already with " : " was imported already with ") + imported;
  }
  return text;
}

}  // namespace converter::formats::datev_lodas
