// Where the bookings of the files that are not merged stand, so that the
// summary never tells the clerk to import on its own a file whose bookings
// a merged file of this run holds, that were imported already, or that
// another file it lists holds too: each such file stands under a heading of
// its own, with where its bookings are.
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "formats/datev_lodas.hpp"
#include "formats/datev_lodas_booking.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "walk.hpp"

namespace converter::formats::datev_lodas {

// A file the summary lists as not merged, with bookings.
struct DatevLodas::ComparedFile {
  std::size_t entry = 0;  // in the report's not_merged
  GroupKey client;        // the numbers by value
  std::vector<std::uint64_t> identities;
  std::size_t bookings = 0;
  FileSource source;
  std::uint64_t digest = 0;
  bool merged = false;  // a merged file of this tool: an earlier run's
  bool held = false;    // refused for bookings its client's ledger holds
  // Read again when its bookings are compared by value; none when it
  // cannot be (then every booking suspected counts as held).
  std::unique_ptr<std::string> bytes;
  std::unique_ptr<ParsedFile> file;
  bool tried = false;
};

// Where the bookings of a compared file stand: by their positions in it.
struct DatevLodas::BookingsWhere {
  std::unordered_set<std::size_t> in_ledger;  // merged or imported
  std::size_t in_merged = 0;                  // of those, in a merged file of the run
  std::vector<std::string> merged_in;         // those merged files
  std::vector<std::string> imported_with;     // the .sic files
  std::unordered_set<std::size_t> in_others;  // in other files not merged
  std::vector<std::string> others;            // those files

