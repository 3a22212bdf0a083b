#include "formats/datev_lodas_write.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ascii.hpp"
#include "file_system.hpp"
#include "formats/datev_lodas_layout.hpp"
#include "formats/datev_lodas_mark.hpp"
#include "formats/datev_lodas_names.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "formats/text.hpp"
#include "log.hpp"
#include "ordered_work.hpp"
#include "platform/files.hpp"
#include "temporary_files.hpp"

namespace converter::formats::datev_lodas {

namespace {

// The threads that write merged files beside each other, ahead while the
// reading goes on and after it: two (bench/, the 256 MiB and 1 GiB trees:
// 0.171 s and 0.62 s on two, 0.186 s and 0.71 s on one, no less on four).
constexpr std::size_t kWriterThreads = 2;

void info(std::string_view message) { log::log(log::Level::Info, kLogTarget, message); }

// A merged file written whole, waiting to be put in place; `entry` is its
// place in the report, `entries` its entry count.
struct FinishedFile {
  std::size_t entry;
  std::unique_ptr<FileSystem::NewFile> file;
  std::size_t entries;
};

// Creates the merged file of `group` at `path`, writes it, its files read
// again into `buffer`, and finishes it. On failure nothing stays behind;
// `failed_file` names a file of the group that could not be read again.
Expected<std::unique_ptr<FileSystem::NewFile>, IoError> write_merged(
    FileSystem& files, const platform::PathString& path, const Group& group,
    const std::vector<std::string>& mark, ReadBuffer& buffer,
    std::optional<std::size_t>& failed_file) {
  auto file = files.create(path);
  if (!file) return unexpected(std::move(file.error()));
  if (auto status = write_merged_content(**file, group, mark, buffer, failed_file); status.failed())
    return unexpected(std::move(status).error());
  if (auto status = (*file)->finish(); status.failed())
    return unexpected(std::move(status).error());
  return std::move(*file);
}

// The extension of the merged file of `group`: that of its last file.
std::string_view merged_extension(const Group& group) {
  const std::optional<std::string>& extension = group.files().back().extension;
  return extension ? std::string_view(*extension) : kDefaultExtension;
}

// The inputs of a merged file as its mark lists them.
std::vector<MarkedFile> marked_files(const std::vector<RunReport::Input>& inputs) {
  std::vector<MarkedFile> marked;
  marked.reserve(inputs.size());
  for (const RunReport::Input& input : inputs)
    marked.push_back({input.path, input.records, input.digest});
  return marked;
}

std::vector<RunReport::Input> inputs_of(const Group& group) {
  std::vector<RunReport::Input> inputs;
  inputs.reserve(group.files().size());
  for (const GroupFile& file : group.files()) {
    inputs.push_back({file.path, file.records, file.digest, false});
  }
  return inputs;
}

std::vector<std::string> periods_of(const Group& group) {
  std::vector<std::string> periods;
  std::unordered_set<Bytes> seen;
  for (const GroupFile& file : group.files()) {
    for (const std::string& period : file.periods) {
      if (seen.insert(period).second) periods.push_back(quote_text(period));
    }
  }
  return periods;
}

// Notes every input of `merged` that the merged file at `path`, which this
// run replaces, lists too: by digest, or by path with another content
// (its paths written as `cp1252` says, as this run's mark writes them).
void note_replaced_inputs(FileSystem& files, const platform::PathString& path,
                          RunReport::Merged& merged, bool cp1252) {
  const std::optional<std::string> earlier = files.read_earlier(path);
  if (!earlier) return;
  const ParsedFile head = parse_head(*earlier);
  std::unordered_set<std::uint64_t> digests;
  std::unordered_set<std::string> paths;
  for (const MarkedInput& input : marked_inputs(head)) {
    digests.insert(input.digest);
    paths.emplace(input.path);
  }
  for (RunReport::Input& input : merged.files) {
    input.also_replaced = digests.count(input.digest) != 0;
    input.changed_since_replaced =
        !input.also_replaced && paths.count(mark_path(input.path, cp1252)) != 0;
  }
}
// The merged files put in place, by name, each with the identity it has
// there (none when the system could not say).
using InPlace = std::vector<std::pair<std::string, std::optional<platform::FileIdentity>>>;

// A line of the log, kept until the outcome of its merged file is known.
struct LogLine {
  log::Level level;
  std::string text;
};

// What is known of a merged file before its content is written: its place
// in the report, its path and mark, and its group.
struct WriteJob {
  std::size_t entry;
  const Group* group;
  platform::PathString path;
  std::vector<std::string> mark;
  // The file WriteAhead wrote for it, which takes its place.
  std::unique_ptr<FileSystem::NewFile> written_ahead = nullptr;
};

// What writing its content gave: the new file, finished, or the error, with
// the group's file that could not be read again when that was the cause.
struct Written {
  std::size_t entry;
  Expected<std::unique_ptr<FileSystem::NewFile>, IoError> file;
  std::optional<std::size_t> failed_file;
};

// Whether the mark of the merged file of `group` writes its paths in cp1252:
// unless the group is UTF-8.
bool mark_in_cp1252(const Group& group) {
  const GroupFile* encoding = group.encoding_file();
  return encoding == nullptr || encoding->encoding != Encoding::Utf8;
}

// The path of the merged file of `group` in `folder`.
platform::PathString merged_path(const Group& group, const platform::PathString& folder) {
  return platform::path_join(
      folder, platform::path_from_utf8(merged_file_name(group.key(), merged_extension(group))));
}

// Makes the job of the merged file of `group`, at `entry` of the report:
// its path and mark, and, when a file of its name exists, which of its
// inputs that one lists too (read here).
WriteJob prepare_job(const Group& group, std::size_t entry, const platform::PathString& folder,
                     FileSystem& files, RunReport& report, std::vector<LogLine>& lines) {
  RunReport::Merged& merged = report.merged[entry];
  lines.push_back({log::Level::Info, "Writing to file " + merged.name});
  platform::PathString path = platform::path_join(folder, platform::path_from_utf8(merged.name));
  const bool cp1252 = mark_in_cp1252(group);
  if (files.exists(path)) {
    lines.push_back({log::Level::Info, "    File already exists, overwriting it"});
    note_replaced_inputs(files, path, merged, cp1252);
  }
  std::vector<std::string> mark =
      merged_mark(group.files().front().comment_marker, marked_files(merged.files), cp1252);
  return {entry, &group, std::move(path), std::move(mark)};
}

// Writes the content of `job`'s merged file, its inputs read again into
// `buffer`: on any thread, for files of its own.
Written write_job(FileSystem& files, WriteJob& job, ReadBuffer& buffer) {
  if (job.written_ahead) return {job.entry, std::move(job.written_ahead), {}};
  Written written{job.entry, unexpected(IoError::custom(IoErrorKind::OutOfMemory, "")), {}};
  try {
    written.file = write_merged(files, job.path, *job.group, job.mark, buffer, written.failed_file);
  } catch (const std::bad_alloc&) {
    written.file = unexpected(IoError::custom(IoErrorKind::OutOfMemory, "not enough memory"));
  } catch (const std::length_error&) {
    written.file = unexpected(IoError::custom(IoErrorKind::OutOfMemory, "not enough memory"));
  }
  return written;
}

// The merged files of a run's groups, written under temporary names and
// then put in place. The contents are written on a few threads
// (kWriterThreads), a group each, as their inputs are read again and their
// digests checked; a file system a test fails on purpose is written in
// turn. Each merged file is written completely under a temporary name; all
// of them are flushed to disk and put over their final names at the end, in
// order, and the folder is synced once, so that the flushes share one
// journal commit instead of waiting for one each. Each merged file's lines
// are kept until its outcome is known: "Wrote" only when the file is in
// place and its name lasts. A failure is noted in the report, and the first
// in `first_failure`.
class GroupWriting {
 public:
  GroupWriting(const platform::PathString& folder, FileSystem& files, RunReport& report,
               std::optional<IoError>& first_failure, BufferPool& buffers, std::size_t groups)
      : folder_(folder),
        files_(files),
        report_(report),
        first_failure_(first_failure),
        buffers_(buffers),
        first_entry_(report.merged.size()),
        threads_(files.concurrent() ? kWriterThreads : 0),
        thread_buffers_(std::max<std::size_t>(threads_, 1)) {
    lines_.reserve(groups);
    (void)this_computer();  // known before the threads name their temporary files
    work_.emplace(threads_, [this](WriteJob& job, std::size_t thread) {
      if (thread_buffers_[thread] == nullptr) thread_buffers_[thread] = buffers_.take();
      return write_job(files_, job, *thread_buffers_[thread]);
    });
    finished_.reserve(groups);
    report_.merged.reserve(report_.merged.size() + groups);
  }

