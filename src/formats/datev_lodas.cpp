#include "formats/datev_lodas.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "formats/datev_lodas_names.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "formats/datev_lodas_refusals.hpp"
#include "formats/datev_lodas_write.hpp"
#include "log.hpp"

namespace converter::formats::datev_lodas {

class DatevLodas::ReservationGuard {
 public:
  explicit ReservationGuard(ByteArena& arena) : arena_(arena) {}
  ~ReservationGuard() {
    if (!kept_) arena_.abandon();
  }
  ReservationGuard(const ReservationGuard&) = delete;
  ReservationGuard& operator=(const ReservationGuard&) = delete;
  // Keeps the first `size` bytes of the reservation as stored bytes.
  void keep(std::size_t size) {
    (void)arena_.commit(size);
    kept_ = true;
  }

 private:
  ByteArena& arena_;
  bool kept_ = false;
};

namespace {

// Reservations of the arena for platform::read_file_into.
class ArenaTarget final : public platform::ReadTarget {
 public:
  explicit ArenaTarget(ByteArena& arena) : arena_(arena) {}
  char* reserve(std::size_t capacity) override { return last_ = arena_.reserve(capacity); }
  char* last() const { return last_; }

 private:
  ByteArena& arena_;
  char* last_ = nullptr;
};

// The error of a file that memory did not suffice for, after `read` bytes
// were read (none: while reading).
FormatError not_enough_memory(std::optional<std::size_t> read) {
  std::string what =
      read ? "not enough memory to parse a file of " + std::to_string(*read) + " bytes"
           : std::string("not enough memory to read the file");
  return FormatError::io(IoError::custom(IoErrorKind::OutOfMemory, std::move(what)));
}

// What work() returns, or out_of_memory() when memory runs out in it:
// std::bad_alloc, or std::length_error for a list longer than the address
// space can hold, as a 32-bit program meets it.
template <typename Work, typename OutOfMemory>
auto unless_memory_runs_out(Work work, OutOfMemory out_of_memory) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
}

}  // namespace

Expected<Bytes, IoError> DatevLodas::read_reserved(const Candidate& file) {
  ArenaTarget target(arena_);
  auto size = read_candidate(file, target);
  if (!size) return unexpected(std::move(size.error()));
  return Bytes(target.last(), *size);
}

// A file that memory does not suffice for is one bad input, like a file that
// cannot be read: it is skipped, and the run goes on with the memory it had.
// A file is filed into its group as the last step, which leaves the groups as
// they were when it fails.
Outcome DatevLodas::parse_file(const Candidate& file) {
  ReservationGuard guard(arena_);
  std::optional<std::size_t> read;
  return unless_memory_runs_out(
      [&]() -> Outcome {
        auto bytes = read_reserved(file);
        if (!bytes) return FormatError::io(std::move(bytes.error()));
        read = bytes->size();
        return parse_reserved(*bytes, platform::path_to_utf8_lossy(file.path),
                              extension_of(file.name), guard);
      },
      [&]() -> Outcome { return not_enough_memory(read); });
}

