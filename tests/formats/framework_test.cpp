/*
 * Checks the parts shared by the formats: the texts of FormatError, the walk that finds
 * candidates, and read_files, which passes candidates to a converter, logs them and records in a
 * RunReport what was not merged. A ScriptedConverter stands in for a real format and decides by
 * file name, so each outcome can be had from an empty file. Most read_files tests run with 0 and
 * with 3 reader threads and demand the same result, since threads may change the timing but not
 * the order of lines. Altered folder systems supply errors and swapped entries that a plain
 * temporary folder would not give.
 */
#include "formats/framework.hpp"
#include "formats/run_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "shipped_guide.hpp"
#include "test_support.hpp"

namespace converter::formats {
namespace {

namespace fs = std::filesystem;
using K = FormatError::Kind;

// Error number 2 means "file not found" on POSIX systems and on Windows alike, so one number
// serves both.
FormatError not_found_io_error() { return FormatError::io(platform::os_error(2)); }

TEST(FormatErrorTest, DisplayDebugAndCauseOfEveryVariant) {
  struct Case {
    FormatError error;
    std::string display;
    std::string debug;
  };
  // Taken from the platform layer instead of being written out, because the system's wording
  // varies.
  const std::string io_debug = platform::os_error(2).debug();
  // The display form inserts the text as it is, the debug form quotes and escapes it: a tab in
  // "x\ty" stays a tab in the first and becomes a backslash and a t in the second, which the raw
  // string literals spell out. The text given to invalid_header appears in the debug form alone.
  const Case cases[] = {
      {FormatError::invalid_header("anything"),
       "Header is invalid; it must be of the format Beraternummer;Mandantennummer;"
       "Abrechnungszeitraum (Example: 123;048274;11/2023)",
       R"(InvalidHeader("anything"))"},
      {FormatError::invalid_line("abc"), "Line is not valid: abc", R"(InvalidLine("abc"))"},
      {FormatError::invalid_line(""), "Line is not valid: ", R"(InvalidLine(""))"},
      {FormatError::invalid_filename("x\ty"), "File name is not valid: x\ty",
       R"(InvalidFilename("x\ty"))"},
      {FormatError::plain(K::EmptyFile), "File is empty", "EmptyFile"},
      {not_found_io_error(), "IoError occurred", "IoError(" + io_debug + ")"},
      {FormatError::section_not_found("Bewegungsdaten"), "Section Bewegungsdaten not found",
       R"(SectionNotFound("Bewegungsdaten"))"},
      {FormatError::section_not_found("a\"b"), "Section a\"b not found",
       R"(SectionNotFound("a\"b"))"},
      {FormatError::plain(K::BeraternummerNotFound), "Beraternummer not found",
       "BeraternummerNotFound"},
      {FormatError::plain(K::MandantennummerNotFound), "Mandantennummer not found",
       "MandantennummerNotFound"},
      {FormatError::plain(K::BewegungsdatenNotFound), "Bewegungsdaten not found",
       "BewegungsdatenNotFound"},
      {FormatError::plain(K::AbrechnungszeitraumNotFound), "Abrechnungszeitraum not found",
       "AbrechnungszeitraumNotFound"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display) << c.debug;
    EXPECT_EQ(c.error.debug(), c.debug);
    // An IoError is the one kind here with a cause; for the others `cause` is a null pointer, so a
    // caller has to check it before reading a message.
    EXPECT_EQ(c.error.cause() != nullptr, c.error.kind() == K::IoError) << c.debug;
  }
  EXPECT_EQ(not_found_io_error().cause()->message(), platform::os_error(2).message());
}

TEST(FormatErrorTest, SkipMessagePerVariant) {
  const std::string prefix = "    Error while reading file, skipping it: ";
  struct Case {
    FormatError error;
    std::string expected;
  };
  // The section error does not use the common prefix and brings its own wording. The three kinds
  // with a text quote it, and the IoError shows the debug form of its cause instead of the bare
  // "IoError occurred".
  const Case cases[] = {
      {FormatError::invalid_header("h"), prefix + "Header is invalid \"h\""},
      {FormatError::invalid_line("l"), prefix + "Line is invalid \"l\""},
      {FormatError::invalid_filename("f"), prefix + "Filename is invalid \"f\""},
      {FormatError::plain(K::EmptyFile), prefix + "File is empty"},
      {not_found_io_error(), prefix + platform::os_error(2).debug()},
      {FormatError::section_not_found("Bewegungsdaten"),
       "    Section Bewegungsdaten not found: SectionNotFound(\"Bewegungsdaten\")"},
      {FormatError::plain(K::BeraternummerNotFound), prefix + "Beraternummer not found"},
      {FormatError::plain(K::MandantennummerNotFound), prefix + "Mandantennummer not found"},
      {FormatError::plain(K::BewegungsdatenNotFound), prefix + "Bewegungsdaten not found"},
      {FormatError::plain(K::AbrechnungszeitraumNotFound),
       prefix + "Abrechnungszeitraum not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(skip_message(c.error), c.expected) << c.error.debug();
}

// A converter that fails or succeeds per file name, to see read_files'
// reports for every outcome.
class ScriptedConverter : public Internal {
 public:
  // The way taken without reader threads: reading, judging and counting happen in one call. With
  // threads the same work is split between `prepare` and `file_prepared`, and both ways must leave
  // the same names in `parsed`.
  Outcome parse_file(const Candidate& file) override {
    const std::string name = fs::path(file.path).filename().string();
    parsed.push_back(name);
    // Off by default, so that a verdict depends on the name alone. When it is on, a file that
    // cannot be opened fails here before its name is looked at.
    if (reads) {
      // As a format reads its files.
      if (auto read = testutil::read_input(file); !read) {
        return FormatError::io(std::move(read.error()));
      }
    }
    Outcome outcome = judge(name);
    // Failed files are listed in `parsed` but not counted, and this count is what the group
    // statistics are computed from.
    if (!outcome.failed()) ++good;
    return outcome;
  }

  // With `readers`, the same on reader threads, files whose names come
  // first taking longest, so that the readers finish out of walk order.
  std::size_t reader_threads() override { return readers; }
  // Carries a reader's result to `file_prepared`, with the name beside the verdict because that
  // step is not given the candidate again.
  struct Judged final : Prepared {
    std::string name;
    Outcome outcome = kSuccess;
  };
  // Can run on several threads at once, so it changes no member of the converter and puts
  // everything into the new object. Adding to `parsed` or `good` here would be a data race and
  // would also record the order of finishing instead of the walk order.
  std::unique_ptr<Prepared> prepare(const Candidate& file,
                                    Expected<std::unique_ptr<platform::ReadSource>, IoError> source,
                                    std::size_t reader) override {
    // The number of the reader must stay below the number of threads asked for, so a format can
    // use it as an index into storage kept per thread.
    EXPECT_LT(reader, readers);
    auto judged = std::make_unique<Judged>();
    judged->name = fs::path(file.path).filename().string();
    // The comparison is by character code: "a.txt" waits 30 ms and "z.txt" does not, so a later
    // file is normally finished first. Names in capitals sort before "m" as well and wait too.
    std::this_thread::sleep_for(std::chrono::milliseconds(judged->name < "m" ? 30 : 0));
    if (reads) {
      platform::StringTarget target;
      // The source may already carry the error of a failed opening, so it has to be checked before
      // it is dereferenced.
      if (!source) {
        judged->outcome = FormatError::io(std::move(source.error()));
        return judged;
      }
      // The first star takes the pointer out of the Expected, the second the source it owns.
      if (auto read = platform::read_file_into(**source, target); !read) {
        judged->outcome = FormatError::io(std::move(read.error()));
        return judged;
      }
    }
    judged->outcome = judge(judged->name);
    return judged;
  }
  Outcome file_prepared(std::unique_ptr<Prepared> prepared) override {
    // The cast holds because `prepare` returns nothing but Judged objects.
    const auto& judged = static_cast<const Judged&>(*prepared);
    // Names are added when a prepared file is handed in, not when it was read, so this list shows
    // whether the walk order was restored.
    parsed.push_back(judged.name);
    if (!judged.outcome.failed()) ++good;
    return judged.outcome;
  }

  static Outcome judge(const std::string& name) {
    // rfind with position 0 can match only at the start, so it tests for a prefix without
    // searching the rest of the name.
    if (name.rfind("bad-", 0) == 0) return FormatError::plain(K::BeraternummerNotFound);
    if (name.rfind("section-", 0) == 0) return FormatError::section_not_found("Bewegungsdaten");
    return kSuccess;
  }
  // Files read first fail with an I/O error rather than a format error, and its text "held" is
  // what the report must later give as the reason.
  static Outcome judge_first(const std::string& name) {
    if (name.rfind("bad-", 0) == 0) {
      return FormatError::io(IoError::custom(IoErrorKind::PermissionDenied, "held"));
    }
    return kSuccess;
  }
  Outcome read_first(const Candidate& file) override {
    const std::string name = fs::path(file.path).filename().string();
    // The added word tells the two passes apart in one list, so a test can see that the first pass
    // was over before any input was parsed. `good` is left alone, as these files are not inputs.
    parsed.push_back("first " + name);
    return judge_first(name);
  }
  // The same in two steps, those whose names come first taking longest.
  std::unique_ptr<Prepared> prepare_first(
      const Candidate& file, Expected<std::unique_ptr<platform::ReadSource>, IoError> /*source*/,
      std::size_t reader) override {
    EXPECT_LT(reader, readers);
    auto judged = std::make_unique<Judged>();
    judged->name = fs::path(file.path).filename().string();
    std::this_thread::sleep_for(std::chrono::milliseconds(judged->name < "m" ? 30 : 0));
    judged->outcome = judge_first(judged->name);
    return judged;
  }
  // The counterpart of `read_first` for reader threads; as with the inputs, the name is recorded
  // here and not on the thread.
  Outcome first_prepared(std::unique_ptr<Prepared> prepared) override {
    const auto& judged = static_cast<const Judged&>(*prepared);
    parsed.push_back("first " + judged.name);
    return judged.outcome;
  }
  // The totals follow from the number of good files: one gives 3 + 1 = 4 entries, two give 6 + 1 =
  // 7, and none gives no groups at all.
  std::vector<GroupSummary> group_summaries() const override {
    if (good == 0) return {};
    return {{"Beraternummer: 1; Mandantennummer: 2", 3 * good},
            {"Beraternummer: 9; Mandantennummer: 9", 1}};
  }
  // ".txt" files are inputs; "log.txt" in the root is the run's own; "old-"
  // in the root an earlier output; names ending in ".skip" never read.
  NameVerdict judge_name(std::string_view name, bool in_root) const override {
    using Kind = NameVerdict::Kind;
    // The rules for the root come before those for endings, as "log.txt" and "old-output.txt" also
    // end in .txt and would otherwise be inputs. In a subfolder both are plain inputs.
    if (in_root && name == "log.txt") return {Kind::LeftOut};
    if (in_root && name.rfind("old-", 0) == 0) return {Kind::EarlierOutput, "earlier output"};
    if (name.ends_with(".skip")) return {Kind::NeverRead, "never read by its name"};
    // Only the very end of the name counts: "a.first" is read first, while "z.first.txt" falls
    // through to the next rule and is an input.
    if (name.ends_with(".first")) return {Kind::ReadFirst};
    if (name.ends_with(".txt") || name.ends_with(".csv")) return {Kind::Input};
    return {Kind::Ignored};
  }
  CandidateWalk walk_dir(const platform::PathString& root) const override {
    if (folders == nullptr) return Internal::walk_dir(root);
    // The walk keeps a reference to this converter through the lambda and uses the folder system
    // it points to, so both have to outlive the walk.
    return CandidateWalk(
        root, [this](std::string_view name, bool in_root) { return judge_name(name, in_root); },
        *folders);
  }

  bool reads = false;               // each file is read before its name decides
  std::size_t readers = 0;          // reader threads
  FolderSystem* folders = nullptr;  // where the walk lists; the system's when null
  // Holds the names in the order in which the converter was given them, with failed files
  // included.
  std::vector<std::string> parsed;
  std::size_t good = 0;
};

TEST(ReadFilesTest, LogsEachFileEachProblemAndTheStatistics) {
  const std::string stats_1 = "    Group Beraternummer: 1; Mandantennummer: 2: found a total of ";
  const std::string stats_9 =
      "    Group Beraternummer: 9; Mandantennummer: 9: found a total of 1 entries";
  // `log` is the complete list of messages, so a line too many fails the test just like one that
  // is absent.
  struct Case {
    std::vector<std::string> files;  // made in the folder; the parser sees them in this order
    std::vector<std::string> log;
    std::vector<RunReport::NotMerged> not_merged = {};  // paths below the folder
  };
  // In the last case two of six files are read, sub/log.txt and sub/old-x.txt, which makes 2 * 3 +
  // 1 = 7 entries. The root's log.txt and the readme leave no trace at all, while the earlier
  // output and the .skip file go into the report without a log line. In the second case the log
  // names bad-1.txt without its folder, but the report gives the whole path.
  const Case cases[] = {
      {{"good.csv"},
       {"#### Reading files:", "Reading file good.csv",
        "Reading files finished; read a total of 1 files", "#### Statistics:",
        "Found a total of 4 entries", "Found a total of 2 groups", stats_1 + "3 entries", stats_9}},
      {{"section-2.txt", "sub/bad-1.txt"},
       {"#### Reading files:", "Reading file section-2.txt",
        "    Section Bewegungsdaten not found: SectionNotFound(\"Bewegungsdaten\")",
        "Reading file bad-1.txt",
        "    Error while reading file, skipping it: Beraternummer not found",
        "Reading files finished; read a total of 2 files",
        "#### Statistics:", "Found a total of 0 entries", "Found a total of 0 groups"},
       {{"section-2.txt", "Section Bewegungsdaten not found"},
        {"sub/bad-1.txt", "Beraternummer not found"}}},
      {{"old-output.txt", "log.txt", "sub/log.txt", "sub/old-x.txt", "x.skip", "readme"},
       {"#### Reading files:", "Reading file log.txt", "Reading file old-x.txt",
        "Reading files finished; read a total of 2 files", "#### Statistics:",
        "Found a total of 7 entries", "Found a total of 2 groups", stats_1 + "6 entries", stats_9},
       {{"old-output.txt", "earlier output"}, {"x.skip", "never read by its name"}}},
  };
  // Read in walk order, and read ahead on threads: the same lines.
  for (const std::size_t readers : {0U, 3U}) {
    for (const Case& c : cases) {
      testutil::TempDir dir;
      for (const auto& name : c.files) testutil::write_file(dir.path() / name, "");
      testutil::LogCapture log;
      // Made anew for every run, since `parsed` and `good` would otherwise add up over the cases.
      ScriptedConverter converter;
      converter.readers = readers;
      RunReport report;
      (void)read_files(converter, report, dir.native());  // succeeds by contract; the log shows it
      const std::string title =
          testing::PrintToString(c.files) + ", " + std::to_string(readers) + " readers";
      EXPECT_EQ(log.messages(), c.log) << title;
      std::vector<std::string> not_merged;
      for (const RunReport::NotMerged& entry : report.not_merged) {
        // Each entry is turned into one line of text, so a mismatch in path, reason or output
        // shows up readably in the failure message.
        not_merged.push_back(entry.path + ": " + entry.reason +
                             (entry.output ? " (output " + *entry.output + ")" : ""));
      }
      std::vector<std::string> expected;
      for (const RunReport::NotMerged& entry : c.not_merged) {
        platform::PathString path = dir.native();
        std::size_t from = 0;
        // Splits the expected path at "/" and joins the parts with the platform's own separator.
        // For "sub/bad-1.txt" the first round takes "sub" (0 to 3), the second "bad-1.txt" (4 to
        // 13), and then 14 is past the size 13 and the loop ends.
        while (from <= entry.path.size()) {
          // Without another slash, find returns npos; the minimum turns that into the end of the
          // string, so the last part is taken whole.
          const std::size_t slash = std::min(entry.path.find('/', from), entry.path.size());
          path = platform::path_join(
              path, platform::path_from_utf8(entry.path.substr(from, slash - from)));
          from = slash + 1;
        }
        // An earlier output is recognised in the root alone, so its path below the folder is also
        // the bare name expected as the output.
        expected.push_back(
            platform::path_to_utf8_lossy(path) + ": " + entry.reason +
            (entry.reason == "earlier output" ? " (output " + entry.path + ")" : ""));
      }
      EXPECT_EQ(not_merged, expected) << title;
    }
  }
}

TEST(ReadFilesTest, FilesToReadFirstAreReadBeforeEveryInputWithoutALogLine) {
  testutil::TempDir dir;
  for (const char* name :
       {"a.txt", "a.first", "m.first", "sub/bad-z.first", "sub/b.txt", "z.first.txt"}) {
    testutil::write_file(dir.path() / name, "");
  }
  // In walk order with reader threads too, whichever finishes first.
  for (const std::size_t readers : {std::size_t{0}, std::size_t{3}}) {
    testutil::LogCapture log;
    ScriptedConverter converter;
    converter.readers = readers;
    RunReport report;
    (void)read_files(converter, report, dir.native());
    // With threads, "a.first" waits while "m.first" does not, and still comes first. The file that
    // fails, bad-z.first, holds up neither the rest of the first pass nor the inputs.
    EXPECT_EQ(converter.parsed,
              (std::vector<std::string>{"first a.first", "first m.first", "first bad-z.first",
                                        "a.txt", "b.txt", "z.first.txt"}))
        << readers;
    // Index 1 follows the header line, so a message for any file of the first pass would push this
    // one down.
    EXPECT_EQ(log.messages()[1], "Reading file a.txt") << readers;
    // A failed file of the first pass is not logged, so the report is where it can be seen.
    ASSERT_EQ(report.not_merged.size(), 1u) << readers;
    EXPECT_EQ(report.not_merged[0].path,
              platform::path_to_utf8_lossy(
                  platform::path_join(dir.native("sub"), platform::path_from_utf8("bad-z.first"))));
    EXPECT_EQ(report.not_merged[0].reason, "held");
    EXPECT_EQ(report.not_merged[0].listing, Listing::Unreadable);
  }
}

TEST(ReadFilesTest, TheGuideShippedBesideTheProgramIsNeitherReadNorListed) {
  const std::string title(kGuideTitle);
  struct Case {
    const char* path;
    std::string content;
    bool guide;
  };
  // The guide is recognised by two things together: the name liesmich.txt in any capitals and in
  // any folder, and a first line that is exactly the title, with or without a byte order mark or a
  // line break. If one of them fails, the file is an ordinary input. The cases stand in walk
  // order, because the expected list is built from them.
  const Case cases[] = {
      {"LIESMICH.txt", "\xEF\xBB\xBF" + title + "\r\n=====\r\n", true},  // as it ships
      {"Olvex/liesmich.txt", title + "\n", true},  // unpacked into a folder, saved otherwise
      {"a/LIESMICH.txt", title, true},             // the title alone
      {"b/LIESMICH.txt", "Notizen zum M\xC3\xA4rz\r\n", false},  // a note of that name
      {"c/LIESMICH.txt", title + " 2\r\n", false},               // another first line
      {"d/LIESMICH.txt", "\r\n" + title + "\r\n", false},
      {"e/LIESMICH.txt", "", false},
      {"titel.txt", title + "\r\n", false},  // the title under another name
  };
  testutil::TempDir dir;
  for (const Case& c : cases) testutil::write_file(dir.path() / c.path, c.content);
  for (const std::size_t readers : {0U, 3U}) {
    testutil::LogCapture log;
    ScriptedConverter converter;
    converter.readers = readers;
    RunReport report;
    (void)read_files(converter, report, dir.native());
    std::vector<std::string> read;
    for (const Case& c : cases) {
      // The files that are no guide are expected by bare name, which is what the converter
      // records; four of the five are called LIESMICH.txt, so it is their number that tells.
      if (!c.guide) read.push_back(fs::path(c.path).filename().string());
    }
    EXPECT_EQ(converter.parsed, read) << readers << " readers";
    // The guide is left out silently: it is neither an input nor something the user should be told
    // was not merged.
    EXPECT_TRUE(report.not_merged.empty()) << readers << " readers";
    // One header line and one line for each file read come before the closing line, hence the
    // index. None of the names makes the converter fail, so no error line shifts it.
    EXPECT_EQ(log.messages()[read.size() + 1],
              "Reading files finished; read a total of " + std::to_string(read.size()) + " files")
        << readers << " readers";
  }
}

#ifndef _WIN32
// The name of `kind`, for messages.
std::string kind_text(CandidateKind kind) {
  // The switch has no default, so a compiler can warn when a new kind is not handled. The "?"
  // after it is reached only by a value that is none of the listed kinds.
  switch (kind) {
    case CandidateKind::File: return "File";
    case CandidateKind::Link: return "Link";
    case CandidateKind::NotRegular: return "NotRegular";
    case CandidateKind::UnreadableFolder: return "UnreadableFolder";
    case CandidateKind::NeverRead: return "NeverRead";
    case CandidateKind::EarlierOutput: return "EarlierOutput";
    case CandidateKind::UnreadableEntry: return "UnreadableEntry";
    case CandidateKind::ReadFirst: return "ReadFirst";
  }
  return "?";
}

TEST(CandidateWalkTest, TellsFilesLinksOtherEntriesAndUnreadableFoldersApart) {
  testutil::TempDir dir;
  for (const char* name : {"a.txt", "readme", "gesperrt/innen.txt", "unbekannt", "z.txt"}) {
    testutil::write_file(dir.path() / name, "");
  }
  // The target is given relative to the folder of the link, so it resolves to the a.txt beside it.
  // The walk still reports a link and does not follow it.
  fs::create_symlink("a.txt", dir.path() / "b.txt");
  fs::create_symlink("readme", dir.path() / "readme-link");  // a link whatever its name
  // A FIFO has a name like an input but is no regular file; opening one for reading can block
  // until something writes to it, so the walk has to tell it apart beforehand.
  ASSERT_EQ(::mkfifo((dir.path() / "c.txt").c_str(), 0600), 0);
  // An entry whose type the system cannot say may be a folder of inputs:
  // whatever its name, it is a candidate.
  testutil::AlteredFolders folders(
      {{dir.path() / "gesperrt", testutil::AlteredFolders::Step::Open, EACCES},
       {dir.path() / "unbekannt", testutil::AlteredFolders::Step::Type, EIO}});
  const ScriptedConverter judge;
  CandidateWalk walk(
      dir.native(),
      [&](std::string_view name, bool in_root) { return judge.judge_name(name, in_root); },
      folders);
  std::vector<std::string> found;
  Candidate candidate;
  // The same Candidate is filled again by each call, so what is needed of it is copied into text
  // before the next one.
  while (walk.next(candidate)) {
    found.push_back(kind_text(candidate.kind) + " " + candidate.name +
                    (candidate.error ? ": " + candidate.error->message() : ""));
  }
  // The plain file "readme" is absent because its name is ignored, whereas the link to it is
  // listed. The blocked folder stands as one entry in its sorted place, and innen.txt inside it
  // never appears.
  EXPECT_EQ(
      found,
      (std::vector<std::string>{
          "File a.txt", "Link b.txt", "NotRegular c.txt",
          "UnreadableFolder gesperrt: " + platform::os_error(EACCES).message(), "Link readme-link",
          "UnreadableEntry unbekannt: " + platform::os_error(EIO).message(), "File z.txt"}));
}
#endif

TEST(ReadFilesTest, UnreadableFolderOrEntryIsWarnedInWalkOrder) {
  using Step = testutil::AlteredFolders::Step;
  struct Case {
    const char* name;  // of the entry that cannot be read
    Step step;
    std::string warn;  // the start of its Warn line
    std::string reason;
  };
  const std::string io = platform::os_error(EIO).message();
  // The two steps fail at different points: List when the content of a folder is read, Type when
  // the system is asked what an entry is. By its name alone unbekannt.dat would be ignored; it is
  // reported because it might be a folder with inputs in it.
  const Case cases[] = {
      {"gesperrt", Step::List, "    Error while reading folder ",
       "folder could not be read (" + io + ")"},
      {"unbekannt.dat", Step::Type, "    Error while reading entry ",
       "entry could not be read (" + io + ")"},
  };
  for (const std::size_t readers : {0U, 3U}) {
    for (const Case& c : cases) {
      testutil::TempDir dir;
      for (const std::string name : {"a.txt", "gesperrt/innen.txt", "unbekannt.dat", "z.txt"}) {
        testutil::write_file(dir.path() / name, "");
      }
      // The error is tied to one path, so the other entries of the same folder are listed
      // normally.
      testutil::AlteredFolders folders({{dir.path() / c.name, c.step, EIO}});
      testutil::LogCapture log;
      ScriptedConverter converter;
      converter.folders = &folders;
      converter.readers = readers;
      RunReport report;
      (void)read_files(converter, report, dir.native());  // succeeds by contract; the log shows it
      const std::string path = platform::path_to_utf8_lossy(dir.native(c.name));
      // The folder's file is read unless the folder is what cannot be read.
      const std::vector<std::string> inside =
          c.step == Step::List ? std::vector<std::string>{}
                               : std::vector<std::string>{"Reading file innen.txt"};
      // The warning has to stand between the files before and after the entry. With the folder
      // blocked it follows a.txt directly; with the entry blocked, innen.txt comes in between.
      std::vector<std::string> expected = {"#### Reading files:", "Reading file a.txt"};
      expected.insert(expected.end(), inside.begin(), inside.end());
      expected.push_back(c.warn);
      expected.back().append(path).append(", skipping it: ").append(io);
      // With the folder blocked, 2 files are read and 3 * 2 + 1 = 7 entries reported; with the
      // entry blocked, 3 files and 10 entries. The first group has all but one of them.
      const std::size_t read = 2 + inside.size();
      const std::size_t entries = 3 * read + 1;
      const std::string total = std::to_string(entries);
      expected.insert(
          expected.end(),
          {"Reading file z.txt",
           "Reading files finished; read a total of " + std::to_string(read) + " files",
           "#### Statistics:", "Found a total of " + total + " entries",
           "Found a total of 2 groups",
           "    Group Beraternummer: 1; Mandantennummer: 2: found a total of " +
               std::to_string(entries - 1) + " entries",
           "    Group Beraternummer: 9; Mandantennummer: 9: found a total of 1 entries"});
      EXPECT_EQ(log.messages(), expected) << c.name << ", " << readers << " readers";
      ASSERT_EQ(report.not_merged.size(), 1u) << c.name;
      // The report gives the full path and a reason that distinguishes folder from entry, while
      // the cause is the same system message as in the log.
      EXPECT_EQ(report.not_merged[0].path, path);
      EXPECT_EQ(report.not_merged[0].reason, c.reason);
    }
  }
}

#ifndef _WIN32
// Where the folder swapped for a link stands, and what it is swapped for.
std::filesystem::path g_swapped;
// The hook that swaps the folders captures nothing and reads both paths from here, so a test has
// to set them before the first file is opened.
std::filesystem::path g_swapped_for;

TEST(CandidateWalkTest, FolderSwappedForALinkAfterItWasListedIsNeverReadThrough) {
  // Between the listing of lohn.txt and its reading, the folder Mandant
  // above it is moved away and a link to a folder outside takes its name.
  testutil::TempDir dir;
  // Both folders hold the same path 2026/lohn.txt with different content, so the text that is read
  // tells which of the two was reached.
  testutil::write_file(dir.path() / "in" / "Mandant" / "2026" / "lohn.txt", "inside");
  testutil::write_file(dir.path() / "draussen" / "2026" / "lohn.txt", "outside");
  g_swapped = dir.path() / "in" / "Mandant";
  g_swapped_for = dir.path() / "draussen";
  testutil::AlteredFolders folders({});
  // Runs just before a file is opened, when the walk has already listed it. From then on the path
  // through "Mandant" leads to the folder outside, and the real folder is called "Mandant.alt".
  folders.before_open = [](const fs::path&) {
    fs::rename(g_swapped, fs::path(g_swapped).concat(".alt"));
    fs::create_directory_symlink(g_swapped_for, g_swapped);
  };
  const ScriptedConverter judge;
  CandidateWalk walk(
      dir.native("in"),
      [&](std::string_view name, bool in_root) { return judge.judge_name(name, in_root); },
      folders);
  Candidate candidate;
  ASSERT_TRUE(walk.next(candidate));
  // Reading must go through the folder that was listed and not look the path up again from the
  // top, which would now end in "outside".
  const auto read = testutil::read_input(candidate);
  ASSERT_TRUE(testutil::Succeeded(read));
  EXPECT_EQ(*read, "inside");
  // Confirms that the swap really took place; without it, reading "inside" would prove nothing.
  EXPECT_TRUE(fs::is_symlink(g_swapped));
}

TEST(ReadFilesTest, WhatIsNoRegularFileWhenOpenedIsSkippedUnread) {
  // Listed as regular files, then swapped: a link to a file outside, and a
  // FIFO that no program writes to (reading it would wait for ever).
  testutil::TempDir dir;
  testutil::write_file(dir.path() / "draussen" / "geheim.txt", "");
  testutil::write_file(dir.path() / "lohn" / "echt.txt", "");
  fs::create_symlink("../draussen/geheim.txt", dir.path() / "lohn" / "link.txt");
  ASSERT_EQ(::mkfifo((dir.path() / "lohn" / "fifo.txt").c_str(), 0600), 0);
  // The walk is told that the link and the FIFO are regular files, so its own sorting by kind
  // cannot keep them out and the check made on opening has to.
  testutil::AlteredFolders folders({}, /*listed_as_files=*/true);
  for (const std::size_t readers : {0U, 3U}) {
    testutil::LogCapture log;
    ScriptedConverter converter;
    converter.readers = readers;
    // Files must really be opened here. Judged by name alone, all three would count as good and
    // nothing would be refused.
    converter.reads = true;
    converter.folders = &folders;
    RunReport report;
    (void)read_files(converter, report, dir.native("lohn"));  // succeeds by contract
    const std::string refused =
        "    Error while reading file, skipping it: Custom { kind: InvalidInput, error: \"not a "
        "regular file\" }";
    // Refused files still count among the 3 files read, but only echt.txt is good, which gives 3 +
    // 1 = 4 entries. That the run ends at all shows that the FIFO was not waited for.
    EXPECT_EQ(
        log.messages(),
        (std::vector<std::string>{
            "#### Reading files:", "Reading file echt.txt", "Reading file fifo.txt", refused,
            "Reading file link.txt", refused, "Reading files finished; read a total of 3 files",
            "#### Statistics:", "Found a total of 4 entries", "Found a total of 2 groups",
            "    Group Beraternummer: 1; Mandantennummer: 2: found a total of 3 entries",
            "    Group Beraternummer: 9; Mandantennummer: 9: found a total of 1 entries"}));
  }
}
#endif

}  // namespace
}  // namespace converter::formats
