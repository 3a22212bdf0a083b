// What a run did with every input, for the summary at the end of the log:
// which files each merged file holds, and every file the user must still
// handle by hand.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/framework.hpp"
#include "io_error.hpp"

namespace converter::formats {

struct RunReport {
  // An input that is in no merged file: its path as the log shows it
  // (relative to the working folder, "." first) and why. Every reason is
  // explained to the people who run the tool in LIESMICH.txt; a new one is
  // added there and to the list in tests/guide_test.py.
  struct NotMerged {
    std::string path;
    std::string reason;
  };
  // One merged file: its name, the paths of its files in group order, and
  // the error that kept it from being written, if one did.
  struct Merged {
    std::string name;
    std::vector<std::string> files;
    std::optional<IoError> failure;
  };

  std::vector<NotMerged> not_merged;  // in walk order
  std::vector<Merged> merged;         // in the order they were written
};

// Why a file that failed with `error` is not merged, in the summary's words:
// the text of an InvalidLine refusal, an I/O error's message, the display
// text otherwise ("Beraternummer not found", "Section Allgemein not found").
std::string not_merged_reason(const FormatError& error);

// The summary lines: "#### Summary:", each merged file with its files (or,
// for one that could not be written, the error and its files), then the
// files not merged. Nothing when there is neither.
std::vector<std::string> summary_lines(const RunReport& report);

// Logs summary_lines at Info.
void log_summary(const RunReport& report);

// How many merged files the report holds that were written, and how many
// could not be.
std::size_t written_count(const RunReport& report);
std::size_t failed_count(const RunReport& report);

}  // namespace converter::formats