Outcome DatevLodas::parse_bytes(std::string_view bytes, std::string path,
                                std::optional<std::string> extension) {
  ReservationGuard guard(arena_);
  // Never an empty reservation, whose pointer could be null.
  char* reserved = arena_.reserve(std::max<std::size_t>(bytes.size(), 1));
  if (reserved == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(reserved, bytes.data(), bytes.size());
  return parse_reserved(Bytes(reserved, bytes.size()), std::move(path), std::move(extension),
                        guard);
}

struct DatevLodas::Read final : Internal::Prepared {
  std::optional<FormatError> error;  // the refusal, or the error of the read
  std::uint64_t digest = 0;          // of the bytes, for an input imported already
  std::string path;                  // of an input imported already
  std::optional<EntryHeader> key;    // the group's, once known
  std::optional<ParsedFile> file;    // read, to be judged against its group
  std::size_t size = 0;              // bytes read
  // Read ahead: the arena its bytes were kept in, to give them back when the
  // file is refused in walk order.
  ReaderArena* arena = nullptr;
  Bytes kept;
};

void DatevLodas::read_alone(Bytes bytes, std::string path, std::optional<std::string> extension,
                            const std::function<bool(const EntryHeader&)>& may_join,
                            Read& read) const {
  read.size = bytes.size();
  ParsedFile parsed = parse_head(bytes, std::move(path));
  parsed.extension = std::move(extension);
  read.digest = parsed.digest;
  if (std::optional<FormatError> refusal = refuse_before_numbers(parsed, imported_)) {
    if (refusal->listing() == Listing::Imported) read.path = parsed.path;
    read.error = std::move(refusal);
    return;
  }
  Expected<EntryHeader, FormatError> key = group_key(parsed);
  if (!key) {
    read.error = std::move(key.error());
    return;
  }
  read.key = std::move(*key);
  // Only a file that joins a group needs its bookings compared with others.
  parse_body(parsed, may_join(*read.key));
  read.file = std::move(parsed);
}

Outcome DatevLodas::file_read(Read& read) {
  return unless_memory_runs_out(
      [&]() -> Outcome {
        if (read.error && read.error->listing() == Listing::Imported) {
          const std::string& by = imported_.at(read.digest);
          for (ImportedFile& imported : imported_files_) {
            if (imported.path != by) continue;
            imported.blocked.push_back(read.path);
            break;
          }
        }
        Tally* tally = read.key ? &tallies_[*read.key] : nullptr;
        if (tally != nullptr) ++tally->read;
        if (read.error) return std::move(*read.error);
        Group* group = groups_.find(*read.key);
        ParsedFile& parsed = *read.file;
        if (std::optional<Refusal> refusal = find_refusal(parsed, *read.key, groups_, group)) {
          if (refusal->differs_from_first) ++tally->refused_for_first;
          return FormatError::invalid_line(std::move(refusal->reason));
        }
        const std::size_t records = parsed.records;
        groups_.append(*read.key, std::move(parsed));
        if (log::enabled(log::Level::Info)) {
          log::log(log::Level::Info, kLogTarget,
                   "    Found " + std::to_string(records) + " entries");
        }
        return kSuccess;
      },
      [&]() -> Outcome { return not_enough_memory(read.size); });
}

Outcome DatevLodas::parse_reserved(Bytes bytes, std::string path,
                                   std::optional<std::string> extension, ReservationGuard& guard) {
  Read read;
  unless_memory_runs_out(
      [&] {
        read_alone(
            bytes, std::move(path), std::move(extension),
            [this](const EntryHeader& key) { return groups_.find(key) != nullptr; }, read);
      },
      [&] { read.error = not_enough_memory(bytes.size()); });
  Outcome outcome = file_read(read);
  // The bytes read are the storage of the file's sections from now on.
  if (!outcome.failed()) guard.keep(bytes.size());
  return outcome;
}

std::size_t DatevLodas::reader_threads() {
  const std::size_t most = sizeof(void*) < 8 ? 4 : 8;
  const std::size_t threads = std::min<std::size_t>(std::thread::hardware_concurrency(), most);
  if (threads <= 1) return 0;
  while (reader_arenas_.size() < threads) reader_arenas_.push_back(std::make_unique<ReaderArena>());
  return threads;
}

namespace {

// Reservations of a reader's arena, made under its lock: the filing thread
// gives refused files' bytes back to it meanwhile.
class LockedArenaTarget final : public platform::ReadTarget {
 public:
  LockedArenaTarget(ByteArena& arena, platform::Mutex& mutex) : arena_(arena), mutex_(mutex) {}
  char* reserve(std::size_t capacity) override {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    return last_ = arena_.reserve(capacity);
  }
  char* last() const { return last_; }

 private:
  ByteArena& arena_;
  platform::Mutex& mutex_;
  char* last_ = nullptr;
};

}  // namespace

std::unique_ptr<Internal::Prepared> DatevLodas::prepare(
    const Candidate& file, Expected<std::unique_ptr<platform::ReadSource>, IoError> source,
    std::size_t reader) {
  std::unique_ptr<Read> read(new (std::nothrow) Read);
  if (read == nullptr) return nullptr;  // file_prepared tells memory ran out
  if (!source) {
    read->error = FormatError::io(std::move(source.error()));
    return read;
  }
  ReaderArena& arena = *reader_arenas_.at(reader);
  LockedArenaTarget target(arena.arena, arena.mutex);
  std::optional<std::size_t> size;
  unless_memory_runs_out(
      [&] {
        auto bytes = platform::read_file_into(**source, target);
        source->reset();  // closed once read, as a file read in walk order is
        if (!bytes) {
          read->error = FormatError::io(std::move(bytes.error()));
          return;
        }
        size = *bytes;
        // Whether the file joins a group is known only in walk order: its
        // bookings are hashed when another file of its numbers was read
        // ahead before it. A file that joins a group without them has its
        // bookings hashed again when they are compared.
        const auto may_join = [this](const EntryHeader& key) {
          const std::lock_guard<platform::Mutex> lock(keys_read_mutex_);
          return !keys_read_.insert(key).second;
        };
        read_alone(Bytes(target.last(), *size), platform::path_to_utf8_lossy(file.path),
                   extension_of(file.name), may_join, *read);
      },
      [&] { read->error = not_enough_memory(size); });
  const std::lock_guard<platform::Mutex> lock(arena.mutex);
  if (read->error) {
    arena.arena.abandon();
  } else {
    read->kept = arena.arena.commit(*size);
    read->arena = &arena;
  }
  return read;
}

Outcome DatevLodas::file_prepared(std::unique_ptr<Prepared> prepared) {
  if (prepared == nullptr) return not_enough_memory(std::nullopt);
  Read& read = static_cast<Read&>(*prepared);
  Outcome outcome = file_read(read);
  if (outcome.failed() && read.arena != nullptr) {
    const std::lock_guard<platform::Mutex> lock(read.arena->mutex);
    read.arena->arena.release(read.kept);
  }
  return outcome;
}

Outcome DatevLodas::read_first(const Candidate& file) {
  return unless_memory_runs_out(
      [&]() -> Outcome {
        platform::StringTarget target;
        auto size = read_candidate(file, target);
        if (!size) return FormatError::io(std::move(size.error()));
        read_imported(target.take(*size), platform::path_to_utf8_lossy(file.path));
        return kSuccess;
      },
      [&]() -> Outcome { return not_enough_memory(std::nullopt).listed_as(Listing::Unreadable); });
}

void DatevLodas::read_imported(std::string_view bytes, std::string path) {
  const ParsedFile head = parse_head(bytes, path);
  const std::vector<std::uint64_t> digests = mark_digests(head);
  for (const std::uint64_t digest : digests) imported_.try_emplace(digest, path);
  imported_files_.push_back({std::move(path), {}});
}

void DatevLodas::report_imported() {
  std::vector<RunReport::NotMerged> entries;
  for (const ImportedFile& imported : imported_files_) {
    std::string reason = "imported, never read";
    if (!imported.blocked.empty()) {
      reason = "imported, blocks ";
      for (std::size_t i = 0; i < imported.blocked.size(); ++i) {
        reason += (i > 0 ? ", " : "") + imported.blocked[i];
      }
    }
    entries.push_back({imported.path, std::move(reason), std::nullopt, Listing::Imported});
  }
  report_.not_merged.insert(report_.not_merged.begin(), entries.begin(), entries.end());
}

Outcome DatevLodas::read_files() {
  Outcome outcome = formats::read_files(*this, report_);
  report_imported();
  return outcome;
}

Outcome DatevLodas::write_files() {
  return write_files_to(platform::path_from_utf8("."), system_file_system());
}

Outcome DatevLodas::write_files_to(const platform::PathString& folder, FileSystem& files) {
  const std::size_t first = report_.merged.size();
  Outcome outcome = write_merged_files(groups_, folder, files, report_);
  std::size_t entry = first;
  for (const Group& group : groups_) {
    if (entry >= report_.merged.size()) break;
    const Tally& tally = tallies_[group.key()];
    report_.merged[entry].read = tally.read;
    report_.merged[entry].refused_for_first = tally.refused_for_first;
    ++entry;
  }
  return outcome;
}

NameVerdict DatevLodas::judge_name(std::string_view name, bool in_working_folder) const {
  return datev_lodas::judge_name(name, in_working_folder);
}

std::vector<Internal::GroupSummary> DatevLodas::group_summaries() const {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups_.size());
  for (const Group& group : groups_) {
    std::size_t records = 0;
    for (const ParsedFile& file : group.files()) records += file.records;
    summaries.push_back({group.key().display(), records});
  }
  return summaries;
}

}  // namespace converter::formats::datev_lodas
