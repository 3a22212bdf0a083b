// The format framework: the contracts a format converter fulfils, and the
// collection of input files that every format shares (the folder walk,
// reading and the statistics).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "formats/format_error.hpp"
#include "io_error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "walk.hpp"

namespace converter::formats {

// What a format makes of an entry beneath the working folder by its name.
struct NameVerdict {
  enum class Kind {
    Ignored,        // no input by its name: a link is reported as one, anything else not at all
    Input,          // an input: read when it is a regular file
    LeftOut,        // the run's own file (its log): never read, never reported
    NeverRead,      // never read, and reported with `reason`
    EarlierOutput,  // reported with `reason` unless the run writes a file of this name
    ReadFirst,      // read before every input (Internal::read_first), never as one
  };
  Kind kind = Kind::Ignored;
  std::string reason = {};
  // For NeverRead and EarlierOutput: whether the file may hold bookings
  // the format compares for the summary (an earlier merged file), so that
  // its path is kept in the report to read it then.
  bool compared = false;
};

// What the walk found at a candidate's path.
enum class CandidateKind {
  File,              // a regular file named as an input: to be read
  Link,              // a link, never followed
  NotRegular,        // a FIFO, socket or device named as an input, never read
  UnreadableFolder,  // a folder, of any name, that could not be read
  NeverRead,         // named so that it is never read; `reason` says why
  EarlierOutput,     // named like an output of the run; `reason` says what it is
  UnreadableEntry,   // an entry, of any name, whose type could not be learnt
  ReadFirst,         // a regular file named to be read before every input
};

// One candidate input file, or a reason why the walk could not see one.
struct Candidate {
  CandidateKind kind = CandidateKind::File;
  platform::PathString path;     // relative to the root, starting with the root
  std::string name;              // the last component as text, U+FFFD for invalid sequences
  std::optional<IoError> error;  // for an UnreadableFolder or UnreadableEntry: why
  std::string reason;            // for NeverRead and EarlierOutput
  // For a File: the folder it was listed in, open, and its name there, to
  // open it through that folder; the folder is valid until the walk's next
  // call of next().
  FolderSystem::OpenFolder* folder = nullptr;
  platform::PathString entry;
  bool compared = false;  // for NeverRead and EarlierOutput: see NameVerdict
  // For a File read ahead: its place among them, from 0, in walk order
  // (Internal::prepare).
  std::size_t turn = 0;
};

// Judges the name of an entry: `name` is the last component as text,
// `in_root` whether it lies in the root folder itself.
using NameJudge = std::function<NameVerdict(std::string_view name, bool in_root)>;

// The candidates beneath a root folder, found lazily in walk order (the name
// order of DirWalker): every entry that `judge` does not ignore or leave
// out, and every link, each with its kind: a regular file an Input names is
// a File, a link a Link, anything else but a folder NotRegular. The guide
// that ships beside the program (shipped_guide.hpp: a regular file of its
// name whose first line is its title) is no candidate, wherever it lies. Every folder
// that cannot be read comes as an UnreadableFolder, and every entry whose
// type cannot be learnt as an UnreadableEntry, in walk order, whatever its
// name.
class CandidateWalk {
 public:
  CandidateWalk(platform::PathString root, NameJudge judge,
                FolderSystem& folders = system_folders());

  // Fills `candidate` with the next candidate and returns true, or returns
  // false when the walk is done.
  bool next(Candidate& candidate);

 private:
  DirWalker walker_;
  NameJudge judge_;
};

// What a format converter offers to the framework's read_files.
class Internal {
 public:
  virtual ~Internal() = default;

  // Reads and parses the candidate File `file` through the folder it was
  // listed in (read_candidate) and files it under its group key. On failure
  // the converter is unchanged.
  virtual Outcome parse_file(const Candidate& file) = 0;

  // ---- reading ahead: inputs read and judged on other threads ----

  // What prepare made of an input, for file_prepared.
  class Prepared {
   public:
    virtual ~Prepared() = default;
  };

  // How many threads read inputs ahead through prepare; asked once, before
  // the first input. 0: none, and every input is read by parse_file, in
  // walk order, on the thread of read_files.
  virtual std::size_t reader_threads() { return 0; }

  // Reads the candidate File `file` from `source` (the file opened through
  // the folder it was listed in, or the error of that open) and judges it as
  // far as no other input matters, on reader thread `reader` (below
  // reader_threads()). Runs beside other calls of prepare and beside
  // file_prepared, and changes nothing any of them reads but what it does
  // in turn: the files read ahead are begun in walk order, numbered by
  // `file.turn`, and each prepare may wait for the steps of those of earlier
  // turns (Turns). Never throws for a file: its failure is in what it
  // returns. Needed only with reader threads.
  virtual std::unique_ptr<Prepared> prepare(
      const Candidate& /*file*/,
      Expected<std::unique_ptr<platform::ReadSource>, IoError> /*source*/, std::size_t /*reader*/) {
    return nullptr;
  }

