#include "formats/framework.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>

#include "formats/run_report.hpp"
#include "log.hpp"
#include "ordered_work.hpp"
#include "shipped_guide.hpp"

namespace converter::formats {

namespace {

void info(std::string_view message) { log::log(log::Level::Info, kLogTarget, message); }

}  // namespace

CandidateWalk::CandidateWalk(platform::PathString root, NameJudge judge, FolderSystem& folders)
    : walker_(std::move(root), folders), judge_(std::move(judge)) {}

namespace {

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

// Whether the file `name` of `folder` is the guide that ships beside the
// program, by its first line, read through the folder as every input is. A
// file that cannot be read so is an input, whose read fails as its own.
bool is_shipped_guide(FolderSystem::OpenFolder& folder, const platform::PathString& name) {
  auto file = folder.open_file(name);
  if (!file) return false;
  char start[kGuideStartSize];
  std::size_t size = 0;
  while (size < sizeof start) {
    auto got = (*file)->read(start + size, sizeof start - size);
    if (!got || *got == 0) break;
    size += *got;
  }
  return starts_as_guide(std::string_view(start, size));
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
          kind,    entry.path, platform::path_to_utf8_lossy(entry.name), std::move(entry.error), {},
          nullptr, {}};
      return true;
    }
    if (entry.type == platform::EntryType::Folder) continue;
    std::string name = platform::path_to_utf8_lossy(entry.name);
    NameVerdict verdict = judge_(name, entry.depth == 1);
    CandidateKind kind = kind_of(entry.type);
    switch (verdict.kind) {
      case NameVerdict::Kind::LeftOut: continue;
      case NameVerdict::Kind::Ignored:
        // Links are reported whatever their names: one to a client's folder
        // hides files the user may expect to be merged.
        if (kind != CandidateKind::Link) continue;
        break;
      case NameVerdict::Kind::Input:
        // Unpacked with the program from its ZIP: nothing of the run's.
        if (kind == CandidateKind::File && entry.folder != nullptr && named_as_guide(name) &&
            is_shipped_guide(*entry.folder, entry.name)) {
          continue;
        }
        break;
      case NameVerdict::Kind::NeverRead: kind = CandidateKind::NeverRead; break;
      case NameVerdict::Kind::EarlierOutput: kind = CandidateKind::EarlierOutput; break;
      case NameVerdict::Kind::ReadFirst:
        if (kind == CandidateKind::File) kind = CandidateKind::ReadFirst;
        break;
    }
    candidate = {kind,
                 std::move(entry.path),
                 std::move(name),
                 std::nullopt,
                 std::move(verdict.reason),
                 entry.folder,
                 std::move(entry.name),
                 verdict.compared};
    return true;
  }
  return false;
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

std::string not_merged_reason(const FormatError& error) {
  switch (error.kind()) {
    case FormatError::Kind::InvalidLine: return error.text();
    case FormatError::Kind::IoError: return error.cause()->message();
    default: return error.display();
  }
}

