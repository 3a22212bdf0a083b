#include "formats/datev_lodas.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "formats/datev_lodas_booking.hpp"
#include "formats/datev_lodas_mark.hpp"
#include "formats/datev_lodas_names.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "formats/datev_lodas_refusals.hpp"
#include "formats/datev_lodas_write.hpp"
#include "log.hpp"

namespace converter::formats::datev_lodas {

namespace {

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

struct DatevLodas::JudgedInput final : Internal::Prepared {
  std::optional<FormatError> error;  // the refusal, or the error of the read
  std::uint64_t digest = 0;          // of the bytes, for an input imported already
  std::string path;                  // of an input imported already
  std::optional<GroupKey> key;       // the group's, once known
  // Read, to be judged against its group; or refused before, when it is a
  // merged file, to compare its bookings for the summary.
  std::optional<ParsedFile> file;
  FileSource source;                   // where it lies, to read it again
  std::size_t size = 0;                // bytes read
  std::unique_ptr<ReadBuffer> buffer;  // its bytes until it is filed
  // Its bookings in its client's ledger, once they went in there: in the
  // turn `turn` of a file read ahead, which may fail for want of memory.
  std::optional<LedgerLook> look;
  std::optional<std::size_t> turn;
  bool look_failed = false;
};

// The checks of a file against what the run holds: its group's files read
// again, and its client's ledger.
class DatevLodas::GroupChecks final : public BookingCheck, public GroupReader {
 public:
  GroupChecks(DatevLodas& converter, std::optional<LedgerLook>& look)
      : converter_(converter), look_(look) {}
  std::optional<Refusal> held(const ParsedFile& file, const GroupKey& key) override {
    std::optional<Refusal> refusal = converter_.held_bookings(file, key, look_);
    refused_ = refusal.has_value();
    return refusal;
  }
  std::optional<Bytes> bytes_of(const GroupFile& file) override {
    auto bytes = converter_.compared_.bytes_of(file.source, file.digest);
    if (!bytes) return std::nullopt;
    return *bytes;
  }
  // Whether it refused the file for its bookings.
  bool refused() const { return refused_; }

 private:
  DatevLodas& converter_;
  std::optional<LedgerLook>& look_;
  bool refused_ = false;
};

void DatevLodas::note_refused(JudgedInput& read, bool merged, bool held) {
  if (!read.key || !read.file || read.file->bookings == 0) return;
  refused_.push_back({read.file->path, *read.key, std::move(read.file->booking_identities),
                      read.file->bookings, read.source, read.file->digest, merged, held});
}

void DatevLodas::read_alone(Bytes bytes, std::string path, std::optional<std::string> extension,
                            JudgedInput& read) const {
  read.size = bytes.size();
  ParsedFile parsed = parse_head(bytes, std::move(path));
  parsed.extension = std::move(extension);
  read.digest = parsed.digest;
  if (std::optional<FormatError> refusal = refuse_before_numbers(parsed, imported_)) {
    if (refusal->listing() == Listing::Imported) read.path = parsed.path;
    read.error = std::move(refusal);
    // A merged file is read on: the summary tells whether its bookings are
    // in this run's merged files.
    if (!parsed.merged_mark) return;
  }
  Expected<GroupKey, FormatError> key = group_key(parsed);
  if (!key) {
    if (!read.error) read.error = std::move(key.error());
    return;
  }
  read.key = std::move(*key);
  parse_body(parsed);
  read.file = std::move(parsed);
}

Outcome DatevLodas::file_read(JudgedInput& read) {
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
        GroupCounts* counts = read.key && !read.error ? &group_counts_[*read.key] : nullptr;
        if (counts != nullptr) ++counts->read;
        if (read.error) {
          note_refused(read, true, false);
          return std::move(*read.error);
        }
        const Group* group = groups_.find(*read.key);
        ParsedFile& parsed = *read.file;
        // Looked up on its reader thread, in turn; else here, in walk order.
        if (!read.look) read.look = look_up(parsed, *read.key);
        GroupChecks checks(*this, read.look);
        if (std::optional<Refusal> refusal =
                find_refusal(parsed, *read.key, groups_, group, &checks, &checks)) {
          if (refusal->differs_from_first) ++counts->refused_for_first;
          note_refused(read, false, checks.refused());
          return FormatError::invalid_line(std::move(refusal->reason));
        }
        const std::size_t records = parsed.records;
        // Its bookings are in the ledger already (held_bookings).
        ClientLedger& client = ledger_of(*read.key);
        client.make_room(read.look->number);
        if (write_ahead_ != nullptr && group != nullptr) write_ahead_->forget(*group);
        groups_.append(*read.key, parsed, std::move(read.source));
        const Group* filed = groups_.find(*read.key);
        client.note(read.look->number, {false, filed->files().size() - 1, true});
        read.look.reset();  // filed: its bookings stay
        if (write_ahead_ != nullptr && last_filed_ != nullptr && last_filed_ != filed) {
          write_ahead_->begin(*last_filed_);
        }
        last_filed_ = filed;
        if (log::enabled(log::Level::Info)) {
          log::log(log::Level::Info, kLogTarget,
                   "    Found " + std::to_string(records) + " entries");
        }
        return kSuccess;
      },
      [&]() -> Outcome {
        if (read.look) take_back(*read.key, *read.look);
        return not_enough_memory(read.size);
      });
}

