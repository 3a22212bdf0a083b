#include "formats/framework.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "escape.hpp"
#include "formats/run_report.hpp"
#include "log.hpp"

namespace converter::formats {

namespace {

constexpr std::array<std::string_view, 10> kKindNames = {
    "InvalidHeader",
    "InvalidLine",
    "InvalidFilename",
    "EmptyFile",
    "IoError",
    "SectionNotFound",
    "BeraternummerNotFound",
    "MandantennummerNotFound",
    "BewegungsdatenNotFound",
    "AbrechnungszeitraumNotFound",
};

bool carries_text(FormatError::Kind kind) {
  using K = FormatError::Kind;
  return kind == K::InvalidHeader || kind == K::InvalidLine || kind == K::InvalidFilename ||
         kind == K::SectionNotFound;
}

void info(std::string_view message) { log::log(log::Level::Info, kLogTarget, message); }

}  // namespace

std::string_view kind_name(FormatError::Kind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

std::string FormatError::display() const {
  switch (kind_) {
    case Kind::InvalidHeader:
      return "Header is invalid; it must be of the format "
             "Beraternummer;Mandantennummer;Abrechnungszeitraum (Example: 123;048274;11/2023)";
    case Kind::InvalidLine: return "Line is not valid: " + text_;
    case Kind::InvalidFilename: return "File name is not valid: " + text_;
    case Kind::EmptyFile: return "File is empty";
    case Kind::IoError: return "IoError occurred";
    case Kind::SectionNotFound: return "Section " + text_ + " not found";
    case Kind::BeraternummerNotFound: return "Beraternummer not found";
    case Kind::MandantennummerNotFound: return "Mandantennummer not found";
    case Kind::BewegungsdatenNotFound: return "Bewegungsdaten not found";
    case Kind::AbrechnungszeitraumNotFound: return "Abrechnungszeitraum not found";
  }
  return {};
}

std::string FormatError::debug() const {
  std::string out(kind_name(kind_));
  if (kind_ == Kind::IoError) {
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
    // "(" + std::string&&.
    out.append("(").append(io_error_->debug()).append(")");
  } else if (carries_text(kind_)) {
    out.append("(").append(quote_debug(text_)).append(")");
  }
  return out;
}

std::size_t count_entries(std::string_view bytes) {
  // Counted in blocks, one byte-wide counter per lane, which compilers turn
  // into vector compares and adds: about ten times as fast as std::count,
  // whose word-wide total they vectorise poorly. A run counts every data
  // record up to three times (file, statistics, merged file).
  constexpr std::size_t kLanes = 32;
  constexpr std::size_t kBlock = 255 * kLanes;  // a lane holds at most 255 before it is emptied
  std::size_t total = 0;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left >= kLanes) {
    const std::size_t chunk = std::min(left, kBlock) / kLanes * kLanes;
    std::array<unsigned char, kLanes> lanes{};
    for (std::size_t at = 0; at < chunk; at += kLanes) {
      for (std::size_t i = 0; i < kLanes; ++i) {
        lanes[i] = static_cast<unsigned char>(lanes[i] + (p[at + i] == '\n' ? 1 : 0));
      }
    }
    for (const unsigned char lane : lanes) total += lane;
    p += chunk;
    left -= chunk;
  }
  for (std::size_t i = 0; i < left; ++i) total += p[i] == '\n' ? 1 : 0;
  return total;
}

CandidateWalk::CandidateWalk(platform::PathString root, std::vector<std::string> endings,
                             FolderSystem& folders)
    : walker_(std::move(root), folders), endings_(std::move(endings)) {}

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() < lower_word.size()) return false;
  for (std::size_t at = 0; at + lower_word.size() <= text.size(); ++at) {
    if (equal_ignoring_ascii_case(text.substr(at, lower_word.size()), lower_word)) return true;
  }
  return false;
}

CandidateKind kind_of(platform::EntryType type) {
  switch (type) {
    case platform::EntryType::File: return CandidateKind::File;
    case platform::EntryType::Link: return CandidateKind::Link;
    case platform::EntryType::Unknown: return CandidateKind::UnreadableEntry;
    case platform::EntryType::Folder:
    case platform::EntryType::Other: break;
  }
  return CandidateKind::NotRegular;
}

}  // namespace

bool CandidateWalk::next(Candidate& candidate) {
  DirEntry entry;
  while (walker_.next(entry)) {
    if (entry.error) {
      // Whatever its name: a folder, or an entry that may be one, can hold
      // inputs.
      const CandidateKind kind = entry.type == platform::EntryType::Unknown
                                     ? CandidateKind::UnreadableEntry
                                     : CandidateKind::UnreadableFolder;
      candidate = {
          kind,    entry.path, platform::path_to_utf8_lossy(entry.name), std::move(entry.error),
          nullptr, {}};
      return true;
    }
    if (entry.type == platform::EntryType::Folder) continue;
    std::string name = platform::path_to_utf8_lossy(entry.name);
    // Older programs name their files in capitals (LOHN.TXT): without regard
    // to case, so that no input is left out without a word.
    const bool accepted = std::any_of(endings_.begin(), endings_.end(), [&](const std::string& e) {
      return name.size() >= e.size() &&
             equal_ignoring_ascii_case(std::string_view(name).substr(name.size() - e.size()), e);
    });
    if (!accepted) continue;
    // Merged files, and anything else named like them, are output; in any
    // case, since Windows opens zusammenfassung_1_2.txt as the merged file.
    if (contains_ignoring_ascii_case(name, "zusammenfassung")) continue;
    // On Windows, LOG.TXT is the log file itself.
    if (equal_ignoring_ascii_case(name, "log.txt")) continue;
    candidate = {kind_of(entry.type), std::move(entry.path), std::move(name),
                 std::nullopt,        entry.folder,          std::move(entry.name)};
    return true;
  }
  return false;
}

