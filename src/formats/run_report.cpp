/*
 * Turns the finished report of a run into the lines of its summary, and answers the counts that go
 * with it. Every function works on the RunReport passed in and keeps no state of its own; only
 * drop_written_outputs changes it, so it has to run before the summary is built or entries are
 * counted. summary_lines puts the merged files first and then the inputs left out, grouped by
 * their Listing, and log_summary sends those lines to the log one by one.
 */
#include "formats/run_report.hpp"

#include <algorithm>

#include "formats/format_error.hpp"
#include "formats/text.hpp"
#include "log.hpp"

namespace converter::formats {

namespace {

std::string files_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

std::size_t RunReport::Merged::records() const {
  std::size_t total = 0;
  for (const Input& input : files) total += input.records;
  return total;
}

// An entry without an output name is always kept. The others go when `same_name` matches them with
// the name of a merged file, so the caller decides how names compare. std::remove_if keeps the
// remaining entries in order, which the summary relies on to list them in walk order.
void drop_written_outputs(
    RunReport& report, const std::function<bool(std::string_view, std::string_view)>& same_name) {
  const auto written = [&](const RunReport::NotMerged& entry) {
    return entry.output && std::any_of(report.merged.begin(), report.merged.end(),
                                       [&](const RunReport::Merged& merged) {
                                         return same_name(*entry.output, merged.name);
                                       });
  };
  report.not_merged.erase(
      std::remove_if(report.not_merged.begin(), report.not_merged.end(), written),
      report.not_merged.end());
}

std::vector<std::string> summary_lines(const RunReport& report) {
  std::vector<std::string> lines;
  // A run that found nothing gets no summary at all, not even the heading.
  if (report.merged.empty() && report.not_merged.empty()) return lines;
  lines.emplace_back("#### Summary:");
  for (const RunReport::Merged& merged : report.merged) {
    if (merged.failure) {
      lines.push_back(merged.name + " was not written (" + merged.failure->message() +
                      "); its files are not merged:");
    } else {
      std::string periods;
      // Only the first period brings the label: periods A and B give ", Abrechnungszeitraum A, B",
      // and no periods add nothing.
      for (const std::string& period : merged.periods) {
        periods += (periods.empty() ? ", Abrechnungszeitraum " : ", ") + period;
      }
      lines.push_back(merged.name + " merges " + files_text(merged.files.size()) + " (" +
                      records_text(merged.records()) + periods + "):");
    }
    for (const RunReport::Input& input : merged.files) {
      std::string note;
      if (input.also_replaced) note = ", also in the merged file this run replaced";
      // Set last, so it replaces the other note when both flags are set.
      if (input.changed_since_replaced) note = ", changed since the merged file this run replaced";
      lines.push_back("    " + input.path + " (" + records_text(input.records) + ")" + note);
    }
    if (most_refused_for_first(merged)) {
      lines.push_back(std::to_string(merged.refused_for_first) + " of " +
                      std::to_string(merged.read) +
                      " files of this group were refused because they differ from " +
                      merged.files.front().path + ": check that file first");
    }
  }
  // The order of the rows is the order of the sections. An entry whose Listing has no row here
  // would be missing from the summary without notice, so a new Listing needs a row too.
  const struct {
    Listing listing;
    std::string_view heading;
    bool with_reason;
  } headings[] = {
      {Listing::Imported,
       "Imported already (the payroll system renamed them to .sic); never merged again:", true},
      {Listing::BookedElsewhere,
       "Not merged: their bookings are in a merged file or imported already; import one on its "
       "own only where its bookings are meant twice:",
       true},
      {Listing::NotMerged,
       "Not merged; import these on their own, or correct them and start again:", true},
      {Listing::NotInput,
       "Not LODAS import files (no [Allgemein] section), left as they are:", false},
      {Listing::Unreadable,
       "Could not be read; make them readable (close the program that holds them) and start "
       "again:",
       true},
  };
  for (const auto& [listing, heading, with_reason] : headings) {
    if (listed_count(report, listing) == 0) continue;
    lines.emplace_back(heading);
    for (const RunReport::NotMerged& entry : report.not_merged) {
      if (entry.listing != listing) continue;
      lines.push_back("    " + entry.path + (with_reason ? ": " + entry.reason : std::string()));
    }
  }
  return lines;
}

bool most_refused_for_first(const RunReport::Merged& merged) {
  // More than half, doubled rather than halved so that no rounding creeps in: 3 refused of 5 read
  // is 6 > 5 and true, 2 of 4 is 4 > 4 and false. The check for empty `files` also lets
  // summary_lines name the first file without a test of its own.
  return !merged.files.empty() && 2 * merged.refused_for_first > merged.read;
}

std::size_t listed_count(const RunReport& report, Listing listing) {
  return static_cast<std::size_t>(
      std::count_if(report.not_merged.begin(), report.not_merged.end(),
                    [&](const RunReport::NotMerged& entry) { return entry.listing == listing; }));
}

std::size_t also_replaced_count(const RunReport& report) {
  std::size_t count = 0;
  for (const RunReport::Merged& merged : report.merged) {
    // A merged file that was not written does not count, whatever its inputs' flags say.
    if (merged.failure) continue;
    for (const RunReport::Input& input : merged.files) {
      // An input with both flags counts once.
      count += input.also_replaced || input.changed_since_replaced ? 1 : 0;
    }
  }
  return count;
}

void log_summary(const RunReport& report) {
  // Checked first so that no lines are built when they would not be logged.
  if (!log::enabled(log::Level::Info)) return;
  for (const std::string& line : summary_lines(report)) {
    log::log(log::Level::Info, kLogTarget, line);
  }
}

std::size_t failed_count(const RunReport& report) {
  return static_cast<std::size_t>(
      std::count_if(report.merged.begin(), report.merged.end(),
                    [](const RunReport::Merged& merged) { return merged.failure.has_value(); }));
}

std::size_t written_count(const RunReport& report) {
  // Cannot wrap below zero, since the failed files are counted among the same `merged` entries.
  return report.merged.size() - failed_count(report);
}

}  // namespace converter::formats
