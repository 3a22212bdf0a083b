// Memory that runs out while one file is handled: that file is skipped with
// an OutOfMemory error, and the converter is exactly as it was before. The
// n-th allocation of the test program (on the test's own thread) can be made
// to fail, as when memory runs short at that moment and is free again once
// the failed step has given back what it held; every n is tried in turn, so
// that each allocation of reading, parsing and filing fails once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <deque>

#include "formats/datev_lodas.hpp"
#include "formats/datev_lodas_parse.hpp"
#include "formats/datev_lodas_write.hpp"
#include "test_support.hpp"

namespace {

// Allocations that succeed on this thread before one fails; negative: none fails.
thread_local long g_allocations_left = -1;
// Allocations larger than this fail on this thread; 0: none.
thread_local std::size_t g_largest_allowed = 0;

void* allocate(std::size_t size) {
  if (g_allocations_left == 0) {
    g_allocations_left = -1;
    return nullptr;
  }
  if (g_largest_allowed != 0 && size > g_largest_allowed) return nullptr;
  if (g_allocations_left > 0) --g_allocations_left;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_or_throw(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

// The replaceable global allocation functions, every form, so that all of
// them count and all memory goes to one allocator.
void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace converter::formats::datev_lodas {
namespace {

using testutil::Succeeded;

// Lets `count` allocations succeed and fails the next, within the object's lifetime.
class AllocationLimit {
 public:
  explicit AllocationLimit(long count) { g_allocations_left = count; }
  ~AllocationLimit() { g_allocations_left = -1; }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// Fails every allocation larger than `size` bytes, within the object's lifetime.
class LargeAllocationLimit {
 public:
  explicit LargeAllocationLimit(std::size_t size) { g_largest_allowed = size; }
  ~LargeAllocationLimit() { g_largest_allowed = 0; }
  LargeAllocationLimit(const LargeAllocationLimit&) = delete;
  LargeAllocationLimit& operator=(const LargeAllocationLimit&) = delete;
};

// The layout the group holds for `number`: that of its first description.
std::optional<Bytes> first_layout(const Group& group, Bytes number) {
  const HeldDescription* held = group.first_description(number);
  if (held == nullptr) return std::nullopt;
  return description_layout(held->line, group.files()[held->file].fields);
}

// Everything a group table shows: keys in order, files, and the layout held
// for each record number of interest.
std::string snapshot(const GroupTable& groups) {
  std::string out;
  for (const Group& group : groups) {
    out += group.key().display() + ":";
    for (const GroupFile& file : group.files()) {
      out += " file[" + file.path + " " + std::to_string(file.digest) + " " +
             std::to_string(file.records) + "]";
    }
    for (const char* number : {"10", "11", "20"}) {
      const std::optional<Bytes> held = first_layout(group, number);
      out += std::string(" ") + number + "->" + (held ? std::string(*held) : "none");
    }
    out += " firsts " + std::to_string(group.first_description_count());
    for (const GroupFile& file : group.files()) {
      out += group.with_digest(file.digest).empty() ? " content?" : " content";
      out += file.records != 0 && group.with_records_digest(file.records_digest).empty()
                 ? " records?"
                 : " records";
    }
    out += "\n";
  }
  return out;
}

// A file of one description and `records`, parsed from bytes kept for the
// rest of the test program.
ParsedFile file_describing(std::string_view line, std::string_view records) {
  static std::deque<std::string> kept;
  kept.push_back("[Satzbeschreibung]\r\n* note\r\n" + std::string(line) +
                 "\r\n[Bewegungsdaten]\r\n" + std::string(records));
  return parse_lodas(kept.back());
}

TEST(GroupMemoryTest, FilingIsAllOrNothingWhenMemoryRunsOut) {
  const GroupKey k1{"1234567", "00042"};
  const GroupKey k2{"1234567", "00043"};
  const struct {
    const char* title;
    GroupKey key;
  } cases[] = {{"into an existing group", k1}, {"as a new group", k2}};
  for (const auto& c : cases) {
    GroupTable groups;
    groups.append(k1, file_describing("10;first", "10;1\r\n"));
    const std::string before = snapshot(groups);
    long failures = 0;
    for (long allowed = 0;; ++allowed) {
      ParsedFile file = file_describing("11;second", "11;1\r\n");
      try {
        const AllocationLimit limit(allowed);
        groups.append(c.key, file);
      } catch (const std::bad_alloc&) {
        ++failures;
        ASSERT_EQ(snapshot(groups), before) << c.title << ", allocation " << allowed << " failed";
        continue;
      }
      break;
    }
    EXPECT_GT(failures, 0) << c.title;
    EXPECT_EQ(groups.find(c.key)->files().size(), c.key == k1 ? 2u : 1u) << c.title;
    EXPECT_EQ(first_layout(*groups.find(c.key), "11"), Bytes("second")) << c.title;
  }
}

TEST(ParseFileMemoryTest, FileIsSkippedAndConverterUnchangedWhenMemoryRunsOut) {
  testutil::TempDir dir;
  const std::string first =
      "[Allgemein]\r\nBeraterNr=1234567\r\nMandantenNr=00042\r\n"
      "[Satzbeschreibung]\r\n10;u_lod_bwd_buchung_standard;pnr#bwd;\r\n"
      "[Bewegungsdaten]\r\n10;1001;\r\n";
  const std::string second =
      "[Allgemein]\r\nBeraterNr=1234567\r\nMandantenNr=00042\r\n"
      "[Satzbeschreibung]\r\n*Netto\r\n11;u_lod_bwd_buchung_netto;pnr#bwd;\r\n"
      "[Bewegungsdaten]\r\n11;1001;\r\n11;1002;\r\n[Hinweisdaten]\r\nx\r\n";
  testutil::write_file(dir.path() / "a.txt", first);
  testutil::write_file(dir.path() / "b.txt", second);
  const std::vector<std::string> allowed_errors = {
      "Custom { kind: OutOfMemory, error: \"not enough memory to read the file\" }",
      "Custom { kind: OutOfMemory, error: \"not enough memory to read a file of " +
          std::to_string(second.size()) + " bytes\" }",
      "Custom { kind: OutOfMemory, error: \"not enough memory to parse a file of " +
          std::to_string(second.size()) + " bytes\" }",
  };
  const testutil::CandidateAt file(dir.native("b.txt"));
  // Read in walk order, and read ahead on a reader thread (here the test's
  // own) and filed after.
  struct Way {
    const char* title;
    // Reads b.txt with `allowed` allocations.
    std::function<Outcome(DatevLodas&, long allowed)> read;
  };
  const Way ways[] = {
      {"in walk order",
       [&](DatevLodas& converter, long allowed) {
         const AllocationLimit limit(allowed);
         return converter.parse_file(*file);
       }},
      {"read ahead",
       [&, turn = std::size_t{0}](DatevLodas& converter, long allowed) mutable {
         // Each file read ahead comes in a turn of its own.
         Candidate ahead = *file;
         ahead.turn = turn++;
         auto opened = platform::InputFile::open(dir.native("b.txt"));
         if (!opened) return Outcome(FormatError::io(std::move(opened.error())));
         Expected<std::unique_ptr<platform::ReadSource>, IoError> source(
             std::unique_ptr<platform::ReadSource>(
                 std::make_unique<platform::InputFile>(std::move(*opened))));
         const AllocationLimit limit(allowed);
         return converter.file_prepared(converter.prepare(ahead, std::move(source), 0));
       }},
  };
  for (const Way& way : ways) {
    DatevLodas converter;
    if (converter.reader_threads() == 0 && std::string_view(way.title) == "read ahead") {
      continue;  // a computer of one core reads nothing ahead
    }
    ASSERT_TRUE(Succeeded(converter.parse_file(*testutil::CandidateAt(dir.native("a.txt")))));
    const std::string before = snapshot(converter.groups());
    long failures = 0;
    for (long allowed = 0;; ++allowed) {
      Outcome outcome = way.read(converter, allowed);
      if (outcome.ok()) break;
      ++failures;
      ASSERT_EQ(outcome.error().kind(), FormatError::Kind::IoError)
          << way.title << ", allocation " << allowed << ": " << outcome.error().text();
      const std::string diagnostic = outcome.error().cause()->debug();
      EXPECT_NE(std::find(allowed_errors.begin(), allowed_errors.end(), diagnostic),
                allowed_errors.end())
          << way.title << ", allocation " << allowed << ": " << diagnostic;
      ASSERT_EQ(snapshot(converter.groups()), before)
          << way.title << ", allocation " << allowed << " failed";
    }
    EXPECT_GT(failures, 3) << way.title;
    ASSERT_EQ(converter.groups().size(), 1u) << way.title;
    EXPECT_EQ(converter.groups().begin()->files().size(), 2u) << way.title;
    EXPECT_EQ(first_layout(*converter.groups().begin(), "11"),
              Bytes("u_lod_bwd_buchung_netto;pnr#bwd"))
        << way.title;
  }
}

// The system's file system, its files written in turn on the test's own
// thread, where the allocations fail.
class InTurn final : public testutil::SystemFiles {};

TEST(WriteMemoryTest, AMergedFileThatMemoryDoesNotSufficeForIsThatGroupsFailureAlone) {
  // The first group's file has so many descriptions that ordering them needs
  // a large list (a pointer a description: 240 kB in a 32-bit build); the
  // second's is small. Lists of more than 200 kB cannot be had.
  std::string many = "[Allgemein]\r\nBeraterNr=1\r\nMandantenNr=1\r\n[Satzbeschreibung]\r\n";
  for (int i = 0; i < 60000; ++i) many += std::to_string(i) + ";u_lod;x\r\n";
  const std::string small =
      "[Allgemein]\r\nBeraterNr=2\r\nMandantenNr=2\r\n[Hinweisdaten]\r\nx\r\n";
  GroupTable groups;
  groups.append(GroupKey{"1", "1"}, parse_lodas(many, "./viele.txt"));
  groups.append(GroupKey{"2", "2"}, parse_lodas(small, "./klein.txt"));
  testutil::TempDir dir;
  testutil::LogCapture log;
  RunReport report;
  Outcome outcome = kSuccess;
  {
    const LargeAllocationLimit limit(std::size_t{200} * 1000);
    InTurn files;
    outcome = write_merged_files(groups, dir.native(), files, report);
  }
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.error().cause()->debug(),
            "Custom { kind: OutOfMemory, error: \"not enough memory\" }");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "#### Writing files:", "Writing to file Zusammenfassung_1_1.csv",
                "    Error while writing Zusammenfassung_1_1.csv: not enough memory",
                "Writing to file Zusammenfassung_2_2.csv", "    Wrote 1 entries"}));
  EXPECT_EQ(testutil::listing(dir.path()), (std::vector<std::string>{"Zusammenfassung_2_2.csv"}));
  EXPECT_EQ(
      summary_lines(report)[1],
      "Zusammenfassung_1_1.csv was not written (not enough memory); its files are not merged:");
}

TEST(ElsewhereMemoryTest, AFileWhoseBookingsCannotBeComparedIsNeverAdvisedOnItsOwn) {
  // b.txt is refused and holds a booking of a.txt, which is merged; c.txt is
  // refused with a booking of its own. Whichever allocation of the writing
  // and the comparison fails, b.txt never stands under "Not merged; import
  // these on their own".
  testutil::TempDir dir;
  const auto file = [](std::string_view settings, std::string_view booking) {
    return "[Allgemein]\r\nBeraterNr=1234567\r\nMandantenNr=00042\r\n" + std::string(settings) +
           "[Satzbeschreibung]\r\n10;u_lod_bwd_buchung_standard;pnr#bwd;betrag#bwd;\r\n"
           "[Bewegungsdaten]\r\n" +
           std::string(booking) + "\r\n";
  };
  testutil::write_file(dir.path() / "in" / "a.txt", file("", "10;1001;5,00"));
  testutil::write_file(dir.path() / "in" / "b.txt", file("Version_DB=1\r\n", "10;1001;5,00"));
  testutil::write_file(dir.path() / "in" / "c.txt", file("Version_DB=1\r\n", "10;1002;5,00"));
  testutil::LogCapture log;
  long fallbacks = 0;
  for (long allowed = 0;; ++allowed) {
    DatevLodas converter;
    (void)converter.read_files_beneath(dir.native("in"));
    const testutil::TempDir out;
    const platform::PathString folder = out.native();
    Outcome outcome = kSuccess;
    try {
      const AllocationLimit limit(allowed);
      outcome = converter.write_files_to(folder);
    } catch (const std::bad_alloc&) {
      continue;  // the run ends for want of memory, with no summary at all
    }
    std::map<std::string, const RunReport::NotMerged*> entries;
    for (const RunReport::NotMerged& entry : converter.report().not_merged) {
      entries[platform::path_to_utf8_lossy(
          platform::name_of(platform::path_from_utf8(entry.path)))] = &entry;
    }
    ASSERT_EQ(entries.count("b.txt"), 1u) << allowed;
    EXPECT_EQ(entries["b.txt"]->listing, Listing::BookedElsewhere) << allowed;
    const bool compared = entries["b.txt"]->reason.ends_with(
        "; its booking is in "
        "Zusammenfassung_1234567_00042.txt");
    if (!compared) {
      ++fallbacks;
      EXPECT_TRUE(entries["b.txt"]->reason.ends_with(
          "; not enough memory to compare its bookings with the merged files: check them before "
          "you import it"))
          << allowed << ": " << entries["b.txt"]->reason;
    }
    if (outcome.ok() && compared) {
      EXPECT_EQ(entries["c.txt"]->listing, Listing::NotMerged) << allowed;
      break;
    }
  }
  EXPECT_GT(fallbacks, 0);
}

}  // namespace
}  // namespace converter::formats::datev_lodas
