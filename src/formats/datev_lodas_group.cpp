#include "formats/datev_lodas_group.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "formats/datev_lodas_parse.hpp"

namespace converter::formats::datev_lodas {

namespace {

// Capacity for one more element, grown geometrically: reserve(size() + 1) alone
// would copy the whole vector at every append.
template <typename Vector>
void reserve_one_more(Vector& items) {
  // A full vector of 4 grows to 8, an empty one to 4; the push_back that follows then has room and
  // cannot throw.
  if (items.size() < items.capacity()) return;
  items.reserve(std::max<std::size_t>(4, 2 * items.capacity()));
}

// Calls visit(section, line) for each data record of `file`, whose head
// alone may have been read: records counted or not.
template <typename Visit>
void for_each_record_of(const ParsedFile& file, Visit visit) {
  for (const DatevSection& section : file.sections) {
    if (!is_data(section.kind)) continue;
    bool go_on = true;
    for_each_record(section.content, file.comment_marker, [&](Bytes line) {
      go_on = visit(section, line);
      return go_on;
    });
    if (!go_on) return;
  }
}

// The bytes of `file` up to the end of its last "[Allgemein]" section: all
// its settings stand there, in the lines they stand in.
Bytes settings_part(const ParsedFile& file) {
  std::size_t end = 0;
  for (const DatevSection& section : file.sections) {
    if (section.kind == SectionKind::Allgemein) {
      end = file.offset_of(section.content) + section.content.size();
    }
  }
  return file.bytes.substr(0, end);
}

// `description` of `file` kept in `held`.
HeldDescription hold(const Satzbeschreibung& description, std::uint32_t file, ByteArena& held) {
  const std::size_t size =
      description.comments.size() + description.line.size() + description.identity.size();
  char* at = held.reserve(std::max<std::size_t>(size, 1));
  if (at == nullptr) throw std::bad_alloc();
  // An empty view may point nowhere, which memcpy must not be given.
  const auto put = [&at](Bytes part) {
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  };
  put(description.comments);
  put(description.line);
  put(description.identity);
  const Bytes bytes = held.commit(size);
  return {bytes.substr(0, description.comments.size()),
          bytes.substr(description.comments.size(), description.line.size()),
          bytes.substr(description.comments.size() + description.line.size()),
          description.order,
          description.is_number,
          file};
}

}  // namespace

bool equal_records(const ParsedFile& a, const ParsedFile& b) {
  std::vector<std::pair<const DatevSection*, Bytes>> records_of_a;
  for_each_record_of(a, [&](const DatevSection& section, Bytes line) {
    records_of_a.emplace_back(&section, line);
    return true;
  });
  std::size_t at = 0;
  bool same = true;
  for_each_record_of(b, [&](const DatevSection& section, Bytes line) {
    same = at < records_of_a.size() && line == records_of_a[at].second &&
           same_section(section.name, records_of_a[at].first->name);
    ++at;
    return same;
  });
  return same && at == records_of_a.size();
}

void Group::index_first_file() const {
  if (indexed_) return;
  std::unordered_map<Bytes, std::size_t> index;
  index.reserve(firsts_.size());
  for (std::size_t i = 0; i < firsts_.size(); ++i) index.emplace(firsts_[i].identity, i);
  firsts_index_.swap(index);
  indexed_ = true;
}

const HeldDescription* Group::first_description(Bytes identity) const {
  index_first_file();
  const auto found = firsts_index_.find(identity);
  return found == firsts_index_.end() ? nullptr : &firsts_[found->second];
}

namespace {

// The positions `index` files under `digest`, in group order.
std::vector<std::size_t> positions_under(
    const std::unordered_multimap<std::uint64_t, std::size_t>& index, std::uint64_t digest) {
  std::vector<std::size_t> positions;
  const auto [first, last] = index.equal_range(digest);
  for (auto it = first; it != last; ++it) positions.push_back(it->second);
  std::sort(positions.begin(), positions.end());
  return positions;
}

}  // namespace

std::vector<std::size_t> Group::with_digest(std::uint64_t digest) const {
  return positions_under(by_digest_, digest);
}

std::vector<std::size_t> Group::with_records_digest(std::uint64_t digest) const {
  return positions_under(by_records_, digest);
}

namespace {

// The facts of `file`, read from `source`, that its group keeps.
GroupFile facts_of(const ParsedFile& file, FileSource source) {
  GroupFile facts{file.path,
                  std::move(source),
                  file.extension,
                  file.digest,
                  file.records_digest,
                  file.records,
                  file.byte_order_mark,
                  file.encoding,
                  file.line_breaks.kind,
                  file.comment_marker,
                  file.fields,
                  {},
                  file.removals};
  facts.periods.reserve(file.periods.size());
  for (const Bytes period : file.periods) facts.periods.emplace_back(period);
  return facts;
}

// The name of the first description section of `file`, as it writes it;
// none when it has none.
std::optional<std::string> descriptions_header_of(const ParsedFile& file) {
  for (const DatevSection& section : file.sections) {
    if (section.kind == SectionKind::Satzbeschreibung) return std::string(section.name);
  }
  return std::nullopt;
}

}  // namespace

std::vector<HeldDescription> Group::new_descriptions(const ParsedFile& file, std::uint32_t position,
                                                     ByteArena& held) const {
  // Counted first, so that the list is made once at its size: a list that
  // grows holds up to twice its size while it does, which a file of many
  // distinct descriptions would feel (README's memory bound for it).
  const auto is_new = [&](std::size_t i) {
    return file.first_of_its_number(i) &&
           first_description(file.descriptions[i].identity) == nullptr;
  };
  std::size_t count = 0;
  for (std::size_t i = 0; i < file.descriptions.size(); ++i) count += is_new(i) ? 1U : 0U;
  std::vector<HeldDescription> firsts;
  firsts.reserve(count);
  for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
    if (is_new(i)) firsts.push_back(hold(file.descriptions[i], position, held));
  }
  return firsts;
}