  // Gives the merged file of `group` its entry in the report and writes it
  // (or takes the file `ahead` wrote for it); memory that does not suffice
  // is its failure. A few groups are written ahead at most: each holds its
  // open file.
  void write(const Group& group, WriteAhead* ahead) {
    lines_.emplace_back();
    const std::size_t entry = report_.merged.size();
    report_.merged.push_back({merged_file_name(group.key(), merged_extension(group)),
                              inputs_of(group), std::nullopt, periods_of(group)});
    try {
      WriteJob job = prepare_job(group, entry, folder_, files_, report_, lines_.back());
      if (ahead != nullptr) job.written_ahead = ahead->take(group, job.path, job.mark);
      work_->submit(std::move(job));
    } catch (const std::bad_alloc&) {
      fail(entry, IoError::custom(IoErrorKind::OutOfMemory, "not enough memory"));
    } catch (const std::length_error&) {
      fail(entry, IoError::custom(IoErrorKind::OutOfMemory, "not enough memory"));
    }
    while (work_->pending() > 2 * std::max<std::size_t>(threads_, 1)) take();
  }

  // Takes every write still under way, and gives the threads' buffers back.
  void finish_writing() {
    while (work_->pending() > 0) take();
    for (std::unique_ptr<ReadBuffer>& buffer : thread_buffers_) {
      buffers_.give_back(std::move(buffer));
    }
  }

