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

// A failed child's standard output is kept beside the error (a validator pod's own words), and
// never on success or on the console.
TEST(RunCommandOutcome, AFailedChildsOutputIsKeptApart) {
  auto failed =
      RunCommand({"/bin/sh", {"-c", "echo said; echo oops >&2; exit 1"}, std::nullopt, {}, false});
  EXPECT_EQ(failed.output, kFailedToExecute);
  EXPECT_EQ(failed.error.value_or(""), "exit status 1: oops\n");
  EXPECT_EQ(failed.output_on_failure, "said\n");
  auto passed = RunCommand({"/bin/sh", {"-c", "echo said"}, std::nullopt, {}, false});
  EXPECT_EQ(passed.output, "said\n");
  EXPECT_EQ(passed.output_on_failure, "");
}

}  // namespace
}  // namespace zelkora::system
