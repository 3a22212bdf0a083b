#include "formats/datev_lodas_layout.hpp"

#include <algorithm>
#include <utility>

#include "formats/datev_lodas_parse.hpp"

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

Status<IoError> write_descriptions(MergedWriter& out, const Group& group) {
  std::vector<const HeldDescription*> ordered;
  ordered.reserve(group.first_description_count());
  group.for_each_first_description(
      [&](const HeldDescription& description) { ordered.push_back(&description); });
  // By value; numbers beyond 64 bits (their order is the largest) by their
  // digits, a longer one the larger.
  const auto by_number = [](const HeldDescription* a, const HeldDescription* b) {
    const HeldDescription& x = *a;
    const HeldDescription& y = *b;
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
  for (const HeldDescription* description : ordered) {
    Lines comments(description->comments);
    Bytes comment;
    while (comments.next(comment)) {
      if (auto status = out.line(comment); status.failed()) return status;
    }
    if (auto status = out.line(description->line); status.failed()) return status;
  }
  return kSuccess;
}

}  // namespace

Status<IoError> write_merged_content(FileSystem::NewFile& file, const Group& group,
                                     const std::vector<std::string>& mark, ReadBuffer& buffer,
                                     std::optional<std::size_t>& failed_file) {
  MergedWriter out(file, line_break_bytes(group.line_break()));
  const auto read = [&](std::size_t position) -> Expected<Bytes, IoError> {
    const GroupFile& input = group.files()[position];
    auto bytes = read_again(input.source, input.digest, buffer);
    if (!bytes) failed_file = position;
    return bytes;
  };
  auto first = read(0);
  if (!first) return std::move(first.error());
  if (group.files().front().byte_order_mark) {
    if (auto status = file.write(kByteOrderMark); status.failed()) return status;
  }
  bool marked = false;
  Status<IoError> written = kSuccess;
  for_each_section(*first, [&](const DatevSection& section) {
    if (section.kind != SectionKind::Allgemein) return true;
    written = out.header(section.name);
    if (written.ok()) written = out.piece(section.content);
    if (written.failed() || std::exchange(marked, true)) return written.ok();
    for (const std::string& line : mark) {
      written = out.line(line);
      if (written.failed()) return false;
    }
    return true;
  });
  if (written.failed()) return written;
  const std::optional<std::string>& descriptions = group.descriptions_header();
  if (descriptions || group.first_description_count() > 0) {
    if (auto status = out.header(descriptions ? Bytes(*descriptions) : kSatzbeschreibung);
        status.failed()) {
      return status;
    }
    if (auto status = write_descriptions(out, group); status.failed()) return status;
  }
  for (std::size_t position = 0; position < group.files().size(); ++position) {
    // The first file's bytes are still in the buffer.
    // NOLINTNEXTLINE(bugprone-use-after-move): moved at position 0 alone
    auto bytes = position == 0 ? std::move(first) : read(position);
    if (!bytes) return std::move(bytes.error());
    for_each_section(*bytes, [&](const DatevSection& section) {
      if (!is_data(section.kind)) return true;
      written = out.header(section.name);
      if (written.ok()) written = out.piece(section.content);
      return written.ok();
    });
    if (written.failed()) return written;
  }
  return kSuccess;
}

}  // namespace converter::formats::datev_lodas