  // Syncs and replaces each merged file written, in report order, each
  // noted in `in_place`; then syncs the folder, and notes "Wrote" for each
  // file whose name lasts.
  void put_in_place(InPlace& in_place) {
    std::sort(finished_.begin(), finished_.end(),
              [](const FinishedFile& a, const FinishedFile& b) { return a.entry < b.entry; });
    const std::vector<const FinishedFile*> replaced = replace_finished(in_place);
    // Until its folder is synced, a power loss can bring an earlier file
    // back under a replaced name.
    const Status<IoError> lasting = replaced.empty() ? kSuccess : files_.sync_folder(folder_);
    for (const FinishedFile* file : replaced) {
      if (lasting.failed()) {
        fail(file->entry, lasting.error());
      } else {
        lines_[file->entry - first_entry_].push_back(
            {log::Level::Info, "    Wrote " + std::to_string(file->entries) + " entries"});
      }
    }
  }

  // Logs the lines of each merged file, in report order.
  void log_lines() const {
    for (const std::vector<LogLine>& group_lines : lines_) {
      for (const LogLine& line : group_lines) log::log(line.level, kLogTarget, line.text);
    }
  }

 private:
  // Notes that the merged file at `entry` of the report failed with `error`.
  void fail(std::size_t entry, IoError error) {
    RunReport::Merged& merged = report_.merged[entry];
    lines_[entry - first_entry_].push_back(
        {log::Level::Error, "    Error while writing " + merged.name + ": " + error.message()});
    if (!first_failure_) first_failure_ = error;
    merged.failure = std::move(error);
  }

  // Takes the first write under way once it is done: a merged file to put
  // in place, or its failure.
  void take() {
    Written written = work_->take();
    RunReport::Merged& merged = report_.merged[written.entry];
    if (!written.file && written.failed_file) {
      // A file the run cannot read again as it judged it: it is not read,
      // and its group's merged file not written.
      const std::string file_path = merged.files[*written.failed_file].path;
      report_.not_merged.push_back(
          {file_path, written.file.error().message(), std::nullopt, Listing::Unreadable});
      merged.files.erase(merged.files.begin() + static_cast<std::ptrdiff_t>(*written.failed_file));
      fail(written.entry, IoError::custom(written.file.error().kind(),
                                          file_path + ": " + written.file.error().message()));
    } else if (!written.file) {
      fail(written.entry, std::move(written.file.error()));
    } else {
      finished_.push_back({written.entry, std::move(*written.file), merged.records()});
    }
  }

