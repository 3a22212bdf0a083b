// What a run did with every input, for the summary at the end of the log:
// which files each merged file holds, with their records, and every file the
// user must still handle by hand.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io_error.hpp"

namespace converter::formats {

struct RunReport {
  // An entry that is in no merged file: its path as the log shows it
  // (relative to the working folder, "." first) and why. An `output` is the
  // name of a file named like a merged file: it is left out of the summary
  // when the run writes (or tries to write) a merged file of that name.
  // Every reason is explained to the people who run the tool in
  // LIESMICH.txt; a new one is added there and to the list in
  // tests/guide_test.py.
  struct NotMerged {
    std::string path;
    std::string reason;
    std::optional<std::string> output = std::nullopt;
  };
  // One input of a merged file: its path as the log shows it and its count
  // of data records.
  struct Input {
    std::string path;
    std::size_t records = 0;
  };
  // One merged file: its name, its files in group order, and the error that
  // kept it from being written, if one did.
  struct Merged {
    std::string name;
    std::vector<Input> files;
    std::optional<IoError> failure;

    std::size_t records() const;
  };

  std::vector<NotMerged> not_merged;  // in walk order
  std::vector<Merged> merged;         // in the order they were written
};

// Leaves out of `report.not_merged` every entry whose `output` names one of
// the merged files of the report, names compared with `same_name`.
void drop_written_outputs(RunReport& report,
                          const std::function<bool(std::string_view, std::string_view)>& same_name);

// "1 record", "17 records".
std::string records_text(std::size_t count);

// The summary lines: "#### Summary:", each merged file with its files and
// their records (or, for one that could not be written, the error and its
// files), then the entries not merged. Nothing when there is neither.
std::vector<std::string> summary_lines(const RunReport& report);

// Logs summary_lines at Info.
void log_summary(const RunReport& report);

// How many merged files the report holds that were written, and how many
// could not be.
std::size_t written_count(const RunReport& report);
std::size_t failed_count(const RunReport& report);

}  // namespace converter::formats