Outcome DatevLodas::judge(JudgedInput& read, Bytes bytes, std::string path,
                          std::optional<std::string> extension) {
  unless_memory_runs_out([&] { read_alone(bytes, std::move(path), std::move(extension), read); },
                         [&] { read.error = not_enough_memory(bytes.size()); });
  return file_read(read);
}

// A file that memory does not suffice for is one bad input, like a file that
// cannot be read: it is skipped, and the run goes on with the memory it had.
// A file is filed into its group as the last step, which leaves the groups as
// they were when it fails.
Outcome DatevLodas::parse_file(const Candidate& file) {
  JudgedInput read;
  Outcome outcome = unless_memory_runs_out(
      [&]() -> Outcome {
        read.source = FileSource::beneath(root_, file.path);
        read.buffer = buffers_.take();
        BufferTarget target(*read.buffer);
        auto size = read_candidate(file, target);
        if (!size) return FormatError::io(std::move(size.error()));
        return judge(read, Bytes(read.buffer->data(), *size),
                     platform::path_to_utf8_lossy(file.path), extension_of(file.name));
      },
      [&]() -> Outcome { return not_enough_memory(std::nullopt); });
  buffers_.give_back(std::move(read.buffer));
  return outcome;
}

Outcome DatevLodas::parse_bytes(std::string_view bytes, std::string path,
                                std::optional<std::string> extension) {
  // Held in memory to be read again, as a file on disk is.
  JudgedInput read;
  read.source = FileSource::in_memory(std::string(bytes));
  const std::shared_ptr<const std::string> held = read.source.held;
  return judge(read, *held, std::move(path), std::move(extension));
}

std::size_t DatevLodas::reader_threads() {
  // The reading and judging of the files, and their bookings' look in the
  // ledger, are the run's work: eight threads (bench/, the 256 MiB tree:
  // 0.17 s against 0.23 s on four, the same CPU time).
  const std::size_t most = sizeof(void*) < 8 ? 4 : 8;
  const std::size_t threads = std::min<std::size_t>(std::thread::hardware_concurrency(), most);
  return threads <= 1 ? 0 : threads;
}

std::unique_ptr<Internal::Prepared> DatevLodas::prepare(
    const Candidate& file, Expected<std::unique_ptr<platform::ReadSource>, IoError> source,
    std::size_t /*reader*/) {
  std::unique_ptr<JudgedInput> read = read_ahead(file, std::move(source));
  look_up_in_turn(file.turn, read.get());
  return read;
}

std::unique_ptr<DatevLodas::JudgedInput> DatevLodas::read_ahead(
    const Candidate& file, Expected<std::unique_ptr<platform::ReadSource>, IoError> source) {
  std::unique_ptr<JudgedInput> read(new (std::nothrow) JudgedInput);
  if (read == nullptr) return nullptr;  // file_prepared tells memory ran out
  if (!source) {
    read->error = FormatError::io(std::move(source.error()));
    return read;
  }
  std::optional<std::size_t> size;
  unless_memory_runs_out(
      [&] {
        read->source = FileSource::beneath(root_, file.path);
        read->buffer = buffers_.take();
        BufferTarget target(*read->buffer);
        auto bytes = platform::read_file_into(**source, target);
        source->reset();  // closed once read, as a file read in walk order is
        if (!bytes) {
          read->error = FormatError::io(std::move(bytes.error()));
          return;
        }
        size = *bytes;
        read_alone(Bytes(read->buffer->data(), *size), platform::path_to_utf8_lossy(file.path),
                   extension_of(file.name), *read);
      },
      [&] { read->error = not_enough_memory(size); });
  return read;
}

