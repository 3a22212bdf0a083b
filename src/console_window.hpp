// Whether the console window of a run stays open at its end, and the closing
// block it then shows the clerk, in German: what to import, and which files
// still need them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/run_report.hpp"
#include "platform/console.hpp"

namespace converter {

// Whether the run ends by asking for Enter: whenever the console was made
// for this program, whatever started it (Explorer, another file manager, a
// shortcut), and its input and output are that console. Then the window
// would vanish with the program, and with it the statistics and any error
// report. Started from a command prompt or a batch file (which share their
// console), by the task scheduler, or with redirected streams, a run never
// waits: nobody may be there to press Enter, and a scheduled run must never
// hang.
bool should_wait_for_enter(const platform::ConsoleFacts& facts);

// What became of a run, as far as its window tells it.
struct RunEnd {
  // What ended the run besides merged files that could not be written.
  enum class Stop {
    None,
    AnotherRun,   // another run works in the folder: this one did nothing
    OutOfMemory,  // memory ran out outside the handling of one file
    Unexpected,   // a failure nobody expected; `detail` is its text, if it has one
    Other,        // any other failure of the run; `detail` is its message
  };
  Stop stop = Stop::None;
  std::string detail;

  // Whether the run came as far as its summary: the counts below are known.
  bool summarized = false;
  // A merged file written, to import: its name, its records and the
  // Abrechnungszeitraum values of its bookings.
  struct Ready {
    std::string name;
    std::size_t records = 0;
    std::vector<std::string> periods = {};
  };
  std::vector<Ready> written;  // in the order they were written
  // The merged files that could not be written: how many, how many files
  // they list, the first one's name and the system's text for its error
  // (without the error's number).
  std::size_t not_written = 0;
  std::size_t not_written_files = 0;
  std::string first_not_written;
  std::string first_not_written_error;
  // The entries under each heading of the summary that lists files, after
  // the merged files (formats::Listing).
  std::size_t imported = 0;
  std::size_t booked_elsewhere = 0;
  std::size_t not_merged = 0;
  std::size_t not_input = 0;
  std::size_t unreadable = 0;
  // Of the files that need the clerk (not_merged), the one to look at first.
  std::string check_first;
  // Inputs that the merged files this run replaced listed too.
  std::size_t also_replaced = 0;
  // Why log.txt could not be written (the system's text); none when it was.
  std::optional<std::string> log_error;
  // The run held no lock of its folder: nothing kept another run out.
  bool unlocked = false;
};

// Fills the counts of `end` from `report` (and sets `summarized`): the
// merged files written and those that could not be, the entries of each
// listing, the file to check first (the first file of the first merged file
// whose files were mostly refused for differing from it, else the first one
// listed as not merged) and the inputs also in the replaced merged files.
void tell_window(const formats::RunReport& report, RunEnd& end);

// Whether the run did all it was started for: no stop, every merged file
// written, every input read. Its exit status is 0 then, 1 otherwise.
bool succeeded(const RunEnd& end);

// The size of the closing block: rows of at most this many columns
// (characters), so that none wraps in a console of 80, and at most this
// many of them, so that they and the rule line above them stay in view in
// one of 25 rows.
inline constexpr std::size_t kBlockColumns = 79;
inline constexpr std::size_t kBlockRows = 22;

// The rows of the closing block, in German, without time stamps:
//  - the outcome: "Fertig." when the run succeeded, else "Fehlgeschlagen: "
//    and why in the tool's own words, the system's text in brackets where
//    there is one (the first merged file that could not be written, and
//    how many more; another run at work; files that could not be read;
//    memory; anything else);
//  - "Zum Import bereit:" and a row per merged file written, its name, its
//    records and its Abrechnungszeitraum, at most 8 and then
//    "  ... und 5 weitere (siehe log.txt)" (fewer where the rows below need
//    the room);
//  - a row for each heading of the summary that lists files, with its
//    count, in the summary's order, where the count is not 0: the files of
//    merged files not written, imported already, booked elsewhere, to
//    handle by hand (naming the one to check first), no LODAS files, not
//    readable;
//  - where they apply, a row for the files also in the replaced merged
//    files, one for a log.txt that could not be written, and one for a run
//    without the folder's lock;
//  - "Drücken Sie die Eingabetaste, um das Fenster zu schließen."
// A run kept out by another, or one that did not come to its summary, has
// its outcome (and the log.txt row) alone before the last. The files the
// summary lists are the files of the merged files written plus the counts
// of the rows. Names too long for their row are cut in the middle with
// "...", control characters shown as the log shows them; a text too long
// for one row goes on in the next, indented.
std::vector<std::string> closing_block(const RunEnd& end);

// What the waiting window shows after the log: a rule line, then the rows
// of closing_block, each line ended by LF.
std::string closing_text(const RunEnd& end);

// closing_text of a run that memory ran out in (Stop::OutOfMemory), as a
// constant: it is shown when no memory can be had for making it.
extern const std::string_view kOutOfMemoryText;

}  // namespace converter
