#include "formats/datev_lodas.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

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
  try {
    auto bytes = read_reserved(file);
    if (!bytes) return FormatError::io(std::move(bytes.error()));
    read = bytes->size();
    return parse_reserved(*bytes, platform::path_to_utf8_lossy(file.path), extension_of(file.name),
                          guard);
  } catch (const std::bad_alloc&) {
    return not_enough_memory(read);
  } catch (const std::length_error&) {
    // A list longer than the address space can hold, as a 32-bit program
    // meets it: memory that runs out all the same.
    return not_enough_memory(read);
  }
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

Outcome DatevLodas::parse_reserved(Bytes bytes, std::string path,
                                   std::optional<std::string> extension, ReservationGuard& guard) {
  ParsedFile parsed = parse_head(bytes, std::move(path));
  parsed.extension = std::move(extension);
  if (std::optional<FormatError> refusal = refuse_before_numbers(parsed, imported_)) {
    if (refusal->listing() == Listing::Imported) {
      const std::string& by = imported_.at(parsed.digest);
      for (ImportedFile& imported : imported_files_) {
        if (imported.path != by) continue;
        imported.blocked.push_back(parsed.path);
        break;
      }
    }
    return std::move(*refusal);
  }
  Expected<EntryHeader, FormatError> key = group_key(parsed);
  if (!key) return std::move(key.error());
  Tally& tally = tallies_[*key];
  ++tally.read;
  Group* group = groups_.find(*key);
  // Only a file that joins a group needs its bookings compared with others.
  parse_body(parsed, group != nullptr);
  if (std::optional<Refusal> refusal = find_refusal(parsed, *key, groups_, group)) {
    if (refusal->differs_from_first) ++tally.refused_for_first;
    return FormatError::invalid_line(std::move(refusal->reason));
  }
  const std::size_t records = parsed.records;
  groups_.append(*key, std::move(parsed));
  // The bytes read are the storage of the file's sections from now on.
  guard.keep(bytes.size());
  if (log::enabled(log::Level::Info)) {
    log::log(log::Level::Info, kLogTarget, "    Found " + std::to_string(records) + " entries");
  }
  return kSuccess;
}

Outcome DatevLodas::read_first(const Candidate& file) {
  try {
    platform::StringTarget target;
    auto size = read_candidate(file, target);
    if (!size) return FormatError::io(std::move(size.error()));
    read_imported(target.take(*size), platform::path_to_utf8_lossy(file.path));
    return kSuccess;
  } catch (const std::bad_alloc&) {
    return not_enough_memory(std::nullopt).listed_as(Listing::Unreadable);
  } catch (const std::length_error&) {
    return not_enough_memory(std::nullopt).listed_as(Listing::Unreadable);
  }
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
