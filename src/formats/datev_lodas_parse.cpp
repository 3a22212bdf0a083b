#include "formats/datev_lodas_parse.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "flat_index.hpp"
#include "formats/datev_lodas_patterns.hpp"

namespace converter::formats::datev_lodas {

std::size_t count_line_feeds(std::string_view bytes) {
  // Counted in blocks, one byte-wide counter per lane, which compilers turn
  // into vector compares and adds: about ten times as fast as std::count,
  // whose word-wide total they vectorise poorly.
  constexpr std::size_t kLanes = 32;
  constexpr std::size_t kBlock = 255 * kLanes;  // a lane holds at most 255 before it is emptied
  std::size_t total = 0;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left >= kLanes) {
    const std::size_t chunk = std::min(left, kBlock) / kLanes * kLanes;
    std::array<unsigned char, kLanes> lanes{};
    for (std::size_t at = 0; at < chunk; at += kLanes) {
      for (std::size_t i = 0; i < kLanes; ++i) {
        lanes[i] = static_cast<unsigned char>(lanes[i] + (p[at + i] == '\n' ? 1 : 0));
      }
    }
    for (const unsigned char lane : lanes) total += lane;
    p += chunk;
    left -= chunk;
  }
  for (std::size_t i = 0; i < left; ++i) total += p[i] == '\n' ? 1 : 0;
  return total;
}

void parse_descriptions(Bytes content, char comment_marker, LargeVector<Satzbeschreibung>& out) {
  constexpr std::size_t kNone = Bytes::npos;
  std::size_t comments_from = kNone;  // where the comments before the next line start
  for_each_line(content, [&](Bytes line) {
    const auto at = static_cast<std::size_t>(line.data() - content.data());
    if (line.front() == comment_marker) {
      if (comments_from == kNone) comments_from = at;
      return;
    }
    const Bytes comments =
        comments_from == kNone ? Bytes() : content.substr(comments_from, at - comments_from);
    out.push_back({comments, line});
    comments_from = kNone;
  });
}

namespace {

// The sections of `file.bytes` as their header lines divide them, with their
// tags. The headers are found first, so that a file of millions of sections
// needs its list of sections once, not also the spare room of a list grown
// step by step; where each starts is noted in `Offset`, half a word where
// offsets fit in it.
template <typename Offset>
void read_sections_noting(ParsedFile& file) {
  const std::string_view bytes = file.bytes;
  // Where each header line starts: the file scanned once, however many lines
  // look like headers but are none.
  LargeVector<Offset> starts;
  for (SectionHeaderPattern::Scan scan(bytes); const auto match = scan.next();) {
    starts.push_back(static_cast<Offset>(match->start));
  }
  file.sections.reserve(starts.size());
  file.section_tags.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const PatternMatch header = SectionHeaderPattern::match_at(bytes, starts[i]);
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
    file.sections.push_back({header.group, bytes.substr(header.end, end - header.end)});
    file.section_tags.push_back(section_tag(header.group));  // while the name is at hand
  }
}

void read_sections(ParsedFile& file) {
  if (file.bytes.size() <= std::numeric_limits<std::uint32_t>::max()) {
    read_sections_noting<std::uint32_t>(file);
  } else {
    read_sections_noting<std::size_t>(file);
  }
}

// Indexes the first description of each number of `file` and notes the
// first number it describes twice with different layouts. Each lookup asks
// for its slot of the index a few descriptions ahead: a file of a million
// descriptions would wait for memory at each otherwise.
void index_descriptions(ParsedFile& file) {
  struct Number {
    Bytes identity;
    std::size_t hash;
  };
  constexpr std::size_t kAhead = 8;
  std::array<Number, kAhead> ahead{};  // the numbers of the next descriptions, by position % kAhead
  const auto look_ahead = [&](std::size_t i) {
    if (i >= file.descriptions.size()) return;
    const Bytes identity = file.number(file.descriptions[i].line).identity();
    ahead[i % kAhead] = {identity, hash_bytes(identity)};
    file.description_index.prefetch(ahead[i % kAhead].hash);
  };
  file.description_index.reserve(file.descriptions.size());
  for (std::size_t i = 0; i < kAhead; ++i) look_ahead(i);
  for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
    const Number number = ahead[i % kAhead];
    look_ahead(i + kAhead);
    const Bytes line = file.descriptions[i].line;
    const Satzbeschreibung* first = file.description_of(number.identity, number.hash);
    if (first == nullptr) {
      file.description_index.add(number.hash, i);
    } else if (!file.described_twice && description_layout(first->line, file.separator) !=
                                            description_layout(line, file.separator)) {
      file.described_twice = file.number(first->line).text();
    }
  }
}

