// The DATEV LODAS converter: reads every LODAS file beneath the working
// folder, groups the files by advisor and client, and writes one merged file
// per group.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_system.hpp"
#include "formats/datev_lodas_group.hpp"
#include "formats/datev_lodas_ledger.hpp"
#include "formats/datev_lodas_model.hpp"
#include "formats/datev_lodas_refusals.hpp"
#include "formats/datev_lodas_write.hpp"
#include "formats/framework.hpp"
#include "formats/run_report.hpp"
#include "platform/files.hpp"
#include "platform/threads.hpp"
#include "read_buffer.hpp"
#include "thread_annotations.hpp"
#include "turns.hpp"

namespace converter::formats::datev_lodas {

class DatevLodas final : public FormatConverter, public Internal {
 public:
  DatevLodas() = default;

  // ---- the conversion run ----
  Outcome read_files() override;
  // The same beneath another folder than the working folder (for tests).
  Outcome read_files_beneath(const platform::PathString& root);
  Outcome write_files() override;

  const RunReport& report() const override { return report_; }

  // Writes merged files into `folder` through `files` while the reading
  // goes on (WriteAhead), where `files` writes files beside each other;
  // write_files_to into the same takes them. Before reading.
  void write_ahead_into(const platform::PathString& folder, FileSystem& files);

  // Writes the merged files into `folder` instead of the working folder,
  // through `files` (tests put a file system there that fails on purpose),
  // as write_merged_files does, into the report.
  Outcome write_files_to(const platform::PathString& folder,
                         FileSystem& files = system_file_system());

  // ---- reading ----
  // Reads the candidate File `file` through the folder it was listed in
  // (read_candidate), checks it (parse_bytes) and, when it is merged, logs
  // "    Found {} entries" (its records) and appends it to its group. Fails
  // with IoError (cannot open or read, changed while read, memory does not
  // suffice), or as parse_bytes does.
  Outcome parse_file(const Candidate& file) override;

  // Everything parse_file does after reading, for the bytes of one whole
  // file read at `path` (as the log shows it) and named with `extension`:
  // the file is read (parse_head, parse_body) and filed under its group_key,
  // unless refuse_before_numbers, group_key or find_refusal refuse it, which
  // is the error returned. On failure nothing is logged and the converter is
  // unchanged, but for the counts the summary gives of refused files.
  Outcome parse_bytes(std::string_view bytes, std::string path = {},
                      std::optional<std::string> extension = std::nullopt);

  // Reads ahead on up to eight threads (four in a 32-bit program), as many
  // as the computer runs at once; none on a computer of one.
  std::size_t reader_threads() override;

  // parse_file in two steps: the reading and every check that needs no
  // other input, on reader thread `reader`; then, in walk order, the checks
  // against the file's group and the filing.
  std::unique_ptr<Prepared> prepare(const Candidate& file,
                                    Expected<std::unique_ptr<platform::ReadSource>, IoError> source,
                                    std::size_t reader) override;
  Outcome file_prepared(std::unique_ptr<Prepared> prepared) override;

  // Reads a file the payroll system imported (a ".sic" file) through the
  // folder it was listed in: every input its mark lists is refused from now
  // on, its bookings go into its client's ledger, and the summary names it.
  // Fails with IoError as parse_file.
  Outcome read_first(const Candidate& file) override;

  // The same for the bytes of such a file read at `path` (as the log shows
  // it), found at `source` beneath the folder read (none: it cannot be
  // read again, and every booking it may hold counts as held).
  void read_imported(std::string_view bytes, std::string path,
                     std::optional<platform::PathString> source = std::nullopt);

  std::unique_ptr<Prepared> prepare_first(
      const Candidate& file, Expected<std::unique_ptr<platform::ReadSource>, IoError> source,
      std::size_t reader) override;
  Outcome first_prepared(std::unique_ptr<Prepared> prepared) override;

  void reading_beneath(const platform::PathString& root) override {
    root_ = std::make_shared<const platform::PathString>(root);
  }

  NameVerdict judge_name(std::string_view name, bool in_working_folder) const override;
  std::vector<GroupSummary> group_summaries() const override;

  // The groups of the files merged so far.
  const GroupTable& groups() const { return groups_; }

 private:
  // What reading a file found before it is filed (see Read in the source).
  struct JudgedInput;

  // Judges the file of `bytes` as far as no other input matters, into
  // `read`: its refusal, or the file read with its group key. Reads nothing
  // the filing of other files changes, but for the imported inputs, which
  // the first walk has set. Throws std::bad_alloc (or std::length_error)
  // when memory runs out.
  void read_alone(Bytes bytes, std::string path, std::optional<std::string> extension,
                  JudgedInput& read) const;

  // The reading and the checks that need no other input, of prepare.
  std::unique_ptr<JudgedInput> read_ahead(
      const Candidate& file, Expected<std::unique_ptr<platform::ReadSource>, IoError> source);
  // The turn `turn` of the file `read` (nullptr: memory ran out) in its
  // client's ledger: its bookings go in (look_up, now or on a later
  // reader's thread) when it is to be judged against its group, else it
  // passes. A look that memory does not suffice for is the file's error.
  void look_up_in_turn(std::size_t turn, JudgedInput* read);

