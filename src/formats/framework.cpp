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

// Folder shares the result of Other, but next() passes over folders before it asks.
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

// The log line for a file that is skipped. SectionNotFound alone goes without the common prefix
// and adds the diagnostic form: "Section X not found: SectionNotFound("X")".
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

// Needs a candidate whose folder is set and still open. Candidates handed to reader threads have a
// null folder and come with an opened source instead.
Expected<std::size_t, IoError> read_candidate(const Candidate& file, platform::ReadTarget& target) {
  auto opened = file.folder->open_file(file.entry);
  if (!opened) return unexpected(std::move(opened.error()));
  return platform::read_file_into(**opened, target);
}

Outcome read_files(Internal& converter, RunReport& report) {
  return read_files(converter, report, platform::path_from_utf8("."));
}

// The reason as the summary prints it. An invalid line gives its text without the "Line is not
// valid" prefix, and an I/O error gives its own message because display() would say no more than
// "IoError occurred".
std::string not_merged_reason(const FormatError& error) {
  switch (error.kind()) {
    case FormatError::Kind::InvalidLine: return error.text();
    case FormatError::Kind::IoError: return error.cause()->message();
    default: return error.display();
  }
}

namespace {

// A file read ahead is held until its turn: four files for each reader and
// 64 MiB beyond the one being filed are enough to keep them busy.
constexpr std::size_t kFilesAheadPerReader = 4;
constexpr std::uint64_t kBytesAhead = std::uint64_t{64} << 20;

// A file opened to be read on a reader thread, and the open's result.
struct Job {
  Candidate candidate;
  Expected<std::unique_ptr<platform::ReadSource>, IoError> source;
};

using ReadAhead = OrderedWork<Job, std::unique_ptr<Internal::Prepared>>;

// Opens `candidate`, a file, through the folder it was listed in, which the
// walk's next step may close, to be read on a reader thread; the size the
// system gives at the open into `size` (0 when it gives none).
Job open_job(const Candidate& candidate, std::uint64_t& size) {
  Job job{candidate, candidate.folder->open_file(candidate.entry)};
  job.candidate.folder = nullptr;
  size = 0;
  if (job.source) {
    if (auto stamp = (*job.source)->stamp()) size = stamp->size;
  }
  return job;
}

// Notes in `report` a file read first, at `path`, whose outcome failed.
void note_failed_first(RunReport& report, const std::string& path, const Outcome& outcome) {
  if (outcome.failed()) {
    report.not_merged.push_back(
        {path, not_merged_reason(outcome.error()), std::nullopt, outcome.error().listing()});
  }
}

// Walks `root` for the ReadFirst files and reads them, on `readers` reader
// threads (none: each on this thread, as it is found); what each file says
// is taken in walk order. What these files say changes how every input is
// judged, wherever it lies: they are read before the first input.
void read_first_files(Internal& converter, RunReport& report, const platform::PathString& root,
                      std::size_t readers) {
  ReadAhead work(readers, [&converter](Job& job, std::size_t reader) {
    return converter.prepare_first(job.candidate, std::move(job.source), reader);
  });
  std::deque<std::pair<std::string, std::uint64_t>> waiting;  // path, size
  std::uint64_t bytes_waiting = 0;
  const auto take_first = [&] {
    auto [path, size] = std::move(waiting.front());
    waiting.pop_front();
    bytes_waiting -= size;
    note_failed_first(report, path, converter.first_prepared(work.take()));
  };
  CandidateWalk walk = converter.walk_dir(root);
  Candidate candidate;
  while (walk.next(candidate)) {
    if (candidate.kind != CandidateKind::ReadFirst) continue;
    const std::string path = platform::path_to_utf8_lossy(candidate.path);
    if (readers == 0) {
      note_failed_first(report, path, converter.read_first(candidate));
      continue;
    }
    std::uint64_t size = 0;
    work.submit(open_job(candidate, size));
    waiting.emplace_back(path, size);
    bytes_waiting += size;
    while (!waiting.empty() &&
           (work.pending() > kFilesAheadPerReader * readers || bytes_waiting > kBytesAhead)) {
      take_first();
    }
  }
  while (!waiting.empty()) take_first();
}

// The entries of the walk for the inputs, each filed in walk order: a File
// read ahead on the reader threads (none: read when it is filed), every
// other entry noted as not merged. What read_files says of an entry, it
// says when the entry is filed.
class InputFiling {
 public:
  InputFiling(Internal& converter, RunReport& report, std::size_t readers)
      : converter_(converter),
        report_(report),
        readers_(readers),
        work_(readers, [&converter](Job& job, std::size_t reader) {
          return converter.prepare(job.candidate, std::move(job.source), reader);
        }) {}

  // Takes the walk's next entry: a File goes to the readers; then every
  // entry waiting whose turn has come is filed. Without readers every entry
  // is filed at once, while its folder is open.
  void take(Candidate candidate) {
    std::uint64_t size = 0;
    if (candidate.kind == CandidateKind::File) {
      ++file_count_;
      if (readers_ > 0) {
        candidate.turn = turn_++;
        work_.submit(open_job(candidate, size));
        bytes_waiting_ += size;
      }
    }
    waiting_.push_back({std::move(candidate), size});
    while (!waiting_.empty() && first_is_due()) file_first_waiting();
  }

