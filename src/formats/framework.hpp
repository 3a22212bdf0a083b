// The format framework: the error type of every format operation, the
// contracts a format converter fulfils, and the collection of input files
// that every format shares (the folder walk, reading and the statistics).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "io_error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "walk.hpp"

namespace converter::formats {

// Log target of the framework's messages.
inline constexpr std::string_view kLogTarget = "converter::formats";

class FormatError {
 public:
  // In declaration order; the first four carry a text, IoError an I/O error.
  enum class Kind {
    InvalidHeader,
    InvalidLine,
    InvalidFilename,
    EmptyFile,
    IoError,
    SectionNotFound,
    BeraternummerNotFound,
    MandantennummerNotFound,
    BewegungsdatenNotFound,
    AbrechnungszeitraumNotFound,
  };

  static FormatError invalid_header(std::string text) {
    return {Kind::InvalidHeader, std::move(text)};
  }
  static FormatError invalid_line(std::string text) { return {Kind::InvalidLine, std::move(text)}; }
  static FormatError invalid_filename(std::string text) {
    return {Kind::InvalidFilename, std::move(text)};
  }
  static FormatError section_not_found(std::string name) {
    return {Kind::SectionNotFound, std::move(name)};
  }
  static FormatError io(IoError error) { return FormatError(std::move(error)); }
  // One of the variants without payload.
  static FormatError plain(Kind kind) { return {kind, std::string()}; }

  Kind kind() const { return kind_; }
  // The text payload; empty for variants without one.
  const std::string& text() const { return text_; }

  // The display text, e.g. "Section Bewegungsdaten not found".
  std::string display() const;

  // The diagnostic form: the variant's name, with its payload in parentheses
  // when it has one, e.g. SectionNotFound("Bewegungsdaten") or
  // IoError(Os { code: 2, kind: NotFound, message: "No such file or directory" }).
  std::string debug() const;

  // The carried I/O error for IoError; nullptr for every other variant.
  const IoError* cause() const { return io_error_ ? &*io_error_ : nullptr; }

 private:
  FormatError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  explicit FormatError(IoError error) : kind_(Kind::IoError), io_error_(std::move(error)) {}

  Kind kind_;
  std::string text_;
  std::optional<IoError> io_error_;
};

// The name of a variant as the diagnostic form shows it, e.g. "EmptyFile".
std::string_view kind_name(FormatError::Kind kind);

using Outcome = Status<FormatError>;

// The entry count of a byte string: its line feeds.
std::size_t count_entries(std::string_view bytes);

// What the walk found at a candidate's path.
enum class CandidateKind {
  File,              // a regular file named as an input: to be read
  Link,              // a link named as an input, never followed
  NotRegular,        // a FIFO, socket or device named as an input, never read
  UnreadableFolder,  // a folder, of any name, that could not be read
  UnreadableEntry,   // an entry, of any name, whose type could not be learnt
};

// One candidate input file, or a reason why the walk could not see one.
struct Candidate {
  CandidateKind kind = CandidateKind::File;
  platform::PathString path;     // relative to the root, starting with the root
  std::string name;              // the last component as text, U+FFFD for invalid sequences
  std::optional<IoError> error;  // for an UnreadableFolder or UnreadableEntry: why
  // For a File: the folder it was listed in, open, and its name there, to
  // open it through that folder; the folder is valid until the walk's next
  // call of next().
  FolderSystem::OpenFolder* folder = nullptr;
  platform::PathString entry;
};

// The candidate files beneath a root folder, found lazily in walk order (the
// name order of DirWalker): an entry whose name ends in one of the accepted
// endings (tried in order, ASCII letters compared without regard to case),
// does not contain "Zusammenfassung" and is not "log.txt", both in any case;
// a regular file is a File, a link a Link, anything else but a folder
// NotRegular. Every folder that cannot be read comes as an UnreadableFolder,
// and every entry whose type cannot be learnt as an UnreadableEntry, in walk
// order, whatever its name.
class CandidateWalk {
 public:
  CandidateWalk(platform::PathString root, std::vector<std::string> endings,
                FolderSystem& folders = system_folders());

  // Fills `candidate` with the next candidate and returns true, or returns
  // false when the walk is done.
  bool next(Candidate& candidate);

 private:
  DirWalker walker_;
  std::vector<std::string> endings_;
};

// What a format converter offers to the framework's read_files.
class Internal {
 public:
  virtual ~Internal() = default;

  // Reads and parses the candidate File `file` through the folder it was
  // listed in (read_candidate) and files it under its group key. On failure
  // the converter is unchanged.
  virtual Outcome parse_file(const Candidate& file) = 0;

  // The candidate files beneath `root`.
  virtual CandidateWalk walk_dir(const platform::PathString& root,
                                 std::vector<std::string> endings) const {
    return CandidateWalk(root, std::move(endings));
  }

  // One line of the statistics: a group key's display form and the sum of
  // the entry counts of the key's files.
  struct GroupSummary {
    std::string key;
    std::size_t entries;
  };
  // The groups in the table's iteration order.
  virtual std::vector<GroupSummary> group_summaries() const = 0;

  // Where read_files leaves the extension of the last good file.
  virtual void set_file_extension(std::optional<std::string> extension) = 0;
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

// Reads the candidate File `file` whole into rooms of `target`, opened
// through the folder it was listed in, so that no folder on its path can be
// a link at the time of reading. Fails as platform::read_file_into and the
// folder's open_file do.
Expected<std::size_t, IoError> read_candidate(const Candidate& file, platform::ReadTarget& target);

// The framework's read_files, shared by every format: walks the working
// folder ".", parses every candidate File through `converter`, logs each file
// and each problem (at Warn, and the file is skipped; an unreadable folder as
// folder_skip_message), logs the statistics and stores the extension of the
// last successfully parsed file, ASCII letters in lower case. Every file and
// folder that is not merged goes into `report` with its reason, in walk
// order: the files that fail, links and entries that are not regular files
// (which get no log line of their own), unreadable folders, and entries
// whose type could not be learnt (logged as entry_skip_message). Always
// succeeds.
Outcome read_files(Internal& converter, RunReport& report);

// The same, from another root folder (for tests).
Outcome read_files(Internal& converter, RunReport& report, const platform::PathString& root);

// The extension of a file name: the part after its last dot, absent when
// there is no dot or the only dot is the first character.
std::optional<std::string> file_extension_of(std::string_view name);

// The Warn message that read_files logs for a file that failed with `error`.
std::string skip_message(const FormatError& error);

// The Warn message that read_files logs for a folder that cannot be read:
// "    Error while reading folder {folder}, skipping it: {error's message}",
// the folder's path as text, U+FFFD for invalid sequences.
std::string folder_skip_message(const platform::PathString& folder, const IoError& error);

// The Warn message that read_files logs for an entry whose type could not be
// learnt: "    Error while reading entry {path}, skipping it: {error's
// message}", the path as text, U+FFFD for invalid sequences.
std::string entry_skip_message(const platform::PathString& entry, const IoError& error);

}  // namespace converter::formats