  // Files what read_alone found: the refusal, or the checks against the
  // file's group and, when it is merged, "    Found {} entries" and the
  // file appended to its group. A file memory does not suffice for fails
  // with its IoError, and the groups are as they were.
  Outcome file_read(JudgedInput& read);

  // read_alone and file_read for the bytes of one whole file, which
  // `read` keeps until it is filed (its source, its buffer).
  Outcome judge(JudgedInput& read, Bytes bytes, std::string path,
                std::optional<std::string> extension);

  // What the summary says of a group beyond its files: how many files were
  // read with its numbers, and how many of them were refused for differing
  // from its first file.
  struct GroupCounts {
    std::size_t read = 0;
    std::size_t refused_for_first = 0;
  };
  // A file the payroll system imported, and the inputs it kept from this
  // run: by its mark, or for holding a booking of theirs.
  struct ImportedFile {
    std::string path;
    std::vector<std::string> blocked;
    FileSource source;  // to read it again
    std::uint64_t digest = 0;
    std::size_t bookings = 0;
    std::optional<FormatError> no_client;  // why its numbers could not be read
  };

  // A file of a client's ledger, by its number there: one this run merges
  // (its position in its group), one imported before (its place in
  // imported_files_), or one that was not filed after all (its bookings
  // stay in the table and hold nothing).
  struct LedgerFile {
    bool imported = false;
    std::size_t index = 0;
    bool filed = false;
  };
  // What the filing knows of a client's ledger: its files by number.
  struct ClientLedger {
    std::vector<LedgerFile> files;
    std::optional<GroupKey> group;  // the key of the group of the files this run merges
    // Makes room to note a file under `number`. Throws std::bad_alloc when
    // memory runs out.
    void make_room(std::uint32_t number);
    // Notes `file` under `number`; without failing after make_room(number).
    void note(std::uint32_t number, LedgerFile file);
    // The first filed file of class `file_class`; none when none is.
    std::optional<std::uint32_t> first_of_class(std::uint32_t file_class) const;
  };

  // The table of a client's bookings and the number of the next file to
  // go in. The clients' tables lie in a few lanes, by their numbers' value:
  // the files of one lane look and add in walk order, on the reader
  // threads (Turns), beside those of other lanes.
  struct ClientBookings {
    Ledger ledger;
    std::uint32_t files = 0;
  };
  struct LedgerLane {
    // Taken by the lane's turns, and by the filing to take a file's
    // bookings back out.
    platform::Mutex mutex;
    std::unordered_map<GroupKey, ClientBookings, GroupKeyHash> clients CONVERTER_GUARDED_BY(mutex);
    // whose file went in last, by value
    std::optional<GroupKey> last_client CONVERTER_GUARDED_BY(mutex);
    std::uint64_t looks CONVERTER_GUARDED_BY(mutex) = 0;  // how many files went in
  };
  // Four lanes (bench/, the 256 MiB tree of 100 clients: 0.17 s against
  // 0.21 s in one).
  static constexpr std::size_t kLanes = 4;
  static std::size_t lane_of(const GroupKey& client);
  // The bookings of `client` (by value), made when new; the lane's last
  // client's table made as small as its bookings allow when this is
  // another. Only in the lane's turn, or before or after the reading.
  // Throws std::bad_alloc when memory runs out. Not checked by clang's
  // check of the locks, which cannot tell that in the lane's turn the
  // caller holds the lane's lock, and that before and after the reading
  // of the inputs no other thread touches the lanes.
  ClientBookings& bookings_of(const GroupKey& client) CONVERTER_NO_THREAD_SAFETY_ANALYSIS;
  // What the ledger said of a file's bookings when they went in: its
  // number there, and the bookings of earlier files that it may hold
  // (Ledger::look_and_add, its own repeats left out).
  struct LedgerLook {
    std::uint32_t number = 0;
    std::vector<Ledger::Suspect> suspects;
    // Where they went in, and the lane's count of files then: to take
    // them back out while no file went in after.
    std::vector<std::uint32_t> added;
    std::uint64_t looks = 0;
  };
  // The most bookings of a file whose places in the table are kept.
  static constexpr std::size_t kTakenBackAtMost = std::size_t{1} << 20;
  // Looks for the bookings of `file`, of the group `key`, in its client's
  // ledger and adds them: in the lane's turn. Throws std::bad_alloc when
  // memory runs out; the table is then as it was.
  LedgerLook look_up(const ParsedFile& file, const GroupKey& key);
  // Takes the bookings of a file that memory did not suffice to file back
  // out of the ledger, unless another file went into its lane after it or
  // it has more than kTakenBackAtMost: then they stay, under a number that
  // holds nothing. A file refused for
  // its content keeps its bookings in the table too, so that what the
  // ledger holds does not depend on how far the readers were ahead.
  void take_back(const GroupKey& key, LedgerLook& look) noexcept;