  // Files what prepare made of an input, the inputs in walk order: the
  // outcome parse_file has. Needed only with reader threads.
  virtual Outcome file_prepared(std::unique_ptr<Prepared> /*prepared*/) { return kSuccess; }

  // Reads the candidate ReadFirst `file` through the folder it was listed in
  // (read_candidate), before any input is read. Fails with the IoError of
  // the read; the summary then lists it as a file that could not be read.
  virtual Outcome read_first(const Candidate& file) = 0;

  // read_first in two steps, as prepare and file_prepared are for inputs:
  // the reading on reader thread `reader`, then, in walk order, what the
  // file tells the converter. Needed only with reader threads.
  virtual std::unique_ptr<Prepared> prepare_first(
      const Candidate& /*file*/,
      Expected<std::unique_ptr<platform::ReadSource>, IoError> /*source*/, std::size_t /*reader*/) {
    return nullptr;
  }
  virtual Outcome first_prepared(std::unique_ptr<Prepared> /*prepared*/) { return kSuccess; }

  // Told before the walks which folder they read (the working folder, or
  // a test's): a file found beneath it can be opened again through it
  // (open_beneath).
  virtual void reading_beneath(const platform::PathString& /*root*/) {}

  // What the format makes of an entry by its name (see NameVerdict).
  virtual NameVerdict judge_name(std::string_view name, bool in_working_folder) const = 0;

  // The candidate files beneath `root`.
  virtual CandidateWalk walk_dir(const platform::PathString& root) const {
    return CandidateWalk(
        root, [this](std::string_view name, bool in_root) { return judge_name(name, in_root); });
  }

  // One line of the statistics: a group key's display form and the sum of
  // the entry counts (data records) of the key's files.
  struct GroupSummary {
    std::string key;
    std::size_t entries;
  };
  // The groups in the table's iteration order.
  virtual std::vector<GroupSummary> group_summaries() const = 0;
};

struct RunReport;

// What the conversion run drives.
class FormatConverter {
 public:
  virtual ~FormatConverter() = default;
  virtual Outcome read_files() = 0;
  virtual Outcome write_files() = 0;
  // What read_files and write_files did with every input.
  virtual const RunReport& report() const = 0;
};

// Reads the candidate File `file` whole into memory of `target`, opened
// through the folder it was listed in, so that no folder on its path can be
// a link at the time of reading. Fails as platform::read_file_into and the
// folder's open_file do.
Expected<std::size_t, IoError> read_candidate(const Candidate& file, platform::ReadTarget& target);

// The framework's read_files, shared by every format: walks the working
// folder "." once for the ReadFirst files, which `converter` reads first
// (without a log line; one that fails goes into `report`), then again for
// the inputs: parses every candidate File through `converter` (read ahead
// on its reader threads, when it has them: at most four files for each
// reader thread and 64 MiB beyond the one being filed), logs each
// file and each problem (at Warn, and the file is skipped; an unreadable
// folder as folder_skip_message), and logs the statistics. Every file and
// folder that is not merged goes into `report` with its reason and listing
// (FormatError::listing), in walk order: the files that fail, links, entries
// that are not regular files and files never read by their names (which get
// no log line of their own), unreadable folders, and entries whose type
// could not be learnt (logged as entry_skip_message). Always succeeds.
Outcome read_files(Internal& converter, RunReport& report);

// The same, from another root folder (for tests).
Outcome read_files(Internal& converter, RunReport& report, const platform::PathString& root);

// The Warn message that read_files logs for a file that failed with `error`.
std::string skip_message(const FormatError& error);

// The Warn message that read_files logs for a folder that cannot be read:
// "    Error while reading folder {folder}, skipping it: {error's message}",
// the folder's path as text, U+FFFD for invalid sequences.
std::string folder_skip_message(const platform::PathString& folder, const IoError& error);

// Why a file that failed with `error` is not merged, in the summary's words:
// the text of an InvalidLine refusal, an I/O error's message, the display
// text otherwise ("Beraternummer not found").
std::string not_merged_reason(const FormatError& error);

// The Warn message that read_files logs for an entry whose type could not be
// learnt: "    Error while reading entry {path}, skipping it: {error's
// message}", the path as text, U+FFFD for invalid sequences.
std::string entry_skip_message(const platform::PathString& entry, const IoError& error);

}  // namespace converter::formats