Outcome read_files(Internal& converter, RunReport& report, const platform::PathString& root) {
  info("#### Reading files:");
  converter.reading_beneath(root);

  const std::size_t readers = converter.reader_threads();
  // A file read ahead is held until its turn: four files for each reader
  // and 64 MiB beyond the one being filed are enough to keep them busy.
  const std::size_t files_ahead = 4 * readers;
  constexpr std::uint64_t kBytesAhead = std::uint64_t{64} << 20;
  struct Job {
    Candidate candidate;
    Expected<std::unique_ptr<platform::ReadSource>, IoError> source;
  };
  // Opens `candidate`, a file, through the folder it was listed in, which
  // the walk's next step may close, to be read on a reader thread; the
  // size the system gives at the open into `size`.
  const auto job_of = [](const Candidate& candidate, std::uint64_t& size) {
    Job job{candidate, candidate.folder->open_file(candidate.entry)};
    job.candidate.folder = nullptr;
    size = 0;
    if (job.source) {
      if (auto stamp = (*job.source)->stamp()) size = stamp->size;
    }
    return job;
  };

  Candidate candidate;
  {
    // What these files say changes how every input is judged, wherever it
    // lies: they are read before the first input, on the reader threads
    // too, and taken in walk order.
    OrderedWork<Job, std::unique_ptr<Internal::Prepared>> first_work(
        readers, [&converter](Job& job, std::size_t reader) {
          return converter.prepare_first(job.candidate, std::move(job.source), reader);
        });
    std::deque<std::pair<std::string, std::uint64_t>> first_waiting;  // path, size
    std::uint64_t first_bytes = 0;
    const auto failed = [&](const std::string& path, const Outcome& outcome) {
      if (outcome.failed()) {
        report.not_merged.push_back(
            {path, not_merged_reason(outcome.error()), std::nullopt, outcome.error().listing()});
      }
    };
    const auto take_first_read = [&] {
      auto [path, size] = std::move(first_waiting.front());
      first_waiting.pop_front();
      first_bytes -= size;
      failed(path, converter.first_prepared(first_work.take()));
    };
    CandidateWalk first = converter.walk_dir(root);
    while (first.next(candidate)) {
      if (candidate.kind != CandidateKind::ReadFirst) continue;
      const std::string path = platform::path_to_utf8_lossy(candidate.path);
      if (readers == 0) {
        failed(path, converter.read_first(candidate));
        continue;
      }
      std::uint64_t size = 0;
      first_work.submit(job_of(candidate, size));
      first_waiting.emplace_back(path, size);
      first_bytes += size;
      while (!first_waiting.empty() &&
             (first_work.pending() > files_ahead || first_bytes > kBytesAhead)) {
        take_first_read();
      }
    }
    while (!first_waiting.empty()) take_first_read();
  }

  std::int32_t file_count = 0;
  struct Waiting {
    Candidate candidate;
    std::uint64_t size;  // of a File read ahead, as the system said at its open
  };
  OrderedWork<Job, std::unique_ptr<Internal::Prepared>> work(
      readers, [&converter](Job& job, std::size_t reader) {
        return converter.prepare(job.candidate, std::move(job.source), reader);
      });
  std::deque<Waiting> waiting;      // in walk order
  std::uint64_t bytes_waiting = 0;  // of the files read ahead

  // Files the first entry waiting: what read_files says of it, in walk
  // order whatever order the readers finish in.
  const auto file_first_waiting = [&] {
    Waiting first = std::move(waiting.front());
    waiting.pop_front();
    Candidate& entry = first.candidate;
    const auto not_merged = [&](std::string reason, std::optional<std::string> output = {},
                                Listing listing = Listing::NotMerged) {
      report.not_merged.push_back({platform::path_to_utf8_lossy(entry.path), std::move(reason),
                                   std::move(output), listing});
      if (entry.compared) report.not_merged.back().source = entry.path;
    };
    switch (entry.kind) {
      case CandidateKind::UnreadableFolder:
      case CandidateKind::UnreadableEntry: {
        const bool folder = entry.kind == CandidateKind::UnreadableFolder;
        if (log::enabled(log::Level::Warn)) {
          log::log(log::Level::Warn, kLogTarget,
                   folder ? folder_skip_message(entry.path, *entry.error)
                          : entry_skip_message(entry.path, *entry.error));
        }
        not_merged(std::string(folder ? "folder" : "entry") + " could not be read (" +
                   entry.error->message() + ")");
        return;
      }
      // Left out without a line of their own: the summary names them.
      case CandidateKind::Link: not_merged("a link, which is never followed"); return;
      case CandidateKind::NotRegular: not_merged("not a regular file"); return;
      case CandidateKind::NeverRead: not_merged(std::move(entry.reason)); return;
      case CandidateKind::EarlierOutput:
        not_merged(std::move(entry.reason), std::move(entry.name));
        return;
      case CandidateKind::ReadFirst: return;  // read and reported by the first walk
      case CandidateKind::File: break;
    }
    if (log::enabled(log::Level::Info)) info("Reading file " + entry.name);
    Outcome outcome = kSuccess;
    if (readers == 0) {
      outcome = converter.parse_file(entry);
    } else {
      bytes_waiting -= first.size;
      outcome = converter.file_prepared(work.take());
    }
    if (outcome.failed()) {
      if (log::enabled(log::Level::Warn)) {
        log::log(log::Level::Warn, kLogTarget, skip_message(outcome.error()));
      }
      not_merged(not_merged_reason(outcome.error()), std::nullopt, outcome.error().listing());
    }
  };

  CandidateWalk walk = converter.walk_dir(root);
  std::size_t turn = 0;  // of the next file read ahead
  while (walk.next(candidate)) {
    std::uint64_t size = 0;
    if (candidate.kind == CandidateKind::File) {
      ++file_count;
      if (readers > 0) {
        candidate.turn = turn++;
        work.submit(job_of(candidate, size));
        bytes_waiting += size;
      }
    }
    waiting.push_back({std::move(candidate), size});
    // Without readers every entry is filed at once, while its folder is open.
    while (!waiting.empty() &&
           (readers == 0 || waiting.front().candidate.kind != CandidateKind::File ||
            work.pending() > files_ahead || bytes_waiting > kBytesAhead)) {
      file_first_waiting();
    }
  }
  while (!waiting.empty()) file_first_waiting();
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
  return kSuccess;
}

}  // namespace converter::formats