// Counts the data records of `file` (see DataRecords) and notes the first
// one of a described section whose number the file does not describe, in
// one pass. Records in a row mostly share the few numbers of a file, so each
// number field, as its bytes stand, is looked up once and then found in a
// small cache.
void read_records(ParsedFile& file) {
  constexpr std::size_t kCached = 64;
  std::array<Bytes, kCached> described{};  // number fields known to be described
  const std::array<std::uint32_t, 2> described_tags = {section_tag(kStammdaten),
                                                       section_tag(kBewegungsdaten)};
  const auto check = [&](Bytes line) {
    // By hand: a library call per record costs more than the few bytes of a
    // number it would look through.
    std::size_t end = 0;
    while (end < line.size() && line[end] != file.separator) ++end;
    const Bytes field = line.substr(0, end);
    const std::size_t slot =
        field.empty() ? 0
                      : (131 * field.size() +
                         std::size_t{31} * static_cast<unsigned char>(field.front()) +
                         static_cast<unsigned char>(field.back())) %
                            kCached;
    Bytes& cached = described[slot];
    if (cached.data() != nullptr && cached.size() == field.size()) {
      std::size_t same = 0;
      while (same < field.size() && cached[same] == field[same]) ++same;
      if (same == field.size()) return;
    }
    const RecordNumber number(field);
    if (file.description_of(number.identity()) != nullptr) {
      cached = field;
    } else {
      file.undescribed = number.text();
    }
  };
  for (std::size_t i = 0; i < file.sections.size(); ++i) {
    const std::uint32_t tag = file.section_tags[i];
    if (tag == 0) continue;  // no data section
    const DatevSection& section = file.sections[i];
    const bool checked = (tag == described_tags[0] || tag == described_tags[1]) &&
                         is_described_section(section.name);
    Lines lines(section.content);
    Bytes line;
    while (lines.next(line)) {
      if (line.front() == file.comment_marker) continue;
      ++file.records;
      if (checked && !file.undescribed) check(line);
    }
  }
}

}  // namespace

ParsedFile parse_lodas(std::string_view bytes, std::string path) {
  ParsedFile file;
  file.bytes = bytes;
  file.path = std::move(path);
  file.byte_order_mark = bytes.starts_with(kByteOrderMark);
  read_sections(file);

  std::vector<Bytes> settings;
  std::size_t description_lines = 0;
  const std::uint32_t bookings_tag = section_tag(kBewegungsdaten);
  for (std::size_t i = 0; i < file.sections.size(); ++i) {
    const DatevSection& section = file.sections[i];
    switch (file.role(i)) {
      case SectionRole::Allgemein: settings.push_back(section.content); break;
      case SectionRole::Satzbeschreibung:
        description_lines += count_line_feeds(section.content) + 1;
        break;
      case SectionRole::Data:
        if (file.section_tags[i] == bookings_tag && same_section(section.name, kBewegungsdaten)) {
          file.entries += count_line_feeds(section.content);
        }
        break;
    }
  }
  file.settings = Settings::read(settings);
  file.separator = file.settings.field_separator().value_or(kDefaultFieldSeparator);
  file.comment_marker = file.settings.comment_marker();

  // Room for every line of the description sections at once: a file of a
  // million descriptions must not need twice their room while its list grows.
  file.descriptions.reserve(description_lines);
  for (std::size_t i = 0; i < file.sections.size(); ++i) {
    if (file.role(i) == SectionRole::Satzbeschreibung) {
      parse_descriptions(file.sections[i].content, file.comment_marker, file.descriptions);
    }
  }
  index_descriptions(file);
  read_records(file);
  return file;
}

}  // namespace converter::formats::datev_lodas
