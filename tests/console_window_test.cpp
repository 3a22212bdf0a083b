#include "console_window.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace converter {
namespace {

using platform::ConsoleFacts;

TEST(ConsoleTest, WaitsForEnterOnlyInAConsoleTheShellMadeForThisRunAlone) {
  struct Case {
    const char* title;
    ConsoleFacts facts;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"double-click", {true, 1, true, true}, true},
      {"command prompt", {false, 2, true, true}, false},
      {"cmd /c started by a shortcut", {false, 1, true, true}, false},
      {"Explorer, console shared with another program", {true, 2, true, true}, false},
      {"Explorer, no console", {true, 0, false, false}, false},
      {"Explorer, input redirected", {true, 1, false, true}, false},
      {"Explorer, output redirected", {true, 1, true, false}, false},
      {"task scheduler", {false, 1, false, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(should_wait_for_enter(c.facts), c.waits) << c.title;
}

}  // namespace
}  // namespace converter
