/*
 * Implements the keys that groups are formed by and the look-up of record descriptions in a parsed
 * file. The look-ups go through description_index, which maps an identity to a position in
 * descriptions, so the two must be changed together.
 */
#include "formats/datev_lodas_model.hpp"

namespace converter::formats::datev_lodas {

std::string GroupKey::display() const {
  return "Beraternummer: " + beraternummer + "; Mandantennummer: " + mandantennummer;
}

GroupKey by_value(const GroupKey& key) {
  const auto value = [](const std::string& digits) {
    // "00042" becomes "42"; "000" and an empty text both become "0".
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
  };
  return {value(key.beraternummer), value(key.mandantennummer)};
}

std::size_t GroupKeyHash::operator()(const GroupKey& key) const {
  const std::hash<std::string> hash;
  const std::size_t first = hash(key.beraternummer);
  // The golden-ratio constant, cut to the width of size_t on 32-bit builds.
  const auto golden = static_cast<std::size_t>(0x9e3779b97f4a7c15ULL);
  // Shifting the first hash makes the order count: swapped numbers generally hash differently.
  return first ^ (hash(key.mandantennummer) + golden + (first << 6) + (first >> 2));
}

const Satzbeschreibung* ParsedFile::description_of(Bytes identity) const {
  const auto found = description_index.find(identity);
  return found == description_index.end() ? nullptr : &descriptions[found->second];
}

Satzbeschreibung* ParsedFile::find_description(Bytes identity) {
  const auto found = description_index.find(identity);
  return found == description_index.end() ? nullptr : &descriptions[found->second];
}

std::string ParsedFile::number_text(Bytes line) const {
  std::string scratch;
  return std::string(RecordNumber::of_line(line, fields, scratch).text());
}

bool ParsedFile::first_of_its_number(std::size_t i) const {
  // Each number described once, as in most files: no lookup.
  if (description_index.size() == descriptions.size()) return true;
  // Compares addresses, not contents: with identities 10, 20, 10 and the index holding position 0
  // for 10, the third gives false.
  return description_of(descriptions[i].identity) == &descriptions[i];
}

}  // namespace converter::formats::datev_lodas
