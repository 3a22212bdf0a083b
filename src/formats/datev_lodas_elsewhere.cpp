// Where the bookings of the files that are not merged stand, so that the
// summary never tells the clerk to import on its own a file whose bookings
// a merged file of this run holds, that were imported already, or that
// another file it lists holds too: each such file stands under a heading of
// its own, with where its bookings are.
#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "formats/datev_lodas.hpp"
#include "formats/datev_lodas_booking.hpp"
#include "formats/datev_lodas_names.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "walk.hpp"

namespace converter::formats::datev_lodas {

namespace {

// A file the summary lists as not merged, with bookings.
struct Compared {
  std::size_t entry;   // in the report's not_merged
  EntryHeader client;  // the numbers by value
  std::vector<std::uint64_t> identities;
  std::size_t bookings = 0;
  std::optional<platform::PathString> source;
  std::uint64_t digest = 0;
  bool merged = false;  // a merged file of this tool: an earlier run's
  bool held = false;    // refused for bookings its client's ledger holds
  // Read again when its bookings are compared by value; none when it
  // cannot be (then every booking suspected counts as held).
  std::unique_ptr<std::string> bytes;
  std::unique_ptr<ParsedFile> file;
  bool tried = false;
};

// Reads `compared` again, once, for the comparison by value.
const ParsedFile* read_again(Compared& compared, const platform::PathString& root) {
  if (compared.tried) return compared.file.get();
  compared.tried = true;
  if (!compared.source) return nullptr;
  auto opened = open_beneath(system_folders(), root, *compared.source);
  if (!opened) return nullptr;
  platform::StringTarget target;
  auto size = platform::read_file_into(**opened, target);
  if (!size) return nullptr;
  compared.bytes = std::make_unique<std::string>(target.take(*size));
  auto file = std::make_unique<ParsedFile>(parse_lodas(*compared.bytes));
  if (file->digest != compared.digest) return nullptr;  // not what was judged
  compared.file = std::move(file);
  return compared.file.get();
}

// The lines of the bookings of `file`, in file order.
std::vector<Bytes> booking_lines(const ParsedFile& file) {
  std::vector<Bytes> lines;
  lines.reserve(file.bookings);
  for_each_booking(file, [&](Bytes line) { lines.push_back(line); });
  return lines;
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

void DatevLodas::compare_bookings_elsewhere() {
  std::vector<Compared> compared;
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
    Compared entry;
    entry.entry = found->second;
    entry.client = by_value(refused.key);
    entry.identities = std::move(refused.identities);
    entry.bookings = refused.bookings;
    entry.source = refused.source;
    entry.digest = refused.digest;
    entry.merged = refused.merged;
    entry.held = refused.held;
    known.insert(found->second);
    compared.push_back(std::move(entry));
  }
  // The earlier merged files that the walk found by their names.
  for (std::size_t i = 0; i < report_.not_merged.size(); ++i) {
    const RunReport::NotMerged& entry = report_.not_merged[i];
    if (entry.listing != Listing::NotMerged || !entry.source || known.count(i) != 0) continue;
    Compared earlier;
    earlier.entry = i;
    earlier.source = entry.source;
    earlier.merged = true;
    auto opened = open_beneath(system_folders(), root_, *entry.source);
    if (!opened) continue;
    platform::StringTarget target;
    auto size = platform::read_file_into(**opened, target);
    if (!size) continue;
    earlier.bytes = std::make_unique<std::string>(target.take(*size));
    earlier.file = std::make_unique<ParsedFile>(parse_lodas(*earlier.bytes, entry.path));
    earlier.tried = true;
    Expected<EntryHeader, FormatError> key = group_key(*earlier.file);
    if (!key || earlier.file->bookings == 0) continue;
    earlier.client = by_value(*key);
    earlier.identities = earlier.file->booking_identities;
    earlier.bookings = earlier.file->bookings;
    earlier.digest = earlier.file->digest;
    compared.push_back(std::move(earlier));
  }
  if (compared.empty()) return;

  // The name of each group's merged file.
  std::unordered_map<EntryHeader, std::string, EntryHeaderHash> merged_names;
  {
    std::size_t at = 0;
    for (const Group& group : groups_) {
      if (at < report_.merged.size()) merged_names.emplace(group.key(), report_.merged[at].name);
      ++at;
    }
  }
  // The bookings of the files compared, by client and identity.
  std::unordered_map<EntryHeader, std::unordered_multimap<std::uint64_t, std::size_t>,
                     EntryHeaderHash>
      pool;
  for (std::size_t i = 0; i < compared.size(); ++i) {
    std::unordered_multimap<std::uint64_t, std::size_t>& of_client = pool[compared[i].client];
    std::unordered_set<std::uint64_t> seen;
    for (const std::uint64_t identity : compared[i].identities) {
      if (seen.insert(identity).second) of_client.emplace(identity, i);
    }
  }

  for (std::size_t i = 0; i < compared.size(); ++i) {
    Compared& mine = compared[i];
    RunReport::NotMerged& entry = report_.not_merged[mine.entry];
    if (mine.held) {
      entry.listing = Listing::BookedElsewhere;  // its reason says where
      continue;
    }
    // In this run's merged files, or imported already.
    std::size_t in_merged = 0;
    std::vector<std::string> merged_in;
    std::vector<std::string> imported_with;
    std::unordered_set<std::size_t> held_positions;
    if (const auto found = ledgers_.find(mine.client); found != ledgers_.end()) {
      const ClientLedger& client = found->second;
      const Group* group = client.group ? groups_.find(*client.group) : nullptr;
      std::vector<Ledger::Suspect> suspects;
      client.ledger.suspects(mine.identities, suspects);
      if (!suspects.empty()) {
        std::unordered_map<std::size_t, std::uint32_t> holders;
        if (const ParsedFile* file = read_again(mine, root_)) {
          holders = held_in(*file, client, group);
        } else {
          // What cannot be compared again counts as held, by the first
          // file of its class.
          for (const Ledger::Suspect& suspect : suspects) {
            holders.try_emplace(suspect.booking, suspect.file_class);
          }
        }
        std::unordered_set<std::uint32_t> named;
        for (const auto& [position, number] : holders) {
          held_positions.insert(position);
          const LedgerFile& holder = client.files[number];
          if (!holder.imported) ++in_merged;
          if (!named.insert(number).second) continue;
          if (holder.imported) {
            imported_with.push_back(imported_files_[holder.index].path);
          } else if (group != nullptr) {
            const auto name = merged_names.find(group->key());
            if (name != merged_names.end() &&
                std::find(merged_in.begin(), merged_in.end(), name->second) == merged_in.end()) {
              merged_in.push_back(name->second);
            }
          }
        }
      }
    }
    // In another file that is not merged either.
    std::vector<std::size_t> others;
    std::size_t in_others = 0;
    {
      std::unordered_map<std::size_t, std::vector<std::size_t>> sharing;  // other -> my positions
      const std::unordered_multimap<std::uint64_t, std::size_t>& of_client = pool[mine.client];
      for (std::size_t position = 0; position < mine.identities.size(); ++position) {
        if (held_positions.count(position) != 0) continue;
        const auto [from, to] = of_client.equal_range(mine.identities[position]);
        for (auto it = from; it != to; ++it) {
          if (it->second != i) sharing[it->second].push_back(position);
        }
      }
      std::vector<std::size_t> order;
      for (const auto& [other, positions] : sharing) order.push_back(other);
      std::sort(order.begin(), order.end());
      std::unordered_set<std::size_t> counted;
      for (const std::size_t other : order) {
        const std::vector<std::size_t>& positions = sharing[other];
        const ParsedFile* my_file = read_again(mine, root_);
        const ParsedFile* their_file = read_again(compared[other], root_);
        bool shares = false;
        if (my_file == nullptr || their_file == nullptr) {
          shares = true;
          for (const std::size_t position : positions) counted.insert(position);
        } else {
          const std::vector<Bytes> my_lines = booking_lines(*my_file);
          BookingReader my_reader(*my_file);
          BookingReader their_reader(*their_file);
          std::unordered_multimap<std::uint64_t, BookingValues> theirs;
          std::unordered_set<std::uint64_t> wanted;
          for (const std::size_t position : positions) wanted.insert(mine.identities[position]);
          for_each_booking(*their_file, [&](Bytes line) {
            const Satzbeschreibung* description = their_reader.description_of(line);
            const std::uint64_t identity = their_reader.identity(line, description);
            if (wanted.count(identity) != 0) {
              theirs.emplace(identity, their_reader.values(line, description));
            }
          });
          for (const std::size_t position : positions) {
            const Bytes line = my_lines[position];
            const BookingValues values = my_reader.values(line, my_reader.description_of(line));
            const auto [from, to] = theirs.equal_range(mine.identities[position]);
            if (std::any_of(from, to, [&](const auto& held) { return held.second == values; })) {
              shares = true;
              counted.insert(position);
            }
          }
        }
        if (shares) others.push_back(other);
      }
      in_others = counted.size();
    }
    if (held_positions.empty() && others.empty()) continue;

    std::string where;
    if (!held_positions.empty()) {
      where = "; " + held_bookings_text(held_positions.size(), mine.bookings,
                                        listed_files(merged_in), listed_files(imported_with));
    }
    if (!others.empty()) {
      std::vector<std::string> paths;
      for (const std::size_t other : others) {
        paths.push_back(report_.not_merged[compared[other].entry].path);
      }
      where +=
          "; " + held_bookings_text(in_others, mine.bookings,
                                    listed_files(paths) + " too, which " +
                                        (others.size() == 1 ? "is" : "are") + " not merged either",
                                    "");
    }
    if (mine.merged && in_merged < mine.bookings) {
      const std::size_t outside = mine.bookings - in_merged;
      where += "; holds " + std::to_string(outside) + (outside == 1 ? " booking" : " bookings") +
               " that no merged file of this run holds";
    }
    entry.reason += where;
    entry.listing = Listing::BookedElsewhere;
  }
}

}  // namespace converter::formats::datev_lodas
