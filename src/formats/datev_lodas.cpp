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

class DatevLodas::RoomGuard {
 public:
  explicit RoomGuard(ByteArena& arena) : arena_(arena) {}
  ~RoomGuard() {
    if (!kept_) arena_.abandon();
  }
  RoomGuard(const RoomGuard&) = delete;
  RoomGuard& operator=(const RoomGuard&) = delete;
  // Keeps the first `size` bytes of the room as stored bytes.
  void keep(std::size_t size) {
    (void)arena_.commit(size);
    kept_ = true;
  }

 private:
  ByteArena& arena_;
  bool kept_ = false;
};

namespace {

// Rooms of the arena for platform::read_file_into.
class ArenaTarget final : public platform::ReadTarget {
 public:
  explicit ArenaTarget(ByteArena& arena) : arena_(arena) {}
  char* room(std::size_t capacity) override { return last_ = arena_.reserve(capacity); }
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

Expected<Bytes, IoError> DatevLodas::read_into_room(const Candidate& file) {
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
  RoomGuard guard(arena_);
  std::optional<std::size_t> read;
  try {
    auto bytes = read_into_room(file);
    if (!bytes) return FormatError::io(std::move(bytes.error()));
    read = bytes->size();
    return parse_in_room(*bytes, platform::path_to_utf8_lossy(file.path), extension_of(file.name),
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
  RoomGuard guard(arena_);
  char* room = arena_.reserve(std::max<std::size_t>(bytes.size(), 1));  // never a null room
  if (room == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(room, bytes.data(), bytes.size());
  return parse_in_room(Bytes(room, bytes.size()), std::move(path), std::move(extension), guard);
}

Outcome DatevLodas::parse_in_room(Bytes bytes, std::string path,
                                  std::optional<std::string> extension, RoomGuard& guard) {
  ParsedFile parsed = parse_lodas(bytes, std::move(path));
  parsed.extension = std::move(extension);
  Expected<EntryHeader, FormatError> key = group_key(parsed);
  if (!key) return std::move(key.error());
  if (std::optional<FormatError> refusal = find_refusal(parsed, groups_.find(*key))) {
    return std::move(*refusal);
  }
  const std::size_t entries = parsed.entries;
  groups_.append(*key, std::move(parsed));
  // The bytes read are the storage of the file's sections from now on.
  guard.keep(bytes.size());
  if (log::enabled(log::Level::Info)) {
    log::log(log::Level::Info, kLogTarget, "    Found " + std::to_string(entries) + " entries");
  }
  return kSuccess;
}

Outcome DatevLodas::read_files() { return formats::read_files(*this, report_); }

Outcome DatevLodas::write_files() {
  return write_files_to(platform::path_from_utf8("."), system_file_system());
}

Outcome DatevLodas::write_files_to(const platform::PathString& folder, FileSystem& files) {
  return write_merged_files(groups_, folder, files, report_);
}

NameVerdict DatevLodas::judge_name(std::string_view name, bool in_working_folder) const {
  return datev_lodas::judge_name(name, in_working_folder);
}

std::vector<Internal::GroupSummary> DatevLodas::group_summaries() const {
  std::vector<GroupSummary> summaries;
  summaries.reserve(groups_.size());
  for (const Group& group : groups_) {
    std::size_t entries = 0;
    for (const ParsedFile& file : group.files()) entries += file.entries;
    summaries.push_back({group.key().display(), entries});
  }
  return summaries;
}

}  // namespace converter::formats::datev_lodas