void DatevLodas::look_up_in_turn(std::size_t turn, JudgedInput* read) {
  // Every file read ahead comes to its turn once: its bookings go into its
  // client's ledger, in walk order within its lane, or it passes.
  if (read != nullptr) read->turn = turn;
  if (read == nullptr || read->error || !read->key || !read->file) {
    turns_.pass(turn);
    return;
  }
  try {
    turns_.take(turn, lane_of(by_value(*read->key)), [this, read] {
      try {
        read->look = look_up(*read->file, *read->key);
      } catch (const std::bad_alloc&) {
        read->look_failed = true;
      } catch (const std::length_error&) {
        read->look_failed = true;
      }
    });
  } catch (const std::bad_alloc&) {
    read->look_failed = true;
    turns_.pass(turn);
  } catch (const std::length_error&) {
    read->look_failed = true;
    turns_.pass(turn);
  }
}

Outcome DatevLodas::file_prepared(std::unique_ptr<Prepared> prepared) {
  if (prepared == nullptr) return not_enough_memory(std::nullopt);
  JudgedInput& read = static_cast<JudgedInput&>(*prepared);
  // Its bookings go into the ledger on whichever reader thread takes its
  // turn: they are in once it is done.
  if (read.turn) turns_.wait(*read.turn);
  if (read.look_failed && !read.error) read.error = not_enough_memory(read.size);
  Outcome outcome = file_read(read);
  // Judged and filed: its bytes are read again when they are copied.
  read.file.reset();
  buffers_.give_back(std::move(read.buffer));
  return outcome;
}

struct DatevLodas::ImportedRead final : Internal::Prepared {
  std::optional<FormatError> error;  // of the read
  std::string path;
  FileSource source;
  std::uint64_t digest = 0;
  std::vector<std::uint64_t> marked;  // the digests its mark lists
  std::optional<GroupKey> key;
  std::optional<FormatError> no_client;
  std::vector<std::uint64_t> identities;
  std::size_t bookings = 0;
};

void DatevLodas::read_imported_alone(std::string_view bytes, ImportedRead& read) {
  ParsedFile file = parse_head(bytes, read.path);
  read.digest = file.digest;
  read.marked = mark_digests(file);
  // Whatever its mark says or lacks, its bookings were paid: a file cut
  // short, or one written before marks held digests, blocks them all.
  Expected<GroupKey, FormatError> key = group_key(file);
  if (!key) {
    read.no_client = std::move(key.error());
    return;
  }
  parse_body(file);
  read.key = std::move(*key);
  read.identities = std::move(file.booking_identities);
  read.bookings = file.bookings;
}

void DatevLodas::take_imported(ImportedRead& read) {
  imported_files_.reserve(imported_files_.size() + 1);
  ImportedFile imported{
      read.path, {}, std::move(read.source), read.digest, read.bookings, std::move(read.no_client)};
  if (read.key) {
    ClientLedger& client = ledgers_[by_value(*read.key)];
    ClientBookings& bookings = bookings_of(by_value(*read.key));
    client.make_room(bookings.files);
    bookings.ledger.add(bookings.files, read.identities);
    client.note(bookings.files++, {true, imported_files_.size(), true});
  }
  for (const std::uint64_t digest : read.marked) imported_.try_emplace(digest, read.path);
  imported_files_.push_back(std::move(imported));
}

Outcome DatevLodas::read_first(const Candidate& file) {
  return unless_memory_runs_out(
      [&]() -> Outcome {
        platform::StringTarget target;
        auto size = read_candidate(file, target);
        if (!size) return FormatError::io(std::move(size.error()));
        read_imported(target.take(*size), platform::path_to_utf8_lossy(file.path), file.path);
        return kSuccess;
      },
      [&]() -> Outcome { return not_enough_memory(std::nullopt).listed_as(Listing::Unreadable); });
}

