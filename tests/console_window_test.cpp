/*
 * Checks the two decisions made at the end of a run in a console window: whether to wait for
 * Enter, and what the closing line says. Both are tested as plain functions of a filled-in struct,
 * ConsoleFacts for should_wait_for_enter() and RunEnd for closing_line(), so no real console or
 * run is needed. The tables name each case by a title, which a failed check prints. The closing
 * lines are compared whole, so any change of wording has to be made here too.
 */
#include "console_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace converter {
namespace {

using platform::ConsoleFacts;

// Spells out the facts for the message of a failed check, which would otherwise show just two bool
// values.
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
  // Waiting needs four things at once: exactly one process on the console, console input, console
  // output and a parent other than the task scheduler. The first case has them all. Four of the
  // others differ from it in a single fact, so each condition is also tested alone; a count of 0
  // means no console and no waiting.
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

// The first number of a RunEnd is the merged files written, the second the files not merged, the
// third the merged files that could not be written. The name and reason of one such file follow,
// then the text of the failure, the reason log.txt was not written, and the text for another run
// at work.
TEST(ConsoleWindowTest, ClosingLineSaysWhatWasWrittenOrWhatFailedAndWhereToReadOn) {
  const char* name = "Zusammenfassung_1234567_00042.txt";
  struct Case {
    const char* title;
    RunEnd end;
    std::string line;
  };
  // Rules these cases pin down: a count of 1 takes the singular and 0 written reads "no"; a
  // failure replaces the "Done" part and its counts; "and 2 more" is the 3 unwritten files less
  // the one named; without log.txt the line points to the summary above instead. A failure text
  // that already ends in a full stop gets no second one, and the case of another run mentions
  // neither error report nor log.txt.
  const std::vector<Case> cases = {
      {"one merged file",
       {1, 0, 0, "", "", {}, {}, {}},
       "Done: 1 merged file written. Details in log.txt. Press Enter to close this window."},
      {"nothing to merge",
       {0, 0, 0, "", "", {}, {}, {}},
       "Done: no merged files written. Details in log.txt. Press Enter to close this window."},
      {"files not merged",
       {3, 2, 0, "", "", {}, {}, {}},
       "Done: 3 merged files written, 2 files not merged (see the summary in log.txt). Press "
       "Enter to close this window."},
      {"log.txt not written",
       {1, 1, 0, "", "", {}, "Sharing violation.", {}},
       "Done: 1 merged file written, 1 file not merged. log.txt could not be written (Sharing "
       "violation.); the summary is above. Press Enter to close this window."},
      {"log.txt not written, everything merged",
       {2, 0, 0, "", "", {}, "not a regular file", {}},
       "Done: 2 merged files written. log.txt could not be written (not a regular file); the "
       "summary is above. Press Enter to close this window."},
      {"a merged file not written",
       {1, 0, 1, name, "Access denied.", "IoError occurred", {}, {}},
       "Failed: Zusammenfassung_1234567_00042.txt could not be written (Access denied.). The "
       "error report is above, details in log.txt. Press Enter to close this window."},
      {"three merged files not written",
       {0, 4, 3, name, "Disk full.", "IoError occurred", {}, {}},
       "Failed: Zusammenfassung_1234567_00042.txt could not be written (Disk full.), and 2 more. "
       "The error report is above, details in log.txt. Press Enter to close this window."},
      {"merged file and log.txt not written",
       {0, 0, 1, name, "Access denied.", "IoError occurred", "Sharing violation.", {}},
       "Failed: Zusammenfassung_1234567_00042.txt could not be written (Access denied.). The "
       "error report is above. log.txt could not be written (Sharing violation.); the summary "
       "is above. Press Enter to close this window."},
      {"another failure",
       {0, 0, 0, "", "", "Unexpected failure: boom", {}, {}},
       "Failed: Unexpected failure: boom. The error report is above, details in log.txt. Press "
       "Enter to close this window."},
      {"another run working in the folder",
       {0,
        0,
        0,
        "",
        "",
        "Another run is working here; start again later.",
        {},
        "Another run is working here; start again later."},
       "Failed: Another run is working here; start again later. Press Enter to close this "
       "window."},
  };
  for (const Case& c : cases) EXPECT_EQ(closing_line(c.end), c.line) << c.title;
}

TEST(ConsoleWindowTest, ClosingLineOfFilesNotReadAndOfInputsInTheReplacedMergedFiles) {
  // The last two numbers are the files that could not be read and the inputs that were in the last
  // run's merged files too. Unreadable files take over the line: the 3 written and 2 not merged
  // are not mentioned.
  RunEnd unreadable{3, 2, 0, "", "", {}, {}, {}, 2, 0};
  EXPECT_EQ(closing_line(unreadable),
            "2 files could not be read (see the summary in log.txt): close the programs that "
            "hold them and start again. Press Enter to close this window.");
  // The same run end is reused with two fields changed, so the singular and the missing log.txt
  // are checked together: the hint in brackets moves from log.txt to the summary above.
  unreadable.unreadable = 1;
  unreadable.log_error = "Sharing violation.";
  EXPECT_EQ(closing_line(unreadable),
            "1 file could not be read (see the summary above): close the programs that hold them "
            "and start again. log.txt could not be written (Sharing violation.); the summary is "
            "above. Press Enter to close this window.");
  // Here the "Done" part stays and the notice is added behind it, in contrast to unreadable files.
  const RunEnd replaced{2, 0, 0, "", "", {}, {}, {}, 0, 3};
  EXPECT_EQ(closing_line(replaced),
            "Done: 2 merged files written. Details in log.txt. 3 files were in the last run's "
            "merged files too: if those were imported, move these files away and start again. "
            "Press Enter to close this window.");
  // Only the start of the notice follows the count, "1 file was" against "3 files were"; the rest
  // of it is fixed text.
  const RunEnd one_replaced{1, 0, 0, "", "", {}, {}, {}, 0, 1};
  EXPECT_EQ(closing_line(one_replaced),
            "Done: 1 merged file written. Details in log.txt. 1 file was in the last run's "
            "merged files too: if those were imported, move these files away and start again. "
            "Press Enter to close this window.");
}

}  // namespace
}  // namespace converter
