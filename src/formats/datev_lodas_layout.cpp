#include "formats/datev_lodas_layout.hpp"

#include <algorithm>

namespace converter::formats::datev_lodas {

namespace {

// Writes the pieces of a merged file. After a piece that ends mid-line a line
// break is written before whatever comes next: records never run into each
// other, and a header line never starts mid-line.
class MergedWriter {
 public:
  MergedWriter(FileSystem::NewFile& out, std::string_view line_break)
      : out_(out), line_break_(line_break) {}

  Status<IoError> header(Bytes name) {
    if (auto status = end_line(); status.failed()) return status;
    for (const std::string_view part :
         {std::string_view("["), name, std::string_view("]"), line_break_}) {
      if (auto status = out_.write(part); status.failed()) return status;
    }
    return kSuccess;
  }

  // A line the merge writes itself: `text` and the line break.
  Status<IoError> line(std::string_view text) {
    if (auto status = end_line(); status.failed()) return status;
    if (auto status = out_.write(text); status.failed()) return status;
    return out_.write(line_break_);
  }

  // Content of an input as it stands; an empty piece writes nothing.
  Status<IoError> piece(std::string_view bytes) {
    if (bytes.empty()) return kSuccess;
    if (auto status = end_line(); status.failed()) return status;
    mid_line_ = bytes.back() != '\n';
    return out_.write(bytes);
  }

 private:
  Status<IoError> end_line() {
    if (!mid_line_) return kSuccess;
    mid_line_ = false;
    return out_.write(line_break_);
  }

  FileSystem::NewFile& out_;
  std::string_view line_break_;
  bool mid_line_ = false;  // the last piece ended mid-line: a line break comes before the next
};

// The first description section of `file`, as it names it; none when it
// has none.
std::optional<Bytes> descriptions_header(const ParsedFile& file) {
  for (const DatevSection& section : file.sections) {
    if (section.kind == SectionKind::Satzbeschreibung) return section.name;
  }
  return std::nullopt;
}

Status<IoError> write_descriptions(MergedWriter& out, const Group& group) {
  std::vector<Group::Description> ordered;
  ordered.reserve(group.first_description_count());
  group.for_each_first_description(
      [&](const Group::Description& description) { ordered.push_back(description); });
  // By value; numbers beyond 64 bits (their order is the largest) by their
  // digits, a longer one the larger.
  const auto by_number = [](const Group::Description& a, const Group::Description& b) {
    const Satzbeschreibung& x = *a.description;
    const Satzbeschreibung& y = *b.description;
    if (x.order != y.order) return x.order < y.order;
    if (x.is_number != y.is_number) return x.is_number;  // what is no number last
    if (!x.is_number) return false;
    return x.identity.size() != y.identity.size() ? x.identity.size() < y.identity.size()
                                                  : x.identity < y.identity;
  };
  // Exports list their descriptions in order, mostly: no sort then, and no
  // memory for one.
  if (!std::is_sorted(ordered.begin(), ordered.end(), by_number)) {
    std::stable_sort(ordered.begin(), ordered.end(), by_number);
  }
  for (const Group::Description& description : ordered) {
    Lines comments(description.description->comments);
    Bytes comment;
    while (comments.next(comment)) {
      if (auto status = out.line(comment); status.failed()) return status;
    }
    if (auto status = out.line(description.description->line); status.failed()) return status;
  }
  return kSuccess;
}

}  // namespace

Status<IoError> write_merged_content(FileSystem::NewFile& file, const Group& group,
                                     const std::vector<std::string>& mark) {
  const ParsedFile& first = group.files().front();
  MergedWriter out(file, line_break_bytes(group.line_break()));
  if (first.byte_order_mark) {
    if (auto status = file.write(kByteOrderMark); status.failed()) return status;
  }
  bool marked = false;
  for (const DatevSection& section : first.sections) {
    if (section.kind != SectionKind::Allgemein) continue;
    if (auto status = out.header(section.name); status.failed()) return status;
    if (auto status = out.piece(section.content); status.failed()) return status;
    if (std::exchange(marked, true)) continue;
    for (const std::string& line : mark) {
      if (auto status = out.line(line); status.failed()) return status;
    }
  }
  const std::optional<Bytes> descriptions = descriptions_header(first);
  if (descriptions || group.first_description_count() > 0) {
    if (auto status = out.header(descriptions.value_or(kSatzbeschreibung)); status.failed()) {
      return status;
    }
    if (auto status = write_descriptions(out, group); status.failed()) return status;
  }
  for (const ParsedFile& input : group.files()) {
    for (const DatevSection& section : input.sections) {
      if (!is_data(section.kind)) continue;
      if (auto status = out.header(section.name); status.failed()) return status;
      if (auto status = out.piece(section.content); status.failed()) return status;
    }
  }
  return kSuccess;
}

}  // namespace converter::formats::datev_lodas