std::unique_ptr<Internal::Prepared> DatevLodas::prepare_first(
    const Candidate& file, Expected<std::unique_ptr<platform::ReadSource>, IoError> source,
    std::size_t /*reader*/) {
  std::unique_ptr<ImportedRead> read(new (std::nothrow) ImportedRead);
  if (read == nullptr) return nullptr;  // first_prepared tells memory ran out
  read->path = platform::path_to_utf8_lossy(file.path);
  read->source = FileSource::beneath(root_, file.path);
  if (!source) {
    read->error = FormatError::io(std::move(source.error()));
    return read;
  }
  std::unique_ptr<ReadBuffer> buffer;
  unless_memory_runs_out(
      [&] {
        buffer = buffers_.take();
        BufferTarget target(*buffer);
        auto size = platform::read_file_into(**source, target);
        source->reset();
        if (!size) {
          read->error = FormatError::io(std::move(size.error()));
          return;
        }
        read_imported_alone(Bytes(buffer->data(), *size), *read);
      },
      [&] { read->error = not_enough_memory(std::nullopt).listed_as(Listing::Unreadable); });
  buffers_.give_back(std::move(buffer));
  return read;
}

Outcome DatevLodas::first_prepared(std::unique_ptr<Prepared> prepared) {
  if (prepared == nullptr) return not_enough_memory(std::nullopt).listed_as(Listing::Unreadable);
  ImportedRead& read = static_cast<ImportedRead&>(*prepared);
  if (read.error) return std::move(*read.error);
  return unless_memory_runs_out(
      [&]() -> Outcome {
        take_imported(read);
        return kSuccess;
      },
      [&]() -> Outcome { return not_enough_memory(std::nullopt).listed_as(Listing::Unreadable); });
}

void DatevLodas::read_imported(std::string_view bytes, std::string path,
                               std::optional<platform::PathString> source) {
  ImportedRead read;
  read.path = std::move(path);
  if (source) read.source = FileSource::beneath(root_, std::move(*source));
  read_imported_alone(bytes, read);
  take_imported(read);
}

