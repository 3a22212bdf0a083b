#include "formats/datev_lodas_parse.hpp"

#include <cstring>
#include <unordered_set>

#include "digest.hpp"
#include "formats/datev_lodas_booking.hpp"
#include "formats/datev_lodas_mark.hpp"
#include "formats/datev_lodas_patterns.hpp"

namespace converter::formats::datev_lodas {

namespace {

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  hash = (hash ^ value) * 0xff51afd7ed558ccdULL;
  return hash ^ (hash >> 32);
}

// A value that is not one stretch of the file, kept with it.
Bytes keep(std::vector<std::unique_ptr<std::string>>& built, Bytes value) {
  built.push_back(std::make_unique<std::string>(value));
  return *built.back();
}

void read_sections(ParsedFile& file) {
  for_each_section(file.bytes, [&](const DatevSection& section) {
    file.sections.push_back(section);
    return true;
  });
}

bool holds_mark(const ParsedFile& file) {
  for (const DatevSection& section : file.sections) {
    if (section.kind != SectionKind::Allgemein) continue;
    bool found = false;
    for_each_line(section.content, [&](Bytes line) {
      found = is_merged_mark(line, file.comment_marker);
      return !found;
    });
    if (found) return true;
  }
  return false;
}

// Indexes the first description of each number of `file`, notes the first
// number it describes twice with different layouts and the first
// description line without a number.
void index_descriptions(ParsedFile& file) {
  file.description_index.reserve(file.descriptions.size());
  // Without a separator the payroll system can use, no line is split into
  // fields as it would split it: the file is refused for that.
  const bool split = file.settings.field_separator().has_value();
  for (std::size_t i = 0; i < file.descriptions.size(); ++i) {
    const Satzbeschreibung& description = file.descriptions[i];
    if (split && !description.is_number && !file.description_without_number) {
      file.description_without_number = file.offset_of(description.line);
    }
    const auto [first, new_number] = file.description_index.try_emplace(description.identity, i);
    const Bytes first_line = file.descriptions[first->second].line;
    if (!new_number && !file.described_twice &&
        description_layout(first_line, file.fields) !=
            description_layout(description.line, file.fields)) {
      file.described_twice = first->second;
    }
    if (split && !file.open_text && !texts_end(description.line, file.fields)) {
      file.open_text = file.offset_of(description.line);
    }
  }
}

// The periods of a file's bookings, each once, in the order of their first
// booking.
class PeriodList {
 public:
  explicit PeriodList(std::vector<Bytes>& periods) : periods_(periods) {}

  void add(Bytes period) {
    // Most bookings have the period of the one before.
    if (!periods_.empty() && periods_.back() == period) return;
    if (seen_.insert(period).second) periods_.push_back(period);
  }

 private:
  std::vector<Bytes>& periods_;
  std::unordered_set<Bytes> seen_;
};

// The identity of the kind of a section for the digest of records: sections
// of one name (same_section) share it.
std::uint64_t section_identity(const DatevSection& section) {
  if (section.kind != SectionKind::Other) return static_cast<std::uint64_t>(section.kind) + 1;
  return section_name_hash(section.name);
}

// The value of field `index` of `line`; none when the line has fewer.
std::optional<Field> field_at(Bytes line, std::size_t index, const FieldRules& rules) {
  std::optional<Field> found;
  for_each_field(line, rules, [&](std::size_t i, const Field& field) {
    if (i == index) found = field;
    return i < index;
  });
  return found;
}

// Reads the records of a file's data sections, one section after another,
// and notes what they say: see ParsedFile.
class RecordReader {
 public:
  explicit RecordReader(ParsedFile& file)
      : file_(file),
        split_(file.settings.field_separator().has_value()),  // see index_descriptions
        periods_(file.periods),
        bookings_(file) {}

  void read_section(DatevSection& section) {
    const std::uint64_t identity = section_identity(section);
    // Texts in Stringbegrenzer are looked at only in a section that has one.
    const bool quoted = file_.fields.delimiter.has_value() &&
                        section.content.find(*file_.fields.delimiter) != Bytes::npos;
    for_each_record(section.content, file_.comment_marker, [&](Bytes line) {
      ++section.records;
      read_record(section.kind, line, quoted);
      digest_ = mix(digest_, identity ^ line_hash(line));
    });
    file_.records += section.records;
  }

  // The digest of the records read, once all are.
  std::uint64_t records_digest() const { return mix(digest_, file_.records); }

 private:
  void read_record(SectionKind kind, Bytes line, bool quoted) {
    if (quoted && split_ && !file_.open_text && !texts_end(line, file_.fields)) {
      file_.open_text = file_.offset_of(line);
    }
    Satzbeschreibung* description = description_of_record(kind, line);
    if (description != nullptr) description->used = true;
    switch (kind) {
      case SectionKind::Stammdaten: file_.master_data = true; break;
      case SectionKind::Entfernen: file_.removals = true; break;
      case SectionKind::Bewegungsdaten: read_booking(line, description, quoted); break;
      default: break;
    }
  }

