#include "formats/datev_lodas_group.hpp"

#include <algorithm>
#include <type_traits>

namespace converter::formats::datev_lodas {

namespace {

// Capacity for one more element, grown geometrically: reserve(size() + 1) alone
// would copy the whole vector at every append.
template <typename Vector>
void reserve_one_more(Vector& items) {
  if (items.size() < items.capacity()) return;
  items.reserve(std::max<std::size_t>(4, 2 * items.capacity()));
}

bool equal_records(const ParsedFile& a, const ParsedFile& b) {
  if (a.records != b.records) return false;
  std::vector<std::pair<const DatevSection*, Bytes>> records_of_a;
  records_of_a.reserve(a.records);
  for_each_data_record(a, [&](const DatevSection& section, Bytes line) {
    records_of_a.emplace_back(&section, line);
  });
  std::size_t at = 0;
  bool same = true;
  for_each_data_record(b, [&](const DatevSection& section, Bytes line) {
    const auto& [section_a, line_a] = records_of_a[at++];
    same = line == line_a && same_section(section.name, section_a->name);
    return same;
  });
  return same;
}

}  // namespace

Group::Description Group::first_description_at(std::size_t i) const {
  const ParsedFile& file = files_[firsts_[i].file];
  return {&file, &file.descriptions[firsts_[i].description]};
}

std::optional<Group::Description> Group::first_description(Bytes identity) const {
  if (files_.empty()) return std::nullopt;
  const std::size_t hash = hash_bytes(identity);
  // The first file's own, then those the later files added.
  if (const Satzbeschreibung* first = files_.front().description_of(identity, hash)) {
    return Description{&files_.front(), first};
  }
  const std::size_t at = firsts_index_.find(hash, [&](std::size_t position) {
    return first_description_at(position).description->identity == identity;
  });
  if (at == FlatIndex::npos) return std::nullopt;
  return first_description_at(at);
}

const ParsedFile* Group::same_content(const ParsedFile& file) const {
  if (file.bytes.empty()) return nullptr;
  const auto [first, last] = by_digest_.equal_range(file.digest);
  for (auto it = first; it != last; ++it) {
    if (files_[it->second].bytes == file.bytes) return &files_[it->second];
  }
  return nullptr;
}

const ParsedFile* Group::same_records(const ParsedFile& file) const {
  if (file.records == 0) return nullptr;
  const auto [first, last] = by_records_.equal_range(file.records_digest);
  for (auto it = first; it != last; ++it) {
    if (equal_records(files_[it->second], file)) return &files_[it->second];
  }
  return nullptr;
}

// What can run out of memory comes first and is taken back on failure; the
// file is filed by steps that cannot fail.
void Group::append(ParsedFile file) {
  const std::size_t position = files_.size();
  reserve_one_more(files_);

  // The descriptions of numbers new to the group; the first file's own are
  // its index's, and need no list here.
  std::vector<First> new_firsts;
  for (std::size_t i = 0; position > 0 && i < file.descriptions.size(); ++i) {
    if (!file.first_of_its_number(i)) continue;
    if (!first_description(file.descriptions[i].identity)) {
      new_firsts.push_back({static_cast<std::uint32_t>(position), static_cast<std::uint32_t>(i)});
    }
  }
  firsts_.reserve(firsts_.size() + new_firsts.size());
  firsts_index_.reserve(firsts_.size() + new_firsts.size());

  const auto by_digest = by_digest_.emplace(file.digest, position);
  std::optional<decltype(by_records_)::iterator> by_records;
  try {
    if (file.records != 0) by_records = by_records_.emplace(file.records_digest, position);
  } catch (...) {
    by_digest_.erase(by_digest);
    if (by_records) by_records_.erase(*by_records);
    throw;
  }

  // Capacity made above: nothing below can fail.
  for (const First& first : new_firsts) {
    firsts_index_.add(hash_bytes(file.descriptions[first.description].identity), firsts_.size());
    firsts_.push_back(first);
  }
  if (!period_file_ && !file.periods.empty()) period_file_ = position;
  if (!removals_file_ && file.removals) removals_file_ = position;
  if (!encoding_file_ && file.encoding != Encoding::Ascii) encoding_file_ = position;
  if (!line_break_file_ && file.line_breaks.kind != LineBreak::None) line_break_file_ = position;
  std::vector<std::uint64_t>().swap(file.booking_identities);  // in the client's ledger now
  static_assert(std::is_nothrow_move_constructible_v<ParsedFile>);
  files_.push_back(std::move(file));
}

const Group* GroupTable::find(const EntryHeader& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &groups_[found->second];
}

Group* GroupTable::find(const EntryHeader& key) {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &groups_[found->second];
}

std::optional<GroupTable::Spelled> GroupTable::spelled_otherwise(const EntryHeader& key) const {
  const auto found = by_value_.find(by_value(key));
  if (found == by_value_.end()) return std::nullopt;
  const Group& group = groups_[found->second];
  if (group.key() == key) return std::nullopt;
  return Spelled{&group.key(), &group.files().front()};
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
  const EntryHeader value = by_value(key);
  const auto [spelled, added] = by_value_.try_emplace(value, groups_.size());
  try {
    index_.try_emplace(fresh.key(), groups_.size());  // a failed insertion changes nothing
  } catch (...) {
    if (added) by_value_.erase(spelled);
    throw;
  }
  groups_.push_back(std::move(fresh));  // capacity reserved, moves cannot fail
}

}  // namespace converter::formats::datev_lodas