std::optional<std::string> file_extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string skip_message(const FormatError& error) {
  using K = FormatError::Kind;
  std::string prefix = "    Error while reading file, skipping it: ";
  switch (error.kind()) {
    case K::InvalidHeader: return prefix + "Header is invalid \"" + error.text() + "\"";
    case K::InvalidLine: return prefix + "Line is invalid \"" + error.text() + "\"";
    case K::InvalidFilename: return prefix + "Filename is invalid \"" + error.text() + "\"";
    case K::EmptyFile: return prefix + "File is empty";
    case K::IoError: return prefix + error.cause()->debug();
    case K::SectionNotFound: return "    Section " + error.text() + " not found: " + error.debug();
    case K::BeraternummerNotFound: return prefix + "Beraternummer not found";
    case K::MandantennummerNotFound: return prefix + "Mandantennummer not found";
    case K::BewegungsdatenNotFound: return prefix + "Bewegungsdaten not found";
    case K::AbrechnungszeitraumNotFound: return prefix + "Abrechnungszeitraum not found";
  }
  return prefix;
}

std::string folder_skip_message(const platform::PathString& folder, const IoError& error) {
  return "    Error while reading folder " + platform::path_to_utf8_lossy(folder) +
         ", skipping it: " + error.message();
}

std::string entry_skip_message(const platform::PathString& entry, const IoError& error) {
  return "    Error while reading entry " + platform::path_to_utf8_lossy(entry) +
         ", skipping it: " + error.message();
}

Expected<std::size_t, IoError> read_candidate(const Candidate& file, platform::ReadTarget& target) {
  auto opened = file.folder->open_file(file.entry);
  if (!opened) return unexpected(std::move(opened.error()));
  return platform::read_file_into(**opened, target);
}

Outcome read_files(Internal& converter, RunReport& report) {
  return read_files(converter, report, platform::path_from_utf8("."));
}

Outcome read_files(Internal& converter, RunReport& report, const platform::PathString& root) {
  std::vector<std::string> endings = {".csv", ".txt"};
  info("#### Reading files:");

  std::int32_t file_count = 0;
  std::optional<std::string> last_extension;
  CandidateWalk walk = converter.walk_dir(root, std::move(endings));
  Candidate candidate;
  while (walk.next(candidate)) {
    const auto not_merged = [&](std::string reason) {
      report.not_merged.push_back(
          {platform::path_to_utf8_lossy(candidate.path), std::move(reason)});
    };
    switch (candidate.kind) {
      case CandidateKind::UnreadableFolder:
        if (log::enabled(log::Level::Warn)) {
          log::log(log::Level::Warn, kLogTarget,
                   folder_skip_message(candidate.path, *candidate.error));
        }
        not_merged("folder could not be read (" + candidate.error->message() + ")");
        continue;
      case CandidateKind::UnreadableEntry:
        if (log::enabled(log::Level::Warn)) {
          log::log(log::Level::Warn, kLogTarget,
                   entry_skip_message(candidate.path, *candidate.error));
        }
        not_merged("entry could not be read (" + candidate.error->message() + ")");
        continue;
      // Left out without a line of their own: the summary names them.
      case CandidateKind::Link: not_merged("a link, which is never followed"); continue;
      case CandidateKind::NotRegular: not_merged("not a regular file"); continue;
      case CandidateKind::File: break;
    }
    ++file_count;
    if (log::enabled(log::Level::Info)) info("Reading file " + candidate.name);
    if (Outcome outcome = converter.parse_file(candidate); outcome.failed()) {
      if (log::enabled(log::Level::Warn)) {
        log::log(log::Level::Warn, kLogTarget, skip_message(outcome.error()));
      }
      not_merged(not_merged_reason(outcome.error()));
      continue;
    }
    last_extension = file_extension_of(candidate.name);
    // In lower case, so that LOHN.TXT and lohn.txt never give two merged
    // files whose names differ only in case.
    if (last_extension) {
      std::transform(last_extension->begin(), last_extension->end(), last_extension->begin(),
                     ascii_lower);
    }
  }
  if (log::enabled(log::Level::Info)) {
    info("Reading files finished; read a total of " + std::to_string(file_count) + " files");

    info("#### Statistics:");
    const std::vector<Internal::GroupSummary> groups = converter.group_summaries();
    std::size_t total = 0;
    for (const Internal::GroupSummary& group : groups) total += group.entries;
    info("Found a total of " + std::to_string(total) + " entries");
    info("Found a total of " + std::to_string(groups.size()) + " groups");
    for (const Internal::GroupSummary& group : groups) {
      info("    Group " + group.key + ": found a total of " + std::to_string(group.entries) +
           " entries");
    }
  }
  converter.set_file_extension(std::move(last_extension));
  return kSuccess;
}

}  // namespace converter::formats