  // Syncs each merged file written and puts it over its name, in order;
  // the ones in place, each noted in `in_place` with its identity there.
  std::vector<const FinishedFile*> replace_finished(InPlace& in_place) {
    std::vector<const FinishedFile*> replaced;
    for (FinishedFile& finished_file : finished_) {
      Status<IoError> status = finished_file.file->sync();
      if (status.ok()) status = finished_file.file->replace();
      const std::optional<platform::FileIdentity> identity = finished_file.file->identity();
      finished_file.file.reset();  // its handle goes now, not after all the others
      if (status.failed()) {
        fail(finished_file.entry, std::move(status).error());
      } else {
        replaced.push_back(&finished_file);
        in_place.emplace_back(report_.merged[finished_file.entry].name, identity);
      }
    }
    return replaced;
  }

  const platform::PathString& folder_;
  FileSystem& files_;
  RunReport& report_;
  std::optional<IoError>& first_failure_;
  BufferPool& buffers_;
  const std::size_t first_entry_;  // the report's entry of the first group
  const std::size_t threads_;
  std::vector<std::vector<LogLine>> lines_;  // a group's each, in report order
  std::vector<FinishedFile> finished_;
  std::vector<std::unique_ptr<ReadBuffer>> thread_buffers_;
  std::optional<OrderedWork<WriteJob, Written>> work_;  // last: its threads use the rest
};

// Writes the merged file of each of `groups` (not empty), each under a
// temporary name; puts them all in place at the end, noted in `in_place`, and
// syncs the folder (GroupWriting).
void write_groups(const GroupTable& groups, const platform::PathString& folder, FileSystem& files,
                  RunReport& report, std::optional<IoError>& first_failure, InPlace& in_place,
                  BufferPool& buffers, WriteAhead* ahead) {
  GroupWriting writing(folder, files, report, first_failure, buffers, groups.size());
  for (const Group& group : groups) writing.write(group, ahead);
  writing.finish_writing();
  writing.put_in_place(in_place);
  writing.log_lines();
}

// Whether the entry `entry` of `folder`, named like this run's merged file
// `merged`, is the file that that merged file's line in the summary speaks
// of: the one the run put in place, or, for one that was not written, the
// one its name leads to now. Only a name in other capitals may be either:
// whether it is depends on the folder (Windows ignores capitals, except in
// a folder that tells them apart, a share from a Linux server, say; Linux
// tells them apart), and its identity says which, the name rule of the
// platform where the system cannot say. Every other entry is an earlier
// merged file this run did not write.
bool is_merged_file_of_this_run(std::string_view entry, std::string_view merged,
                                const platform::PathString& folder, FileSystem& files,
                                const InPlace& in_place) {
  if (entry == merged) return true;
  if (!equal_ignoring_ascii_case(entry, merged)) return false;
  const auto path_of = [&](std::string_view name) {
    return platform::path_join(folder, platform::path_from_utf8(name));
  };
  std::optional<platform::FileIdentity> meant;
  const auto put = std::find_if(in_place.begin(), in_place.end(),
                                [&](const auto& placed) { return placed.first == merged; });
  if (put != in_place.end()) meant = put->second;
  if (!meant) meant = files.identity_of(path_of(merged));
  const std::optional<platform::FileIdentity> listed = files.identity_of(path_of(entry));
  if (listed && meant) return *listed == *meant;
  return platform::same_entry_name(entry, merged);
}

}  // namespace

struct WriteAhead::State {
  State(const platform::PathString& into, FileSystem& file_system, BufferPool& pool)
      : folder(into), files(file_system), buffers(pool), thread_buffers(kWriterThreads) {
    (void)this_computer();  // known before the threads name their temporary files
    work.emplace(kWriterThreads, [this](WriteJob& job, std::size_t thread) {
      if (thread_buffers[thread] == nullptr) thread_buffers[thread] = buffers.take();
      return write_job(files, job, *thread_buffers[thread]);
    });
  }
  ~State() {
    work.reset();  // the threads end; the files not taken go
    for (std::unique_ptr<ReadBuffer>& buffer : thread_buffers) buffers.give_back(std::move(buffer));
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // What a file was written for: the group, its file count then, its path
  // and mark.
  struct Meant {
    const Group* group;
    std::size_t files;
    platform::PathString path;
    std::vector<std::string> mark;
  };
  struct Done {
    Meant meant;
    std::unique_ptr<FileSystem::NewFile> file;
  };

  // Takes the first write under way once it is done; a failed one leaves
  // nothing: its group is written at the end, and fails there if it must.
  void take_first_written() {
    Written written = work->take();
    Meant meant = std::move(under_way.front());
    under_way.pop_front();
    if (!written.file) return;
    const Group* group = meant.group;
    done.erase(group);
    try {
      done.emplace(group, Done{std::move(meant), std::move(*written.file)});
    } catch (const std::bad_alloc&) {
      // Not kept: the group is written at the end.
    }
  }
  void take_written_ready() {
    while (!under_way.empty() && work->ready()) take_first_written();
  }
  bool is_under_way(const Group& group) const {
    return std::any_of(under_way.begin(), under_way.end(),
                       [&](const Meant& meant) { return meant.group == &group; });
  }

  platform::PathString folder;
  FileSystem& files;
  BufferPool& buffers;
  std::vector<std::unique_ptr<ReadBuffer>> thread_buffers;
  std::deque<Meant> under_way;  // in the order given to `work`
  std::unordered_map<const Group*, Done> done;
  std::optional<OrderedWork<WriteJob, Written>> work;  // last: its threads use the rest
};

WriteAhead::WriteAhead(const platform::PathString& folder, FileSystem& files, BufferPool& buffers)
    : folder_(folder), files_(files), buffers_(buffers) {}

WriteAhead::~WriteAhead() = default;

bool WriteAhead::writes_into(const platform::PathString& folder, const FileSystem& files) const {
  return folder_ == folder && &files_ == &files;
}

void WriteAhead::begin(const Group& group) noexcept {
  try {
    if (state_ == nullptr) state_ = std::make_unique<State>(folder_, files_, buffers_);
  } catch (...) {
    return;  // no memory, or no thread to be had: every group is written at the end
  }
  state_->take_written_ready();
  if (state_->is_under_way(group) || state_->done.count(&group) != 0) return;
  try {
    platform::PathString path = merged_path(group, state_->folder);
    std::vector<std::string> mark =
        merged_mark(group.files().front().comment_marker, marked_files(inputs_of(group)),
                    mark_in_cp1252(group));
    state_->under_way.push_back({&group, group.files().size(), path, mark});
    try {
      state_->work->submit({0, &group, std::move(path), std::move(mark)});
    } catch (...) {
      state_->under_way.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    // Not begun: the group is written at the end.
  } catch (const std::length_error&) {}
}

void WriteAhead::forget(const Group& group) noexcept {
  if (state_ == nullptr) return;
  while (state_->is_under_way(group)) state_->take_first_written();
  state_->done.erase(&group);
}

std::unique_ptr<FileSystem::NewFile> WriteAhead::take(const Group& group,
                                                      const platform::PathString& path,
                                                      const std::vector<std::string>& mark) {
  if (state_ == nullptr) return nullptr;
  while (!state_->under_way.empty()) state_->take_first_written();
  const auto found = state_->done.find(&group);
  if (found == state_->done.end()) return nullptr;
  State::Done done = std::move(found->second);
  state_->done.erase(found);
  if (done.meant.files != group.files().size() || done.meant.path != path ||
      done.meant.mark != mark) {
    return nullptr;
  }
  return std::move(done.file);
}

// A merged file that fails is one client's problem: its earlier file stays,
// the log and the summary say so, and the other clients' files are written
// all the same, so that none of them keeps last month's content while it
// looks current. The run still ends with the first error. Memory that does
// not suffice for one merged file is that file's failure too.
Outcome write_merged_files(const GroupTable& groups, const platform::PathString& folder,
                           FileSystem& files, RunReport& report, BufferPool& buffers,
                           WriteAhead* ahead) {
  // What killed runs left behind goes first; it never shows in the log.
  files.remove_stale_temporary_files(folder);
  info("#### Writing files:");
  std::optional<IoError> first_failure;
  InPlace in_place;
  if (groups.empty()) {
    info("    No files written, no entries found");
  } else {
    write_groups(groups, folder, files, report, first_failure, in_place, buffers, ahead);
  }
  drop_written_outputs(report, [&](std::string_view entry, std::string_view merged) {
    return is_merged_file_of_this_run(entry, merged, folder, files, in_place);
  });
  if (first_failure) return FormatError::io(std::move(*first_failure));
  return kSuccess;
}

}  // namespace converter::formats::datev_lodas