  bool empty() const { return in_ledger.empty() && in_others.empty(); }
};

namespace {

// Reads `compared` again, once, for the comparison by value; nullptr when
// it cannot be read as it was judged.
const ParsedFile* read_once_more(DatevLodas::ComparedFile& compared) {
  if (compared.tried) return compared.file.get();
  compared.tried = true;
  ReadBuffer buffer;
  auto bytes = read_again(compared.source, compared.digest, buffer);
  if (!bytes) return nullptr;
  compared.bytes = std::make_unique<std::string>(*bytes);
  compared.file = std::make_unique<ParsedFile>(parse_lodas(*compared.bytes));
  return compared.file.get();
}

// The lines of the bookings of `file`, in file order.
std::vector<Bytes> booking_lines(const ParsedFile& file) {
  std::vector<Bytes> lines;
  lines.reserve(file.bookings);
  for_each_booking(file, [&](Bytes line) { lines.push_back(line); });
  return lines;
}

// Which of the bookings of `mine` at `positions` (of the identities
// `identities`) `theirs` holds, by value.
std::vector<std::size_t> held_by_value(const ParsedFile& mine,
                                       const std::vector<std::uint64_t>& identities,
                                       const std::vector<std::size_t>& positions,
                                       const ParsedFile& theirs) {
  BookingReader their_reader(theirs);
  std::unordered_multimap<std::uint64_t, BookingValues> held;
  std::unordered_set<std::uint64_t> wanted;
  for (const std::size_t position : positions) wanted.insert(identities[position]);
  for_each_booking(theirs, [&](Bytes line) {
    const Satzbeschreibung* description = their_reader.description_of(line);
    const std::uint64_t identity = their_reader.identity(line, description);
    if (wanted.count(identity) != 0) held.emplace(identity, their_reader.values(line, description));
  });
  const std::vector<Bytes> my_lines = booking_lines(mine);
  BookingReader my_reader(mine);
  std::vector<std::size_t> found;
  for (const std::size_t position : positions) {
    const Bytes line = my_lines[position];
    const BookingValues values = my_reader.values(line, my_reader.description_of(line));
    const auto [from, to] = held.equal_range(identities[position]);
    if (std::any_of(from, to, [&](const auto& booking) { return booking.second == values; })) {
      found.push_back(position);
    }
  }
  return found;
}

// What follows the reason of a compared file: where its bookings stand.
std::string where_text(const DatevLodas::ComparedFile& file,
                       const DatevLodas::BookingsWhere& where) {
  std::string text;
  if (!where.in_ledger.empty()) {
    text =
        "; " + held_bookings_text(where.in_ledger.size(), file.bookings,
                                  listed_files(where.merged_in), listed_files(where.imported_with));
  }
  if (!where.in_others.empty()) {
    text += "; " +
            held_bookings_text(where.in_others.size(), file.bookings,
                               listed_files(where.others) + " too, which " +
                                   (where.others.size() == 1 ? "is" : "are") + " not merged either",
                               "");
  }
  if (file.merged && where.in_merged < file.bookings) {
    const std::size_t outside = file.bookings - where.in_merged;
    text += "; holds " + std::to_string(outside) + (outside == 1 ? " booking" : " bookings") +
            " that no merged file of this run holds";
  }
  return text;
}

}  // namespace

void DatevLodas::report_bookings_elsewhere() {
  try {
    compare_bookings_elsewhere();
  } catch (const std::bad_alloc&) {
    bookings_not_compared();
  } catch (const std::length_error&) {
    bookings_not_compared();
  }
}

void DatevLodas::bookings_not_compared() {
  // Without the comparison no file with bookings may be advised to be
  // imported on its own: each stays out of "Not merged" with a word why.
  std::unordered_set<std::string> with_bookings;
  for (const RefusedFile& refused : refused_) with_bookings.insert(refused.path);
  for (RunReport::NotMerged& entry : report_.not_merged) {
    if (entry.listing != Listing::NotMerged) continue;
    if (with_bookings.count(entry.path) == 0 && !entry.source) continue;
    entry.reason +=
        "; not enough memory to compare its bookings with the merged files: check them "
        "before you import it";
    entry.listing = Listing::BookedElsewhere;
  }
}

std::vector<DatevLodas::ComparedFile> DatevLodas::files_to_compare() {
  std::vector<ComparedFile> compared;
  std::unordered_map<std::string, std::size_t> listed;  // path -> entry, of those not merged
  for (std::size_t i = 0; i < report_.not_merged.size(); ++i) {
    if (report_.not_merged[i].listing == Listing::NotMerged) {
      listed.emplace(report_.not_merged[i].path, i);
    }
  }
  std::unordered_set<std::size_t> known;
  for (RefusedFile& refused : refused_) {
    const auto found = listed.find(refused.path);
    if (found == listed.end()) continue;
    ComparedFile file;
    file.entry = found->second;
    file.client = by_value(refused.key);
    file.identities = std::move(refused.identities);
    file.bookings = refused.bookings;
    file.source = refused.source;
    file.digest = refused.digest;
    file.merged = refused.merged;
    file.held = refused.held;
    known.insert(found->second);
    compared.push_back(std::move(file));
  }
  // The earlier merged files that the walk found by their names.
  for (std::size_t i = 0; i < report_.not_merged.size(); ++i) {
    const RunReport::NotMerged& entry = report_.not_merged[i];
    if (entry.listing != Listing::NotMerged || !entry.source || known.count(i) != 0) continue;
    auto opened = open_beneath(system_folders(), *root_, *entry.source);
    if (!opened) continue;
    platform::StringTarget target;
    auto size = platform::read_file_into(**opened, target);
    if (!size) continue;
    ComparedFile earlier;
    earlier.entry = i;
    earlier.source = FileSource::beneath(root_, *entry.source);
    earlier.merged = true;
    earlier.bytes = std::make_unique<std::string>(target.take(*size));
    earlier.file = std::make_unique<ParsedFile>(parse_lodas(*earlier.bytes, entry.path));
    earlier.tried = true;
    Expected<GroupKey, FormatError> key = group_key(*earlier.file);
    if (!key || earlier.file->bookings == 0) continue;
    earlier.client = by_value(*key);
    earlier.identities = earlier.file->booking_identities;
    earlier.bookings = earlier.file->bookings;
    earlier.digest = earlier.file->digest;
    compared.push_back(std::move(earlier));
  }
  return compared;
}

void DatevLodas::held_in_ledger(ComparedFile& file, BookingsWhere& where) {
  const auto found = ledgers_.find(file.client);
  if (found == ledgers_.end()) return;
  const ClientLedger& client = found->second;
  std::vector<Ledger::Suspect> suspects;
  bookings_of(file.client).ledger.suspects(file.identities, suspects);
  if (suspects.empty()) return;
  const Group* group = client.group ? groups_.find(*client.group) : nullptr;
  std::unordered_map<std::size_t, std::uint32_t> holders;
  if (const ParsedFile* again = read_once_more(file)) {
    holders = held_in(*again, client, group, suspects);
  } else {
    // What cannot be compared again counts as held, by the first file of
    // its class that is filed.
    for (const Ledger::Suspect& suspect : suspects) {
      if (const std::optional<std::uint32_t> first = client.first_of_class(suspect.file_class)) {
        holders.try_emplace(suspect.booking, *first);
      }
    }
  }
  // The merged file of the group: the report lists them in the order of
  // the groups.
  std::string merged_name;
  std::size_t at = 0;
  for (const Group& each : groups_) {
    if (&each == group && at < report_.merged.size()) merged_name = report_.merged[at].name;
    ++at;
  }
  std::set<std::uint32_t> holding;  // in the order of the ledger: the .sic files in walk order
  for (const auto& [position, number] : holders) {
    where.in_ledger.insert(position);
    if (!client.files[number].imported) ++where.in_merged;
    holding.insert(number);
  }
  for (const std::uint32_t number : holding) {
    const LedgerFile& holder = client.files[number];
    if (holder.imported) {
      where.imported_with.push_back(imported_files_[holder.index].path);
    } else if (!merged_name.empty() && where.merged_in.empty()) {
      where.merged_in.push_back(merged_name);
    }
  }
}

void DatevLodas::held_by_others(std::vector<ComparedFile>& compared, std::size_t mine,
                                const BookingPool& pool, BookingsWhere& where) {
  // The other files that may hold a booking of mine the ledger does not.
  std::map<std::size_t, std::vector<std::size_t>> sharing;  // other -> my positions
  const ComparedFile& file = compared[mine];
  for (std::size_t position = 0; position < file.identities.size() && !pool.empty(); ++position) {
    if (where.in_ledger.count(position) != 0) continue;
    const std::uint64_t identity = file.identities[position];
    const auto [from, to] = std::equal_range(
        pool.begin(), pool.end(), std::pair<std::uint64_t, std::size_t>(identity, 0),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = from; it != to; ++it) {
      if (it->second != mine) sharing[it->second].push_back(position);
    }
  }
  for (const auto& [other, positions] : sharing) {
    const ParsedFile* my_file = read_once_more(compared[mine]);
    const ParsedFile* their_file = read_once_more(compared[other]);
    const std::vector<std::size_t> held =
        my_file == nullptr || their_file == nullptr
            ? positions  // what cannot be compared again counts as held
            : held_by_value(*my_file, compared[mine].identities, positions, *their_file);
    if (held.empty()) continue;
    where.in_others.insert(held.begin(), held.end());
    where.others.push_back(report_.not_merged[compared[other].entry].path);
  }
}

void DatevLodas::compare_bookings_elsewhere() {
  std::vector<ComparedFile> compared = files_to_compare();
  // The bookings of the files compared, by client: each identity that more
  // than one of them holds, with each file that holds it, in the order of
  // the identities (a refused file of 700,000 bookings: 0.03 s against
  // 0.7 s in hash tables of all its identities).
  std::unordered_map<GroupKey, BookingPool, GroupKeyHash> pool;
  for (std::size_t i = 0; i < compared.size(); ++i) {
    BookingPool& of_client = pool[compared[i].client];
    for (const std::uint64_t identity : compared[i].identities) of_client.emplace_back(identity, i);
  }
  for (auto& [client, of_client] : pool) {
    std::sort(of_client.begin(), of_client.end());
    of_client.erase(std::unique(of_client.begin(), of_client.end()), of_client.end());
    // Only identities that more than one file holds are looked up; mostly
    // none are.
    BookingPool shared;
    for (std::size_t at = 0; at < of_client.size();) {
      std::size_t end = at + 1;
      while (end < of_client.size() && of_client[end].first == of_client[at].first) ++end;
      for (std::size_t i = at; end - at > 1 && i < end; ++i) shared.push_back(of_client[i]);
      at = end;
    }
    of_client = std::move(shared);
  }
  for (std::size_t i = 0; i < compared.size(); ++i) {
    RunReport::NotMerged& entry = report_.not_merged[compared[i].entry];
    if (compared[i].held) {
      entry.listing = Listing::BookedElsewhere;  // its reason says where
      continue;
    }
    BookingsWhere where;
    held_in_ledger(compared[i], where);
    held_by_others(compared, i, pool[compared[i].client], where);
    if (where.empty()) continue;
    entry.reason += where_text(compared[i], where);
    entry.listing = Listing::BookedElsewhere;
  }
}

}  // namespace converter::formats::datev_lodas