void DatevLodas::report_imported() {
  std::vector<RunReport::NotMerged> entries;
  for (const ImportedFile& imported : imported_files_) {
    std::string reason = imported.no_client
                             ? "imported, " + not_merged_reason(*imported.no_client)
                             : "imported, its " + std::to_string(imported.bookings) +
                                   (imported.bookings == 1 ? " booking" : " bookings") + " checked";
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

void DatevLodas::with_ledger_file(const LedgerFile& file, const Group* group,
                                  const std::function<void(const ParsedFile*)>& visit) const {
  const FileSource* source = nullptr;
  std::uint64_t digest = 0;
  if (!file.imported && group != nullptr && file.index < group->files().size()) {
    source = &group->files()[file.index].source;
    digest = group->files()[file.index].digest;
  } else if (file.imported) {
    source = &imported_files_[file.index].source;
    digest = imported_files_[file.index].digest;
  }
  // A file changed since it was first read is not what the ledger holds.
  auto bytes = source != nullptr ? compared_.bytes_of(*source, digest)
                                 : Expected<Bytes, IoError>(unexpected(changed_since_read()));
  if (!bytes) {
    visit(nullptr);
    return;
  }
  const ParsedFile again = parse_lodas(*bytes);
  visit(&again);
}

std::unordered_map<std::size_t, std::uint32_t> DatevLodas::held_in(
    const ParsedFile& file, const ClientLedger& client, const Group* group,
    const std::vector<Ledger::Suspect>& suspects) const {
  std::unordered_map<std::size_t, std::uint32_t> holders;
  if (suspects.empty()) return holders;

  // The suspected bookings of the file, by identity, and their lines.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> wanted;
  std::unordered_map<std::size_t, Bytes> lines;
  std::vector<bool> classes(Ledger::kClasses, false);
  for (const Ledger::Suspect& suspect : suspects) {
    std::vector<std::size_t>& positions = wanted[file.booking_identities[suspect.booking]];
    if (std::find(positions.begin(), positions.end(), suspect.booking) == positions.end()) {
      positions.push_back(suspect.booking);
    }
    lines.emplace(suspect.booking, Bytes());
    classes[suspect.file_class] = true;
  }
  std::size_t position = 0;
  for_each_booking(file, [&](Bytes line) {
    if (const auto found = lines.find(position); found != lines.end()) found->second = line;
    ++position;
  });

  BookingReader mine(file);
  std::unordered_map<std::size_t, BookingValues> my_values;
  const auto values_of = [&](std::size_t at) -> const BookingValues& {
    auto found = my_values.find(at);
    if (found == my_values.end()) {
      const Bytes line = lines.at(at);
      found = my_values.emplace(at, mine.values(line, mine.description_of(line))).first;
    }
    return found->second;
  };
  for (std::uint32_t number = 0; number < client.files.size(); ++number) {
    if (!classes[Ledger::class_of(number)] || !client.files[number].filed) continue;
    with_ledger_file(client.files[number], group, [&](const ParsedFile* source) {
      if (source == nullptr) {
        // What cannot be compared again counts as held: a refusal costs
        // one import of its own, a booking paid twice costs wages.
        for (const Ledger::Suspect& suspect : suspects) {
          if (suspect.file_class == Ledger::class_of(number)) {
            holders.try_emplace(suspect.booking, number);
          }
        }
        return;
      }
      BookingReader theirs(*source);
      for_each_booking(*source, [&](Bytes line) {
        const Satzbeschreibung* description = theirs.description_of(line);
        const auto found = wanted.find(theirs.identity(line, description));
        if (found == wanted.end()) return;
        std::optional<BookingValues> their_values;
        for (const std::size_t at : found->second) {
          if (holders.count(at) != 0) continue;
          if (!their_values) their_values = theirs.values(line, description);
          if (values_of(at) == *their_values) holders.emplace(at, number);
        }
      });
    });
  }
  return holders;
}

std::optional<Refusal> DatevLodas::held_bookings(const ParsedFile& file, const GroupKey& key,
                                                 std::optional<LedgerLook>& look) {
  ClientLedger& client = ledger_of(key);
  if (!look) look = look_up(file, key);
  const std::vector<Ledger::Suspect>& suspects = look->suspects;
  if (suspects.empty()) return std::nullopt;
  const Group* group = groups_.find(key);
  const std::unordered_map<std::size_t, std::uint32_t> holders =
      held_in(file, client, group, suspects);
  if (holders.empty()) return std::nullopt;

  std::vector<std::uint32_t> numbers;
  numbers.reserve(holders.size());
  for (const auto& [position, number] : holders) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::size_t> inputs;
  std::vector<std::string> imported;
  for (const std::uint32_t number : numbers) {
    const LedgerFile& holder = client.files[number];
    if (holder.imported) {
      ImportedFile& sic = imported_files_[holder.index];
      imported.push_back(sic.path);
      sic.blocked.push_back(file.path);
    } else {
      inputs.push_back(holder.index);
    }
  }
  const std::string in = inputs.empty() ? std::string() : group_files_text(*group, inputs);
  return Refusal{held_bookings_text(holders.size(), file.bookings, in, listed_files(imported))};
}

DatevLodas::ClientLedger& DatevLodas::ledger_of(const GroupKey& key) {
  ClientLedger& client = ledgers_[by_value(key)];
  if (!client.group) client.group = key;
  return client;
}

void DatevLodas::ClientLedger::make_room(std::uint32_t number) {
  // Twice as many at a time: a client of 50,000 files must not copy its
  // list for each.
  const std::size_t needed = std::size_t{number} + 1;
  if (files.capacity() < needed) files.reserve(std::max(needed, 2 * files.capacity()));
}

void DatevLodas::ClientLedger::note(std::uint32_t number, LedgerFile file) {
  if (files.size() <= number) files.resize(number + std::size_t{1});
  files[number] = file;
}

std::optional<std::uint32_t> DatevLodas::ClientLedger::first_of_class(
    std::uint32_t file_class) const {
  for (std::size_t number = file_class; number < files.size(); number += Ledger::kClasses) {
    if (files[number].filed) return static_cast<std::uint32_t>(number);
  }
  return std::nullopt;
}

std::size_t DatevLodas::lane_of(const GroupKey& client) { return GroupKeyHash{}(client) % kLanes; }

DatevLodas::ClientBookings& DatevLodas::bookings_of(const GroupKey& client) {
  LedgerLane& lane = lanes_[lane_of(client)];
  // A client's files mostly lie together: when the next client's begin,
  // the last one's table is made as small as its bookings allow.
  if (lane.last_client && *lane.last_client != client) {
    if (const auto last = lane.clients.find(*lane.last_client); last != lane.clients.end()) {
      last->second.ledger.shrink_to_fit();
    }
  }
  lane.last_client = client;
  return lane.clients[client];
}

DatevLodas::LedgerLook DatevLodas::look_up(const ParsedFile& file, const GroupKey& key) {
  const GroupKey client_key = by_value(key);
  LedgerLane& lane = lanes_[lane_of(client_key)];
  const std::lock_guard<platform::Mutex> lock(lane.mutex);
  ClientBookings& client = bookings_of(client_key);
  LedgerLook look;
  look.number = client.files;
  // Where a large file's bookings go in is not kept: it would take 4 bytes
  // a booking beside the file, to take them back should memory run out.
  const bool kept = file.booking_identities.size() <= kTakenBackAtMost;
  client.ledger.look_and_add(look.number, file.booking_identities, look.suspects,
                             kept ? &look.added : nullptr);
  try {
    Ledger::leave_out_own_repeats(file.booking_identities, look.number, look.suspects);
  } catch (...) {
    if (kept) {
      client.ledger.take_back(look.added);
    } else {
      ++client.files;  // its bookings stay, under a number of their own
      ++lane.looks;
    }
    throw;
  }
  ++client.files;
  look.looks = ++lane.looks;
  if (!kept) look.looks = 0;  // never taken back
  return look;
}

void DatevLodas::take_back(const GroupKey& key, LedgerLook& look) noexcept {
  if (look.looks == 0) return;
  try {
    const GroupKey client_key = by_value(key);
    LedgerLane& lane = lanes_[lane_of(client_key)];
    const std::lock_guard<platform::Mutex> lock(lane.mutex);
    if (lane.looks != look.looks) return;
    const auto found = lane.clients.find(client_key);
    if (found == lane.clients.end()) return;
    found->second.ledger.take_back(look.added);
    --found->second.files;
    --lane.looks;
    look.looks = 0;
  } catch (...) {
    // No memory to name the client: the bookings stay, holding nothing.
  }
}

Outcome DatevLodas::read_files() {
  write_ahead_into(platform::path_from_utf8("."), system_file_system());
  return read_files_beneath(platform::path_from_utf8("."));
}

void DatevLodas::write_ahead_into(const platform::PathString& folder, FileSystem& files) {
  // The merged files' bytes are on their way to disk while the reading
  // goes on, instead of after it (bench/, the 256 MiB tree of 100 groups:
  // the run took 0.21 s against 0.28 s, the writing after the reading
  // 0.015 s against 0.09 s).
  if (files.concurrent()) write_ahead_ = std::make_unique<WriteAhead>(folder, files, buffers_);
}

Outcome DatevLodas::read_files_beneath(const platform::PathString& root) {
  Outcome outcome = formats::read_files(*this, report_, root);
  report_imported();
  return outcome;
}

Outcome DatevLodas::write_files() {
  return write_files_to(platform::path_from_utf8("."), system_file_system());
}

Outcome DatevLodas::write_files_to(const platform::PathString& folder, FileSystem& files) {
  const std::size_t first = report_.merged.size();
  if (write_ahead_ != nullptr && !write_ahead_->writes_into(folder, files)) write_ahead_.reset();
  Outcome outcome =
      write_merged_files(groups_, folder, files, report_, buffers_, write_ahead_.get());
  write_ahead_.reset();
  report_bookings_elsewhere();
  std::size_t entry = first;
  for (const Group& group : groups_) {
    if (entry >= report_.merged.size()) break;
    const GroupCounts& counts = group_counts_[group.key()];
    report_.merged[entry].read = counts.read;
    report_.merged[entry].refused_for_first = counts.refused_for_first;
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
    for (const GroupFile& file : group.files()) records += file.records;
    summaries.push_back({group.key().display(), records});
  }
  return summaries;
}

}  // namespace converter::formats::datev_lodas
