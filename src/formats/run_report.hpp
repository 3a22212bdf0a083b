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

#include "formats/format_error.hpp"
#include "io_error.hpp"
#include "platform/paths.hpp"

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
    Listing listing = Listing::NotMerged;  // the heading it stands under
    // Where a file the format compares for the summary lies (see
    // NameVerdict::compared), to be read then.
    std::optional<platform::PathString> source = std::nullopt;
  };
  // One input of a merged file: its path as the log shows it, its count of
  // data records and the digest of its bytes, and whether the merged file
  // this run replaced lists it too, or lists its path with another content.
  struct Input {
    std::string path;
    std::size_t records = 0;
    std::uint64_t digest = 0;
    bool also_replaced = false;
    bool changed_since_replaced = false;
  };
  // One merged file: its name, its files in group order, the
  // Abrechnungszeitraum values of its bookings (in the order of their first
  // booking), and the error that kept it from being written, if one did.
  // `refused_for_first` counts the files read with its numbers that were
  // refused for differing from its first file, of `read` such files.
  struct Merged {
    std::string name;
    std::vector<Input> files;
    std::optional<IoError> failure;
    std::vector<std::string> periods = {};
    std::size_t read = 0;
    std::size_t refused_for_first = 0;

    std::size_t records() const;
  };

  std::vector<NotMerged> not_merged;  // in walk order
  std::vector<Merged> merged;         // in the order they were written
};

// Whether most of the files read with the numbers of `merged` were refused
// for differing from its first file: that one is likely the odd one, and
// the summary says so below its files.
bool most_refused_for_first(const RunReport::Merged& merged);

// How many entries of `report.not_merged` stand under `listing`.
std::size_t listed_count(const RunReport& report, Listing listing);

// How many inputs of the written merged files the merged files this run
// replaced listed too (also_replaced, or changed since: its bookings may
// have been imported with that file).
std::size_t also_replaced_count(const RunReport& report);

// Leaves out of `report.not_merged` every entry whose `output` names one of
// the merged files of the report, names compared with `same_name`.
void drop_written_outputs(RunReport& report,
                          const std::function<bool(std::string_view, std::string_view)>& same_name);

// The summary lines: "#### Summary:", each merged file with its files and
// their records (or, for one that could not be written, the error and its
// files), then the entries not merged under the heading of their listing:
// imported already, not merged, not input files, could not be read.
// Nothing when there is neither.
std::vector<std::string> summary_lines(const RunReport& report);

// Logs summary_lines at Info.
void log_summary(const RunReport& report);

// How many merged files the report holds that were written, and how many
// could not be.
std::size_t written_count(const RunReport& report);
std::size_t failed_count(const RunReport& report);

}  // namespace converter::formats
