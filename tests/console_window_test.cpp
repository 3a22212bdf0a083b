/*
 * Checks the closing block a run leaves in its console window, and whether the window then waits
 * for Enter. Data takes one path: tell_window() condenses a RunReport into a RunEnd,
 * closing_block() turns that into rows, closing_text() joins the rows below a dashed line, and
 * succeeded() judges the same RunEnd. Some tests start from a report, such as the one month()
 * builds, and so cover the whole path; others fill a RunEnd by hand to reach outcomes a report
 * does not carry, such as a second run or exhausted memory. The expected texts are compared
 * literally, so a change of wording or of a column width has to be made here too.
 */
#include "console_window.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "test_support.hpp"

namespace converter {
namespace {

using formats::Listing;
using formats::RunReport;
using platform::ConsoleFacts;

// Spells the facts out for the message of a failed case, in the order in which the table below
// lists them.
std::string shown(const ConsoleFacts& facts) {
  return "{processes " + std::to_string(facts.console_processes) + ", input " +
         (facts.input_is_console ? "console" : "redirected") + ", output " +
         (facts.output_is_console ? "console" : "redirected") + ", parent " +
         (facts.parent_is_task_scheduler ? "task scheduler" : "other") + "}";
}

// What the platform reads for each way of starting the program, and whether
// the run then waits for Enter.
TEST(ConsoleWindowTest, WaitsForEnterWheneverTheConsoleWasMadeForThisRun) {
  struct Case {
    const char* title;
    ConsoleFacts facts;  // console processes, input console, output console, task scheduler
    bool waits;
  };
  // A wait needs four things at once: exactly one process on the console, input and output both on
  // it, and a parent other than the task scheduler. Four of the cases that do not wait miss just
  // one of them, for example {1, true, true, true} only the parent and {1, false, true, false}
  // only the input, so dropping a condition from should_wait_for_enter() fails a case here.
  const std::vector<Case> cases = {
      {"double-click in Explorer, another file manager or a shortcut",
       {1, true, true, false},
       true},
      {"command prompt or batch file (the console is shared)", {2, true, true, false}, false},
      {"console shared by several programs", {3, true, true, false}, false},
      {"task scheduler, a console of its own", {1, true, true, true}, false},
      {"task scheduler, no console", {0, false, false, true}, false},
      {"no console (detached)", {0, false, false, false}, false},
      {"console of its own, input redirected", {1, false, true, false}, false},
      {"console of its own, output redirected", {1, true, false, false}, false},
      {"shared console, streams redirected", {2, false, false, false}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_wait_for_enter(c.facts), c.waits) << c.title << " " << shown(c.facts);
  }
}

// The blocks expected here end with this row. The outcome table leaves it out of its rows, and the
// loop there adds it.
const char* const kEnter = "Drücken Sie die Eingabetaste, um das Fenster zu schließen.";

// Builds a merged file that was written: the nullopt stands where a failed write puts its error.
// Without `periods` it has one period; an empty list makes its row end after the number of
// records.
RunReport::Merged merged(std::string name, std::vector<RunReport::Input> files,
                         std::vector<std::string> periods = {"2027-01-01"}) {
  return {std::move(name), std::move(files), std::nullopt, std::move(periods)};
}

// A month of one office, its third run: two merged files, an imported one
// that blocks an input, a file booked elsewhere, files refused, a note, the
// guide's neighbour that is no LODAS file, and one held by another program.
RunReport month() {
  // Built anew on each call, so a test may change its copy without touching the others.
  RunReport report;
  // The first merged file shows the sum of its inputs' records, 9 + 8 = 17. The flag set on
  // lohn_b.txt gives the row about replaced merged files its count of 1; that input is counted as
  // merged as well.
  report.merged = {
      merged("Zusammenfassung_48213_00101.txt", {{".\\Mandant 00101\\lohn_a.txt", 9, 1, false},
                                                 {".\\Mandant 00101\\lohn_b.txt", 8, 2, true}}),
      merged("Zusammenfassung_48213_00102.csv", {{".\\Mandant 00102\\lohn.csv", 1, 3, false}}, {}),
  };
  // The Listing decides the row an entry is counted in. The two entries without one,
  // lohn_maerz.txt and lohn_mac.csv, are left to the clerk ("Selbst erledigen: 2 Dateien"), and
  // the first of them is the one named there. An imported .sic file and the input it blocks are
  // two entries, hence "2 Dateien".
  report.not_merged = {
      {".\\Zusammenfassung_48213_00103.sic", "imported, blocks .\\Mandant 00103\\lohn.txt",
       std::nullopt, Listing::Imported},
      {".\\Mandant 00103\\lohn.txt", "imported already with .\\Zusammenfassung_48213_00103.sic",
       std::nullopt, Listing::Imported},
      {".\\Mandant 00101\\lohn_kopie.txt", "its bookings are in .\\Mandant 00101\\lohn_a.txt",
       std::nullopt, Listing::BookedElsewhere},
      {".\\Mandant 00101\\lohn_maerz.txt", "Abrechnungszeitraum 2027-03-01 differs"},
      {".\\Mandant 00102\\lohn_mac.csv", "lines end in CR alone: save it with CR LF"},
      {".\\Notizen.txt", "Section Allgemein not found", std::nullopt, Listing::NotInput},
      {".\\Mandant 00104\\lohn.txt", "Sharing violation. (os error 32)", std::nullopt,
       Listing::Unreadable},
  };
  return report;
}

// Ends every row with a line feed, the last one too, as closing_text() does.
std::string lines(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// The number of files the rows count ("...: N Datei(en)"), but for the row
// of the files that are in the merged files too.
std::size_t counted_in_rows(const std::vector<std::string>& rows) {
  // The number has to follow a colon and a space and stand before "Datei" or "Dateien". Records
  // ("17 Sätze") and the row for merged files not shown ("... und 8 weitere") are therefore not
  // counted.
  static const std::regex count(R"(: ([0-9]+) Dateie?n?\b)");
  std::size_t total = 0;
  for (const std::string& row : rows) {
    std::smatch found;
    // These files are among the inputs files_written() counts already. With this row, month()
    // would come to 11 files against the 10 its summary lists.
    if (row.starts_with("Schon in den ersetzten Zusammenfassungen:")) continue;
    if (std::regex_search(row, found, count)) total += std::stoul(found[1].str());
  }
  return total;
}

// The entries the summary lists: the lines below its headings.
std::size_t listed_in_summary(const RunReport& report) {
  std::size_t listed = 0;
  // Entries are told from headings by their indent of four spaces alone, so a change of the indent
  // in summary_lines() has to be followed here.
  for (const std::string& line : formats::summary_lines(report)) {
    if (line.starts_with("    ")) ++listed;
  }
  return listed;
}

// The inputs of the merged files that were written. Those of a failed one count as 0 here, because
// the block has a row of its own for them ("Zusammenfassung nicht geschrieben: N Dateien"), which
// counted_in_rows() adds; otherwise they would be counted twice.
std::size_t files_written(const RunReport& report) {
  std::size_t files = 0;
  for (const RunReport::Merged& m : report.merged) files += m.failure ? 0 : m.files.size();
  return files;
}

TEST(ConsoleWindowTest, ClosingBlockTellsWhatToImportAndWhatNeedsTheClerk) {
  RunEnd end;
  tell_window(month(), end);
  // The one unreadable input is enough to make the run a failure, although both merged files were
  // written.
  EXPECT_FALSE(succeeded(end));
  EXPECT_EQ(closing_text(end),
            "-------------------------------------------------------------------------------\n"
            "Fehlgeschlagen: Den Zusammenfassungen fehlen Dateien, die nicht gelesen werden\n"
            "  konnten.\n"
            "Zum Import bereit:\n"
            "  Zusammenfassung_48213_00101.txt   17 Sätze   Zeitraum 2027-01-01\n"
            "  Zusammenfassung_48213_00102.csv   1 Satz\n"
            "Schon importiert (.sic): 2 Dateien, nicht noch einmal importieren\n"
            "Buchungen schon anderswo: 1 Datei, prüfen, nicht doppelt importieren\n"
            "Selbst erledigen: 2 Dateien, zuerst .\\Mandant 00101\\lohn_maerz.txt\n"
            "Keine LODAS-Dateien: 1 Datei, unverändert gelassen\n"
            "Nicht lesbar: 1 Datei; schließen Sie die Programme, die sie geöffnet haben, und\n"
            "  starten Sie neu.\n"
            "Schon in den ersetzten Zusammenfassungen: 1 Datei; waren diese importiert,\n"
            "  räumen Sie die Dateien weg und starten Sie neu.\n"
            "Drücken Sie die Eingabetaste, um das Fenster zu schließen.\n");
}

// Ties the printed guide to the program: when the wording of the block changes, this fails until
// the example in the guide is changed to match.
TEST(ConsoleWindowTest, TheGuideShowsTheBlockOfItsExampleAsTheRunShowsIt) {
  // The summary of the guide's example (LIESMICH.txt, section 5).
  RunReport report;
  report.merged = {merged(
      "Zusammenfassung_1234567_00042.txt",
      {{".\\Mandant 00042\\lohn_2026_01.txt", 17}, {".\\Mandant 00042\\zulagen_2026_01.txt", 17}},
      {"2026-01-01"})};
  report.not_merged = {
      {".\\Zusammenfassung_1234567_00043.sic",
       "imported, blocks .\\Mandant 00043\\lohn_2026_01.txt", std::nullopt, Listing::Imported},
      {".\\Mandant 00043\\lohn_2026_01.txt",
       "imported already with .\\Zusammenfassung_1234567_00043.sic", std::nullopt,
       Listing::Imported},
      {".\\Mandant 00042\\lohn_2026_02.txt", "Abrechnungszeitraum 2026-02-01 differs"},
      {".\\Notizen.txt", "", std::nullopt, Listing::NotInput},
  };
  RunEnd end;
  tell_window(report, end);
  // The guide is searched as the bytes read from it, so each line feed of the block becomes CR LF;
  // the example is found only if the guide's lines end that way.
  std::string block;
  for (const char c : closing_text(end))
    block += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_NE(testutil::read_file(CONVERTER_GUIDE).find(block), std::string::npos) << block;
}

// No input may drop out of the block or be counted twice: the inputs of the written merged files
// plus the numbers in the rows must equal the entries of the summary. For month() that is 3 + (2 +
// 1 + 2 + 1 + 1) = 10.
TEST(ConsoleWindowTest, TheCountsAddUpToTheEntriesOfTheSummary) {
  RunReport every = month();
  // A merged file whose write failed: its three inputs move from files_written() to a row of the
  // block, so both sides of the sum grow by 3, to 13.
  every.merged.push_back({"Zusammenfassung_48213_00105.txt",
                          {{"./a.txt", 1}, {"./b.txt", 2}, {"./c.txt", 3}},
                          IoError::custom(IoErrorKind::PermissionDenied, "Access denied.")});
  RunReport nothing_merged;
  nothing_merged.not_merged = {{"./x.txt", "Beraternummer not found"},
                               {"./n.txt", "no [Allgemein]", std::nullopt, Listing::NotInput}};
  RunReport only_merged;
  only_merged.merged = {merged("Zusammenfassung_1_2.txt", {{"./a.txt", 1}, {"./b.txt", 1}})};
  RunReport many;
  // Twelve merged files are more than the block shows by name. The sum still holds, 12 + 1 = 13,
  // because files_written() counts from the report and not from the rows.
  for (int i = 0; i < 12; ++i) {
    many.merged.push_back(merged("Zusammenfassung_1_" + std::to_string(i) + ".txt",
                                 {{"./" + std::to_string(i) + ".txt", 1}}));
  }
  many.not_merged = {
      {"./b.txt", "its bookings are in ./a.txt", std::nullopt, Listing::BookedElsewhere}};
  const struct {
    const char* title;
    RunReport report;
  } cases[] = {{"a month", month()},
               {"every heading, a merged file not written", every},
               {"nothing merged", nothing_merged},
               {"everything merged", only_merged},
               {"more merged files than rows", many}};
  for (const auto& c : cases) {
    RunEnd end;
    tell_window(c.report, end);
    const std::vector<std::string> rows = closing_block(end);
    EXPECT_EQ(files_written(c.report) + counted_in_rows(rows), listed_in_summary(c.report))
        << c.title << "\n"
        << lines(rows);
  }
}

TEST(ConsoleWindowTest, TheFileToCheckFirstIsTheOneMostOfItsGroupDifferFrom) {
  RunReport report = month();
  RunEnd end;
  tell_window(report, end);
  EXPECT_EQ(end.check_first, ".\\Mandant 00101\\lohn_maerz.txt");  // the first one listed
  // Two of the three files read with its numbers refused for differing from
  // its first file: that one is likely the odd one.
  report.merged[1].read = 3;
  // 2 of 3 is more than half, so the first input of this merged file is named in place of the
  // first entry left to the clerk. The 1 of 3 below is not, and the choice falls back to that
  // entry.
  report.merged[1].refused_for_first = 2;
  RunEnd most_refused;
  tell_window(report, most_refused);
  EXPECT_EQ(most_refused.check_first, ".\\Mandant 00102\\lohn.csv");
  report.merged[1].refused_for_first = 1;  // one of three: not most
  RunEnd one_refused;
  tell_window(report, one_refused);
  EXPECT_EQ(one_refused.check_first, ".\\Mandant 00101\\lohn_maerz.txt");
}

TEST(ConsoleWindowTest, OutcomeFirstThenTheEnterKey) {
  const std::string name = "Zusammenfassung_1234567_00042.txt";
  // Makes a RunEnd of a run that got as far as its summary, then lets `change` adjust it. Cases
  // that ended earlier set `summarized` back to false, and their block then has no "Zum Import
  // bereit" row.
  const auto with = [](auto change) {
    RunEnd end;
    end.summarized = true;
    change(end);
    return end;
  };
  // Where a held lock may mean no more than that some program has log.txt open, the message has to
  // name both causes. The test asks the platform the same question and expects the matching
  // wording.
  const std::string another_run =
      platform::lock_held_may_be_any_open()
          ? "Fehlgeschlagen: Ein anderer Lauf des Programms arbeitet in diesem Ordner, oder\n"
            "  ein anderes Programm hält log.txt offen; dieser Lauf hat nichts getan.\n"
            "  Starten Sie neu, wenn der andere fertig oder log.txt geschlossen ist.\n"
          : "Fehlgeschlagen: Ein anderer Lauf des Programms arbeitet in diesem Ordner;\n"
            "  dieser Lauf hat nichts getan. Starten Sie neu, wenn der andere fertig ist.\n";
  struct Case {
    const char* title;
    RunEnd end;
    std::string rows;
  };
  const Case cases[] = {
      {"nothing to merge", with([](RunEnd&) {}),
       "Fertig.\nZum Import bereit: keine Zusammenfassungsdatei.\n"},
      {"one merged file of two periods", with([](RunEnd& e) {
         // One record takes the singular "Satz", and the periods are joined with a comma exactly
         // as given, even "x", which is no date.
         e.written = {{"Zusammenfassung_1_2.txt", 1, {"01.01.2027", "x"}}};
       }),
       "Fertig.\nZum Import bereit:\n  Zusammenfassung_1_2.txt   1 Satz   Zeitraum 01.01.2027, "
       "x\n"},
      {"a merged file not written", with([&](RunEnd& e) {
         // `not_written` counts merged files and `not_written_files` the inputs that were to go
         // into them: one merged file failed here, and the row reports its 2 inputs.
         e.not_written = 1;
         e.not_written_files = 2;
         e.first_not_written = name;
         e.first_not_written_error = "Zugriff verweigert";
       }),
       "Fehlgeschlagen: Zusammenfassung_1234567_00042.txt konnte nicht geschrieben\n"
       "  werden (Zugriff verweigert).\n"
       "Zum Import bereit: keine Zusammenfassungsdatei.\n"
       "Zusammenfassung nicht geschrieben: 2 Dateien; Ursache beheben, neu starten\n"},
      {"three merged files not written", with([&](RunEnd& e) {
         // The first failed file is named and the rest are counted: 3 - 1 = 2 "weitere".
         e.not_written = 3;
         e.not_written_files = 3;
         e.first_not_written = name;
         e.first_not_written_error = "Disk full.";
       }),
       "Fehlgeschlagen: Zusammenfassung_1234567_00042.txt konnte nicht geschrieben\n"
       "  werden (Disk full.), und 2 weitere.\n"
       "Zum Import bereit: keine Zusammenfassungsdatei.\n"
       "Zusammenfassung nicht geschrieben: 3 Dateien; Ursache beheben, neu starten\n"},
      {"log.txt not written, and no lock", with([](RunEnd& e) {
         // Neither a missing log.txt nor a missing lock makes the run a failure: the outcome stays
         // "Fertig." and each adds a row further down.
         e.written = {{"Zusammenfassung_1_2.txt", 2, {}}};
         e.log_error = "Freigabeverletzung.";
         e.unlocked = true;
       }),
       "Fertig.\nZum Import bereit:\n  Zusammenfassung_1_2.txt   2 Sätze\n"
       "log.txt nicht geschrieben (Freigabeverletzung.); die Zusammenfassung steht oben\n"
       "  im Fenster.\n"
       "Ohne Sperre des Ordners gelaufen: Starten Sie hier nie zwei Läufe zugleich.\n"},
      {"another run at work: nothing else to say", with([](RunEnd& e) {
         e.stop = RunEnd::Stop::AnotherRun;
         e.summarized = false;
       }),
       another_run},
      {"memory ran out", with([](RunEnd& e) { e.stop = RunEnd::Stop::OutOfMemory; }),
       "Fehlgeschlagen: Der Arbeitsspeicher reichte nicht, um den Lauf zu beenden.\n"
       "  Schließen Sie andere Programme und starten Sie neu.\n"
       "Zum Import bereit: keine Zusammenfassungsdatei.\n"},
      {"an unexpected failure before the summary", with([](RunEnd& e) {
         e.stop = RunEnd::Stop::Unexpected;
         e.detail = "boom";
         e.summarized = false;
       }),
       "Fehlgeschlagen: Ein unerwarteter Fehler beendete den Lauf (boom).\n"},
      {"any other failure", with([](RunEnd& e) {
         e.stop = RunEnd::Stop::Other;
         e.detail = "cannot start the log flusher thread";
         e.summarized = false;
       }),
       "Fehlgeschlagen: Der Lauf brach ab (cannot start the log flusher thread).\n"},
      {"a name with a line break and one too long for its row", with([](RunEnd& e) {
         // The line break must not split the row: it is shown with a backslash, which is the 21st
         // and last column kept of the start, after the 20 of ".\Mandant 00044\Lohn". The 34
         // columns before the name and the 45 of the name make a row of 79.
         e.not_merged = 1;
         e.check_first = ".\\Mandant 00044\\Lohn\nMärz\\" + std::string(60, 'x') + ".txt";
       }),
       "Fertig.\nZum Import bereit: keine Zusammenfassungsdatei.\n"
       // 45 columns for the name: 21 of its start, "...", 21 of its end.
       "Selbst erledigen: 1 Datei, zuerst .\\Mandant 00044\\Lohn\\...xxxxxxxxxxxxxxxxx.txt\n"},
  };
  for (const Case& c : cases) {
    // closing_block() gives the rows without the dashed line that closing_text() puts above them.
    EXPECT_EQ(lines(closing_block(c.end)), c.rows + kEnter + "\n") << c.title;
  }
  // Made without memory to spare: the same text.
  EXPECT_EQ(kOutOfMemoryText, closing_text(with([](RunEnd& e) {
              e.stop = RunEnd::Stop::OutOfMemory;
              e.summarized = false;
            })));
}

TEST(ConsoleWindowTest, EveryRowFitsAConsoleOf80By25) {
  // Everything at once: more merged files than rows, long names and texts.
  RunEnd end;
  end.summarized = true;
  for (int i = 0; i < 12; ++i) {
    end.written.push_back(
        {"Zusammenfassung_" + std::string(30, '1') + "_" + std::to_string(i) + ".txt",
         123456,
         {"2027-01-01", "2027-02-01", "2027-03-01", "2027-04-01"}});
  }
  end.not_written = 2;
  end.not_written_files = 12345;
  end.first_not_written = "Zusammenfassung_" + std::string(50, '7') + "_00042.txt";
  end.first_not_written_error = std::string(200, 'e');
  end.imported = end.booked_elsewhere = end.not_merged = end.not_input = end.unreadable = 98765;
  end.check_first = std::string(300, 'p');
  end.also_replaced = 4321;
  end.log_error = std::string(300, 'l');
  end.unlocked = true;
  const std::vector<std::string> rows = closing_block(end);
  EXPECT_LE(rows.size(), kBlockRows) << lines(rows);
  for (const std::string& row : rows) {
    std::size_t columns = 0;
    // Counts characters, not bytes: a UTF-8 continuation byte (binary 10xxxxxx) adds no column.
    // "Sätze" is 6 bytes and 5 columns.
    for (const char c : row) columns += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    EXPECT_LE(columns, kBlockColumns) << row;
  }
  EXPECT_EQ(rows.back(), kEnter);
  // Room for the rows below, and the merged files not shown said so.
  EXPECT_NE(std::find(rows.begin(), rows.end(), "  ... und 8 weitere (siehe log.txt)"), rows.end())
      << lines(rows);

  // Nothing else to say: eight merged files shown, then how many more.
  RunEnd twelve;
  twelve.summarized = true;
  twelve.written = std::vector<RunEnd::Ready>(end.written.begin(), end.written.end());
  const std::vector<std::string> shown_rows = closing_block(twelve);
  // The outcome, the heading, 8 merged files, the row for the other 4 and the Enter row: 1 + 1 + 8
  // + 1 + 1 = 12. That puts the first merged file at index 2 and the row for the rest at index 10.
  ASSERT_EQ(shown_rows.size(), 12u) << lines(shown_rows);
  EXPECT_EQ(shown_rows[10], "  ... und 4 weitere (siehe log.txt)");
  // The name in 40 columns, the periods in what is left of the row.
  EXPECT_EQ(shown_rows[2],
            "  Zusammenfassung_111...111111111111_0.txt   123456 Sätze   Zeitraum 2027-01...");
}

TEST(ConsoleWindowTest, ASuccessIsEveryMergedFileWrittenAndEveryInputRead) {
  struct Case {
    const char* title;
    RunEnd end;
    bool succeeded;
  };
  RunEnd clean;
  RunEnd clerk;
  // Files left to the clerk, files imported earlier, a missing log.txt and a missing lock do not
  // count against success. An unread input, an unwritten merged file or a run stopped early does,
  // each on its own, as the three cases after it show.
  clerk.not_merged = 3;
  clerk.imported = 2;
  clerk.log_error = "Access denied.";
  clerk.unlocked = true;
  RunEnd unread;
  unread.unreadable = 1;
  RunEnd unwritten;
  unwritten.not_written = 1;
  RunEnd stopped;
  stopped.stop = RunEnd::Stop::AnotherRun;
  const Case cases[] = {{"nothing wrong", clean, true},
                        {"files for the clerk, no log.txt, no lock", clerk, true},
                        {"a file not read", unread, false},
                        {"a merged file not written", unwritten, false},
                        {"another run at work", stopped, false}};
  for (const Case& c : cases) EXPECT_EQ(succeeded(c.end), c.succeeded) << c.title;
}

}  // namespace
}  // namespace converter
