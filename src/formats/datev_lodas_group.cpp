#include "formats/datev_lodas_group.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <type_traits>

namespace converter::formats::datev_lodas {

namespace {

// Room for one more element, grown geometrically: reserve(size() + 1) alone
// would copy the whole vector at every append.
template <typename Vector>
void reserve_one_more(Vector& items) {
  if (items.size() < items.capacity()) return;
  items.reserve(std::max<std::size_t>(4, 2 * items.capacity()));
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  hash = (hash ^ value) * 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 32);
}

}  // namespace

template <typename HashOf>
void Group::KeyedFiles::add(std::size_t key, std::size_t index, HashOf hash_of) {
  const auto [first, last] = by_key_.equal_range(key);
  std::vector<std::size_t> added;  // hashes_ entries made here, taken back on failure
  try {
    if (first != last) {
      for (auto it = first; it != last; ++it) {
        if (hashes_.count(it->second) == 0) {
          hashes_.emplace(it->second, hash_of(it->second));
          added.push_back(it->second);
        }
      }
      hashes_.emplace(index, hash_of(index));
      added.push_back(index);
    }
    by_key_.emplace(key, index);
  } catch (...) {
    for (const std::size_t i : added) hashes_.erase(i);
    throw;
  }
}

void Group::KeyedFiles::remove(std::size_t key, std::size_t index) noexcept {
  const auto [first, last] = by_key_.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (it->second == index) {
      by_key_.erase(it);
      break;
    }
  }
  hashes_.erase(index);
}

template <typename HashNew, typename Matches>
std::optional<std::size_t> Group::KeyedFiles::find(std::size_t key, HashNew hash_new,
                                                   Matches matches) const {
  const auto [first, last] = by_key_.equal_range(key);
  if (first == last) return std::nullopt;
  // One file: compared at once. Several: by hash first, each known since
  // the second came, so that many files alike in key stay linear.
  if (std::next(first) == last) {
    return matches(first->second) ? std::optional<std::size_t>(first->second) : std::nullopt;
  }
  const std::size_t wanted = hash_new();
  for (auto it = first; it != last; ++it) {
    if (hashes_.at(it->second) == wanted && matches(it->second)) return it->second;
  }
  return std::nullopt;
}

namespace {

std::size_t hash_records(const ParsedFile& file) {
  std::uint64_t hash = file.records;
  for_each_data_record(file, [&](const DatevSection& section, Bytes line) {
    hash = mix(mix(hash, section_name_hash(section.name)), hash_bytes(line));
  });
  return static_cast<std::size_t>(hash);
}

bool equal_records(const ParsedFile& a, const ParsedFile& b) {
  if (a.records != b.records) return false;
  DataRecords in_a(a);
  DataRecords in_b(b);
  const DatevSection* section_a = nullptr;
  const DatevSection* section_b = nullptr;
  Bytes line_a;
  Bytes line_b;
  while (in_a.next(section_a, line_a)) {
    if (!in_b.next(section_b, line_b)) return false;
    if (line_a != line_b || !same_section(section_a->name, section_b->name)) return false;
  }
  return !in_b.next(section_b, line_b);
}

}  // namespace

// What can run out of memory comes first and is taken back on failure; the
// file is filed by steps that cannot fail.
void Group::append(ParsedFile file) {
  static_assert(std::is_nothrow_move_constructible_v<ParsedFile>);
  const std::size_t file_index = files_.size();
  reserve_one_more(files_);

  // The new file is looked at through `file` until it is in files_.
  const auto bytes_hash = [&](std::size_t i) {
    return hash_bytes(i == file_index ? file.bytes : files_[i].bytes);
  };
  const auto records_hash = [&](std::size_t i) {
    return hash_records(i == file_index ? file : files_[i]);
  };
  if (!file.bytes.empty()) by_size_.add(file.bytes.size(), file_index, bytes_hash);
  if (file.records != 0) {
    try {
      by_records_.add(file.records, file_index, records_hash);
    } catch (...) {
      if (!file.bytes.empty()) by_size_.remove(file.bytes.size(), file_index);
      throw;
    }
  }

  files_.push_back(std::move(file));  // room made above: cannot fail
}

std::optional<Group::Description> Group::first_description(Bytes identity,
                                                           std::size_t files) const {
  const std::size_t hash = hash_bytes(identity);
  for (std::size_t f = 0; f < files; ++f) {
    if (const Satzbeschreibung* description = files_[f].description_of(identity, hash)) {
      return Description{&files_[f], description};
    }
  }
  return std::nullopt;
}

const ParsedFile* Group::same_content(Bytes bytes) const {
  if (bytes.empty()) return nullptr;
  const std::optional<std::size_t> found =
      by_size_.find(bytes.size(), [&] { return hash_bytes(bytes); },
                    [&](std::size_t i) { return files_[i].bytes == bytes; });
  return found ? &files_[*found] : nullptr;
}

const ParsedFile* Group::same_records(const ParsedFile& file) const {
  if (file.records == 0) return nullptr;
  const std::optional<std::size_t> found =
      by_records_.find(file.records, [&] { return hash_records(file); },
                       [&](std::size_t i) { return equal_records(files_[i], file); });
  return found ? &files_[*found] : nullptr;
}

const Group* GroupTable::find(const EntryHeader& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &groups_[found->second];
}

void GroupTable::append(const EntryHeader& key, ParsedFile file) {
  if (const auto found = index_.find(key); found != index_.end()) {
    groups_[found->second].append(std::move(file));
    return;
  }
  static_assert(std::is_nothrow_move_constructible_v<Group>);
  Group fresh(key);
  fresh.append(std::move(file));
  reserve_one_more(groups_);
  index_.try_emplace(fresh.key(), groups_.size());  // a failed insertion changes nothing
  groups_.push_back(std::move(fresh));              // room reserved, moves cannot fail
}

}  // namespace converter::formats::datev_lodas
