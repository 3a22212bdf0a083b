#include "formats/datev_lodas_model.hpp"

#include <functional>

namespace converter::formats::datev_lodas {

std::string EntryHeader::display() const {
  return "Beraternummer: " + beraternummer + "; Mandantennummer: " + mandantennummer;
}

std::size_t EntryHeaderHash::operator()(const EntryHeader& key) const {
  const std::hash<std::string> hash;
  const std::size_t first = hash(key.beraternummer);
  // The golden-ratio constant, cut to the width of size_t on 32-bit builds.
  const auto golden = static_cast<std::size_t>(0x9e3779b97f4a7c15ULL);
  return first ^ (hash(key.mandantennummer) + golden + (first << 6) + (first >> 2));
}

const Satzbeschreibung* ParsedFile::description_of(Bytes identity) const {
  return description_of(identity, hash_bytes(identity));
}

const Satzbeschreibung* ParsedFile::description_of(Bytes identity, std::size_t hash) const {
  const std::size_t at = description_index.find(hash, [&](std::size_t position) {
    return number(descriptions[position].line).identity() == identity;
  });
  return at == FlatIndex::npos ? nullptr : &descriptions[at];
}

bool ParsedFile::first_of_its_number(std::size_t i) const {
  // Each number described once, as in most files: no lookup.
  if (description_index.size() == descriptions.size()) return true;
  return description_of(number(descriptions[i].line).identity()) == &descriptions[i];
}

bool DataRecords::next(const DatevSection*& section, Bytes& line) {
  for (;;) {
    if (started_) {
      while (lines_.next(line)) {
        if (line.front() == file_.comment_marker) continue;
        section = &file_.sections[section_];
        return true;
      }
      ++section_;
    }
    while (section_ < file_.sections.size() &&
           section_role(file_.sections[section_].name) != SectionRole::Data) {
      ++section_;
    }
    if (section_ == file_.sections.size()) return false;
    lines_ = Lines(file_.sections[section_].content);
    started_ = true;
  }
}

}  // namespace converter::formats::datev_lodas