void Group::index_digests(const ParsedFile& file, std::size_t position) {
  const auto by_digest = by_digest_.emplace(file.digest, position);
  try {
    if (file.records != 0) by_records_.emplace(file.records_digest, position);
  } catch (...) {
    by_digest_.erase(by_digest);
    throw;
  }
}

void Group::index_descriptions(const std::vector<HeldDescription>& firsts) {
  firsts_index_.reserve(firsts_index_.size() + firsts.size());
  std::size_t indexed = 0;
  try {
    for (; indexed < firsts.size(); ++indexed) {
      firsts_index_.emplace(firsts[indexed].identity, firsts_.size() + indexed);
    }
  } catch (...) {
    for (std::size_t i = 0; i < indexed; ++i) firsts_index_.erase(firsts[i].identity);
    throw;
  }
}

void Group::unindex_descriptions(const std::vector<HeldDescription>& firsts) {
  for (const HeldDescription& description : firsts) firsts_index_.erase(description.identity);
}

void Group::keep_descriptions(std::vector<HeldDescription> firsts) {
  if (firsts_.empty()) {
    firsts_ = std::move(firsts);
  } else {
    firsts_.insert(firsts_.end(), firsts.begin(), firsts.end());
  }
}

void Group::note_first_of_each_kind(const ParsedFile& file, std::size_t position) {
  if (!period_file_ && !file.periods.empty()) period_file_ = position;
  if (!removals_file_ && file.removals) removals_file_ = position;
  if (!encoding_file_ && file.encoding != Encoding::Ascii) encoding_file_ = position;
  if (!line_break_file_ && file.line_breaks.kind != LineBreak::None) line_break_file_ = position;
}

const ParsedFile& Group::first_head() const {
  if (first_head_ == nullptr) {
    first_head_ = std::make_unique<ParsedFile>(parse_head(*first_bytes_, files_.front().path));
  }
  return *first_head_;
}

// What can run out of memory comes first and is taken back on failure; the
// file is filed by steps that cannot fail.
void Group::append(const ParsedFile& file, FileSource source, ByteArena& held) {
  const std::size_t position = files_.size();
  reserve_one_more(files_);
  GroupFile facts = facts_of(file, std::move(source));

  // The first file's settings and the name of its descriptions' section.
  std::unique_ptr<std::string> first_bytes;
  std::optional<std::string> descriptions_header;
  if (position == 0) {
    first_bytes = std::make_unique<std::string>(settings_part(file));
    descriptions_header = descriptions_header_of(file);
  }

  std::vector<HeldDescription> firsts =
      new_descriptions(file, static_cast<std::uint32_t>(position), held);
  // The first file's list becomes the group's as it is, unindexed.
  if (!firsts_.empty()) firsts_.reserve(firsts_.size() + firsts.size());
  if (position != 0) {
    index_first_file();
    index_descriptions(firsts);
  }
  try {
    index_digests(file, position);
  } catch (...) {
    if (position != 0) unindex_descriptions(firsts);
    throw;
  }

  // Capacity made above: nothing below can fail.
  keep_descriptions(std::move(firsts));
  if (position == 0) {
    first_bytes_ = std::move(first_bytes);
    descriptions_header_ = std::move(descriptions_header);
    indexed_ = firsts_.empty();
  }
  note_first_of_each_kind(file, position);
  files_.push_back(std::move(facts));
}

const Group* GroupTable::find(const GroupKey& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &groups_[found->second];
}

Group* GroupTable::find(const GroupKey& key) {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &groups_[found->second];
}

std::optional<GroupTable::Spelled> GroupTable::spelled_otherwise(const GroupKey& key) const {
  const auto found = by_value_.find(by_value(key));
  if (found == by_value_.end()) return std::nullopt;
  const Group& group = groups_[found->second];
  if (group.key() == key) return std::nullopt;
  return Spelled{&group.key(), &group.files().front()};
}

void GroupTable::append(const GroupKey& key, const ParsedFile& file, FileSource source) {
  if (const auto found = index_.find(key); found != index_.end()) {
    groups_[found->second].append(file, std::move(source), held_);
    return;
  }
  static_assert(std::is_nothrow_move_constructible_v<Group>);
  Group fresh(key);
  fresh.append(file, std::move(source), held_);
  const GroupKey value = by_value(key);
  const auto [spelled, added] = by_value_.try_emplace(value, groups_.size());
  bool indexed = false;
  try {
    indexed = index_.try_emplace(key, groups_.size()).second;  // a failed insertion changes nothing
    groups_.push_back(std::move(fresh));  // a failed one changes nothing either
  } catch (...) {
    if (indexed) index_.erase(key);
    if (added) by_value_.erase(spelled);
    throw;
  }
}

}  // namespace converter::formats::datev_lodas