  // The description of the number of the record `line` of a section of
  // `kind`; noted as the file's first undescribed record where it needs one
  // and has none.
  Satzbeschreibung* description_of_record(SectionKind kind, Bytes line) {
    const Field field = read_field(line, 0, file_.fields);
    const RecordNumber number(field.value(scratch_));
    Satzbeschreibung* description =
        number.is_number() ? file_.find_description(number.identity()) : nullptr;
    if (description == nullptr && is_described(kind) && !file_.undescribed) {
      const Bytes text = field.tail.empty() ? number.text() : keep(file_.built, number.text());
      file_.undescribed = ParsedFile::Undescribed{text, file_.offset_of(line)};
    }
    return description;
  }

  void read_booking(Bytes line, const Satzbeschreibung* description, bool quoted) {
    ++file_.bookings;
    file_.booking_identities.push_back(bookings_.identity(line, description, quoted));
    if (description == nullptr || !description->period_field) return;
    const std::optional<Field> period = field_at(line, *description->period_field, file_.fields);
    if (!period) return;
    const Bytes value = period->value(scratch_);
    if (!value.empty()) periods_.add(period->tail.empty() ? value : keep(file_.built, value));
  }

  ParsedFile& file_;
  const bool split_;
  PeriodList periods_;
  BookingReader bookings_;
  std::string scratch_;
  std::uint64_t digest_ = 0;
};

// Counts the records of every data section of `file` and notes, in one
// pass, what its records say: see ParsedFile.
void read_records(ParsedFile& file) {
  RecordReader reader(file);
  bool seen_records = false;
  for (DatevSection& section : file.sections) {
    if (!is_data(section.kind)) {
      if (seen_records && !file.settings_after_records) file.settings_after_records = section.kind;
      continue;
    }
    reader.read_section(section);
    seen_records = seen_records || section.records != 0;
  }
  file.records_digest = reader.records_digest();
}

}  // namespace

void parse_descriptions(Bytes content, char comment_marker, const FieldRules& rules,
                        std::vector<Satzbeschreibung>& out,
                        std::vector<std::unique_ptr<std::string>>& built) {
  constexpr std::size_t kNone = Bytes::npos;
  std::size_t comments_from = kNone;  // where the comments before the next line start
  std::string scratch;
  for_each_line(content, [&](Bytes line) {
    const auto at = static_cast<std::size_t>(line.data() - content.data());
    if (line.front() == comment_marker) {
      if (comments_from == kNone) comments_from = at;
      return;
    }
    const Bytes comments =
        comments_from == kNone ? Bytes() : content.substr(comments_from, at - comments_from);
    const Field field = read_field(line, 0, rules);
    Bytes value = field.value(scratch);
    if (!field.tail.empty()) value = keep(built, value);
    const RecordNumber number(value);
    Satzbeschreibung description{comments, line, number.identity(), number.order()};
    description.is_number = number.is_number();
    for_each_field(line, rules, [&](std::size_t index, const Field& f) {
      if (index >= 2 && names_abrechnungszeitraum(f.value(scratch))) {
        description.period_field = static_cast<std::uint32_t>(index - 1);
        return false;
      }
      return true;
    });
    out.push_back(description);
    comments_from = kNone;
  });
}

ParsedFile parse_head(std::string_view bytes, std::string path) {
  ParsedFile file;
  file.bytes = bytes;
  file.path = std::move(path);
  file.digest = xxh64(bytes);
  file.utf16 = starts_as_utf16(bytes);
  if (file.utf16) return file;
  file.byte_order_mark = bytes.starts_with(kByteOrderMark);
  const TextKind kind = text_kind_of(bytes);
  file.encoding = kind.encoding;
  file.line_breaks = kind.line_breaks;
  read_sections(file);

  std::vector<Bytes> settings;
  for (const DatevSection& section : file.sections) {
    if (section.kind == SectionKind::Allgemein) settings.push_back(section.content);
  }
  file.has_allgemein = !settings.empty();
  file.allgemein_at_lone_cr = !file.has_allgemein && file.line_breaks.lone_cr &&
                              has_header_when_cr_ends_lines(bytes, kAllgemein);
  file.settings = Settings::read(settings);
  file.fields = file.settings.field_rules();
  file.comment_marker = file.settings.comment_marker();
  file.merged_mark = holds_mark(file);
  return file;
}

void parse_body(ParsedFile& file) {
  if (file.utf16) return;
  std::size_t description_lines = 0;
  for (const DatevSection& section : file.sections) {
    if (section.kind == SectionKind::Satzbeschreibung) {
      description_lines += count_byte(section.content, '\n') + 1;
    }
  }
  // Room for every line of the description sections at once: the list is
  // made at its size, not grown.
  file.descriptions.reserve(description_lines);
  for (const DatevSection& section : file.sections) {
    if (section.kind == SectionKind::Satzbeschreibung) {
      parse_descriptions(section.content, file.comment_marker, file.fields, file.descriptions,
                         file.built);
    }
  }
  index_descriptions(file);
  // Room for each line of the bookings' sections at once: a large file's
  // identities are not held twice over while their list grows.
  std::size_t booking_lines = 0;
  for (const DatevSection& section : file.sections) {
    if (section.kind == SectionKind::Bewegungsdaten) {
      booking_lines += count_byte(section.content, '\n') + 1;
    }
  }
  file.booking_identities.reserve(booking_lines);
  read_records(file);
}

ParsedFile parse_lodas(std::string_view bytes, std::string path) {
  ParsedFile file = parse_head(bytes, std::move(path));
  parse_body(file);
  return file;
}

}  // namespace converter::formats::datev_lodas
