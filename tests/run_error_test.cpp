/*
 * Checks the text that report() builds from a message and its causes. A single cause is indented
 * by four spaces and carries no number, while two or more are numbered from 0, with continuation
 * lines aligned under the text of the first line.
 */
#include "run_error.hpp"

#include <gtest/gtest.h>

namespace converter {
namespace {

TEST(RunErrorTest, ReportShapes) {
  struct Case {
    const char* name;
    RunError error;
    std::string_view expected;
  };
  const Case cases[] = {
      {"no cause", RunError("Beraternummer not found"), "Error: Beraternummer not found\n"},
      {"one cause", RunError("IoError occurred", {"Permission denied (os error 13)"}),
       "Error: IoError occurred\n\nCaused by:\n    Permission denied (os error 13)\n"},
      {"chain of two",
       RunError("IoError occurred", {"outer failure", "Access denied (os error 5)"}),
       "Error: IoError occurred\n\nCaused by:\n    0: outer failure\n    1: Access denied (os "
       "error 5)\n"},
      {"one multi-line cause", RunError("top", {"first line\nsecond line"}),
       "Error: top\n\nCaused by:\n    first line\n    second line\n"},
      {"multi-line causes in a chain", RunError("top", {"a\nb", "c"}),
       "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.report(), c.expected) << c.name;
}

TEST(RunErrorTest, NumbersAreRightAlignedInFiveColumns) {
  std::vector<std::string> causes(11, "x");
  const std::string report = RunError("top", causes).report();
  // Eleven causes get the numbers 0 to 10, so the searched text spans the step from one digit to
  // two: 10 takes one leading space fewer than 9, and the colons stay in one column.
  EXPECT_NE(report.find("\n    9: x\n   10: x\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace converter