  // Files every entry still waiting.
  void finish() {
    while (!waiting_.empty()) file_first_waiting();
  }

  // The Files the walk found.
  std::int32_t file_count() const { return file_count_; }

 private:
  struct Waiting {
    Candidate candidate;
    std::uint64_t size;  // of a File read ahead, as the system said at its open
  };

  // Whether the first entry waiting is filed now: it is no File read
  // ahead, or enough others are read ahead behind it.
  bool first_is_due() const {
    return readers_ == 0 || waiting_.front().candidate.kind != CandidateKind::File ||
           work_.pending() > kFilesAheadPerReader * readers_ || bytes_waiting_ > kBytesAhead;
  }

  // Files the first entry waiting: what read_files says of it, in walk
  // order whatever order the readers finish in.
  void file_first_waiting() {
    Waiting first = std::move(waiting_.front());
    waiting_.pop_front();
    if (first.candidate.kind == CandidateKind::File) {
      file_read(first);
    } else {
      file_left_out(first.candidate);
    }
  }

  // Notes `entry` in the report as not merged, for `reason`.
  void not_merged(const Candidate& entry, std::string reason,
                  std::optional<std::string> output = {}, Listing listing = Listing::NotMerged) {
    report_.not_merged.push_back(
        {platform::path_to_utf8_lossy(entry.path), std::move(reason), std::move(output), listing});
    if (entry.compared) report_.not_merged.back().source = entry.path;
  }

  // An entry that is not read: logged when it is a folder or entry that
  // could not be read, and noted as not merged, unless the first walk read
  // it.
  void file_left_out(Candidate& entry) {
    switch (entry.kind) {
      case CandidateKind::UnreadableFolder:
      case CandidateKind::UnreadableEntry: {
        const bool folder = entry.kind == CandidateKind::UnreadableFolder;
        if (log::enabled(log::Level::Warn)) {
          log::log(log::Level::Warn, kLogTarget,
                   folder ? folder_skip_message(entry.path, *entry.error)
                          : entry_skip_message(entry.path, *entry.error));
        }
        not_merged(entry, std::string(folder ? "folder" : "entry") + " could not be read (" +
                              entry.error->message() + ")");
        return;
      }
      // Left out without a line of their own: the summary names them.
      case CandidateKind::Link: not_merged(entry, "a link, which is never followed"); return;
      case CandidateKind::NotRegular: not_merged(entry, "not a regular file"); return;
      case CandidateKind::NeverRead: not_merged(entry, std::move(entry.reason)); return;
      case CandidateKind::EarlierOutput:
        not_merged(entry, std::move(entry.reason), std::move(entry.name));
        return;
      // Read and reported by the first walk; a File is read, not left out.
      case CandidateKind::ReadFirst:
      case CandidateKind::File: return;
    }
  }

  // A File: read now (without readers) or taken from its reader, logged,
  // and noted as not merged when it fails.
  void file_read(Waiting& first) {
    Candidate& entry = first.candidate;
    if (log::enabled(log::Level::Info)) info("Reading file " + entry.name);
    Outcome outcome = kSuccess;
    if (readers_ == 0) {
      outcome = converter_.parse_file(entry);
    } else {
      bytes_waiting_ -= first.size;
      outcome = converter_.file_prepared(work_.take());
    }
    if (outcome.failed()) {
      if (log::enabled(log::Level::Warn)) {
        log::log(log::Level::Warn, kLogTarget, skip_message(outcome.error()));
      }
      not_merged(entry, not_merged_reason(outcome.error()), std::nullopt,
                 outcome.error().listing());
    }
  }

  Internal& converter_;
  RunReport& report_;
  const std::size_t readers_;
  ReadAhead work_;
  std::deque<Waiting> waiting_;      // in walk order
  std::uint64_t bytes_waiting_ = 0;  // of the files read ahead
  std::size_t turn_ = 0;             // of the next file read ahead
  std::int32_t file_count_ = 0;
};

// Logs the end of the reading, with the count of files read, and the
// statistics: the entries and groups found, and each group's entries.
void log_statistics(const Internal& converter, std::int32_t file_count) {
  if (!log::enabled(log::Level::Info)) return;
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

}  // namespace

Outcome read_files(Internal& converter, RunReport& report, const platform::PathString& root) {
  info("#### Reading files:");
  converter.reading_beneath(root);
  const std::size_t readers = converter.reader_threads();
  read_first_files(converter, report, root, readers);

  InputFiling filing(converter, report, readers);
  CandidateWalk walk = converter.walk_dir(root);
  Candidate candidate;
  while (walk.next(candidate)) filing.take(std::move(candidate));
  filing.finish();
  log_statistics(converter, filing.file_count());
  return kSuccess;
}

}  // namespace converter::formats