  // Which of the bookings of `file` (at their positions) the ledger
  // `client` holds, of those `suspects` names (Ledger::suspects, by the
  // positions of the file's bookings), by the values of the files it may
  // hold them in, read again: for each, the number of the first file of
  // the ledger that holds it.
  std::unordered_map<std::size_t, std::uint32_t> held_in(
      const ParsedFile& file, const ClientLedger& client, const Group* group,
      const std::vector<Ledger::Suspect>& suspects) const;

  // Calls visit(file) with ledger file `file` of `client` read (group:
  // the group of the files this run merges), or visit(nullptr) when it
  // cannot be read again as it was.
  void with_ledger_file(const LedgerFile& file, const Group* group,
                        const std::function<void(const ParsedFile*)>& visit) const;

  // What reading an imported file found, before the converter takes it in
  // (see ImportedRead in the source).
  struct ImportedRead;
  // Reads the imported file of `bytes` (read_imported): on any thread, it
  // changes nothing. Throws std::bad_alloc when memory runs out.
  static void read_imported_alone(std::string_view bytes, ImportedRead& read);
  // Takes in what read_imported_alone found, in walk order.
  void take_imported(ImportedRead& read);

  // The last refusal of a file (BookingCheck): bookings of it that its
  // client's ledger holds, of those `look` suspects (looked up here when
  // the file's reader did not). Notes it with each imported file that
  // holds one.
  std::optional<Refusal> held_bookings(const ParsedFile& file, const GroupKey& key,
                                       std::optional<LedgerLook>& look);
  class GroupChecks;

  // A file refused in walk order with bookings: whether they stand in a
  // merged file, were imported or are in another file that is not merged
  // is told in the summary (report_bookings_elsewhere).
  struct RefusedFile {
    std::string path;
    GroupKey key;
    std::vector<std::uint64_t> identities;
    std::size_t bookings;
    FileSource source;
    std::uint64_t digest;
    bool merged;  // a merged file of this tool under another name
    bool held;    // refused for bookings of its client's ledger
  };
  void note_refused(JudgedInput& read, bool merged, bool held);

  // Moves every file of the report that is not merged and whose bookings
  // are in this run's merged files, were imported already or stand in
  // another such file too, under Listing::BookedElsewhere, its reason
  // telling where (see datev_lodas_elsewhere.cpp).
  void report_bookings_elsewhere();
  // The comparison, which throws std::bad_alloc (or std::length_error) when
  // memory runs out; then every file that may hold bookings moves under
  // that heading, its reason saying that they could not be compared.
  void compare_bookings_elsewhere();
  void bookings_not_compared();

 public:
  // A file the summary lists as not merged, with bookings, and where they
  // stand (see datev_lodas_elsewhere.cpp).
  struct ComparedFile;
  struct BookingsWhere;

 private:
  // The files the summary lists as not merged that hold bookings: the
  // inputs refused, and the earlier merged files the walk named, read.
  std::vector<ComparedFile> files_to_compare();
  // Notes in `where` the bookings of `file` that this run's merged files
  // hold or that were imported, confirmed by value.
  void held_in_ledger(ComparedFile& file, BookingsWhere& where);
  // Each identity of the bookings of a client's files compared that more
  // than one of them holds, with each file that holds it, once, in the
  // order of the identities.
  using BookingPool = std::vector<std::pair<std::uint64_t, std::size_t>>;
  // Notes the bookings of `compared[mine]` that other files of `compared`
  // hold (`pool`: its client's), confirmed by value.
  void held_by_others(std::vector<ComparedFile>& compared, std::size_t mine,
                      const BookingPool& pool, BookingsWhere& where);

  // What the filing knows of the ledger of the client of `key`, made when
  // new. Throws std::bad_alloc when memory runs out.
  ClientLedger& ledger_of(const GroupKey& key);

  // Puts the imported files at the head of the report, each with what it blocked.
  void report_imported();

  // The buffers files are read into, taken and given back by the reader
  // threads and the filing thread; and the files the filing thread reads
  // again to compare them, kept up to 32 MiB.
  BufferPool buffers_;
  static constexpr std::size_t kComparedBytes = std::size_t{32} << 20;
  mutable ComparedFiles compared_{kComparedBytes};
  GroupTable groups_;
  // The ledger of each client, by the values of its numbers: what the
  // filing knows, and the tables in their lanes.
  std::unordered_map<GroupKey, ClientLedger, GroupKeyHash> ledgers_;
  std::array<LedgerLane, kLanes> lanes_;
  Turns turns_{kLanes};
  std::vector<RefusedFile> refused_;  // in walk order
  // The folder read.
  std::shared_ptr<const platform::PathString> root_ =
      std::make_shared<const platform::PathString>(platform::path_from_utf8("."));
  RunReport report_;
  ImportedInputs imported_;                   // digest -> the .sic file that lists it
  std::vector<ImportedFile> imported_files_;  // in walk order
  std::unordered_map<GroupKey, GroupCounts, GroupKeyHash> group_counts_;
  // The merged files written while reading, and the group of the file
  // filed last: when the next is another group's, that group is written.
  std::unique_ptr<WriteAhead> write_ahead_;
  const Group* last_filed_ = nullptr;
};

}  // namespace converter::formats::datev_lodas
