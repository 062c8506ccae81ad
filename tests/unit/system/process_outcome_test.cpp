/*
 * Checks that a command's result tells a program that ran and failed from one that could not be
 * started, for captured and console runs alike. Both carry an error, so only the started flag
 * separates them.
 */
#include <gtest/gtest.h>

#include "system/process.h"

namespace zelkora::system {
namespace {

// A start failure ends in ": " even on the console, whereas a console program that ran and failed
// has nothing after its status.
TEST(RunCommandOutcome, TellsAProgramThatNeverStartedFromOneThatFailed) {
  struct Case {
    CommandSpec command;
    std::string error;
    bool started;
  } cases[] = {
      {{"/bin/sh", {"-c", "echo oops >&2; exit 3"}, std::nullopt, {}, false},
       "exit status 3: oops\n",
       true},
      // On the console the child's error stream was the operator's: the run error stands alone.
      {{"/bin/sh", {"-c", "exit 3"}, std::nullopt, {}, true}, "exit status 3", true},
      {{"/bin/sh", {"-c", "kill -TERM $$"}, std::nullopt, {}, true}, "signal: terminated", true},
      {{"zc-no-such-program", {}, std::nullopt, {}, false},
       "exec: \"zc-no-such-program\": executable file not found in $PATH: ",
       false},
      {{"/nonexistent/zc", {}, std::nullopt, {}, true},
       "fork/exec /nonexistent/zc: No such file or directory: ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = RunCommand(c.command);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error.value_or(""), c.error);
    EXPECT_EQ(result.started, c.started);
  }
}

}  // namespace
}  // namespace zelkora::system
