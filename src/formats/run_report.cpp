#include "formats/run_report.hpp"

#include <algorithm>

#include "log.hpp"

namespace converter::formats {

namespace {

std::string files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

}  // namespace

std::string not_merged_reason(const FormatError& error) {
  switch (error.kind()) {
    case FormatError::Kind::InvalidLine: return error.text();
    case FormatError::Kind::IoError: return error.cause()->message();
    default: return error.display();
  }
}

std::vector<std::string> summary_lines(const RunReport& report) {
  std::vector<std::string> lines;
  if (report.merged.empty() && report.not_merged.empty()) return lines;
  lines.emplace_back("#### Summary:");
  for (const RunReport::Merged& merged : report.merged) {
    if (merged.failure) {
      lines.push_back(merged.name + " was not written (" + merged.failure->message() +
                      "); its files are not merged:");
    } else {
      lines.push_back(merged.name + " merges " + files(merged.files.size()) + ":");
    }
    for (const std::string& path : merged.files) lines.push_back("    " + path);
  }
  if (!report.not_merged.empty()) {
    lines.emplace_back("Not merged; import these on their own, or correct them and start again:");
    for (const RunReport::NotMerged& entry : report.not_merged) {
      lines.push_back("    " + entry.path + ": " + entry.reason);
    }
  }
  return lines;
}

void log_summary(const RunReport& report) {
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
  return report.merged.size() - failed_count(report);
}

}  // namespace converter::formats
