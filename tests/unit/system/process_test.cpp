#include "system/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/harness.h"

namespace zelkora::system {
namespace {

// `program` with `arguments`, stdin from /dev/null, both streams captured.
CommandResult Captured(const std::string& program, const std::vector<std::string>& arguments) {
  return RunCommand({program, arguments, std::nullopt, {}, false});
}

TEST(RunCommand, ReturnsStandardOutputUntrimmed) {
  auto r = Captured("sh", {"-c", "echo hi"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "hi\n");
}

TEST(RunCommand, FramesFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-c", "echo out; echo boom >&2; exit 3"}, "exit status 3: boom\n"},
      {{"-c", "printf '100%% %%s %%d' >&2; exit 1"}, "exit status 1: 100% %s %d"},
      {{"-c", "kill -TERM $$"}, "signal: terminated: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = Captured("sh", c.args);
    EXPECT_EQ(r.output, "Failed to execute command : ");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, c.error);
  }
}

TEST(RunCommand, SucceedsDespiteStandardError) {
  auto r = Captured("sh", {"-c", "echo warn >&2"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "");
}

TEST(RunCommand, NamesAMissingProgram) {
  auto r = Captured("zc-no-such-program", {});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(*r.error, "exec: \"zc-no-such-program\": executable file not found in $PATH: ");
  auto p = Captured("/nonexistent/zc-prog", {});
  ASSERT_TRUE(p.error.has_value());
  EXPECT_EQ(*p.error, "fork/exec /nonexistent/zc-prog: No such file or directory: ");
}

TEST(RunCommand, StandardInputIsTheNullDevice) {
  auto r = Captured("sh", {"-c", "cat; echo end"});
  EXPECT_EQ(r.output, "end\n");
}

TEST(RunCommand, DrainsLargeOutputOnBothStreamsWithoutDeadlock) {
  // 4 MiB on each stream, interleaved: a runner that reads one pipe to the end before the other
  // would block forever once the other pipe's buffer fills.
  auto r = Captured("sh", {"-c",
                           "i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero; "
                           "head -c 65536 /dev/zero >&2; i=$((i+1)); done; exit 1"});
  ASSERT_TRUE(r.error.has_value());
  const std::string marker =
      "\n[... " + std::to_string(4 * 1024 * 1024 - 2 * kKeptEnd) + " bytes left out ...]\n";
  EXPECT_EQ(r.error->size(), std::string("exit status 1: ").size() + 2 * kKeptEnd + marker.size());
  auto ok = Captured("head", {"-c", "5000000", "/dev/zero"});
  EXPECT_EQ(ok.output.size(),
            2 * kKeptEnd + std::string("\n[... 4475712 bytes left out ...]\n").size());
}

TEST(RunCommand, KeepsTheFirstAndLastOfAFloodingStream) {
  // A, then B, then C on a stream: what is kept is the first kKeptEnd bytes (all A) and the last
  // kKeptEnd bytes (all C), with the size of what lay between.
  auto flood = [](size_t a, size_t b, size_t c, const char* to) {
    auto run = [&](size_t n, char letter) {
      return "head -c " + std::to_string(n) + " /dev/zero | tr '\\0' " + letter + " " + to + "; ";
    };
    return run(a, 'A') + run(b, 'B') + run(c, 'C');
  };
  struct Case {
    size_t a, b, c;
    std::string kept;
  };
  const size_t k = kKeptEnd;
  const Case cases[] = {
      {10, 0, 10, std::string(10, 'A') + std::string(10, 'C')},
      {k, 0, k, std::string(k, 'A') + std::string(k, 'C')},  // exactly twice the bound: whole
      {k + 1, 0, k, std::string(k, 'A') + "\n[... 1 bytes left out ...]\n" + std::string(k, 'C')},
      {k + 100, 20 << 20, k + 100,
       std::string(k, 'A') + "\n[... " + std::to_string((20 << 20) + 200) +
           " bytes left out ...]\n" + std::string(k, 'C')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "+" + std::to_string(c.b) + "+" + std::to_string(c.c));
    auto out = Captured("sh", {"-c", flood(c.a, c.b, c.c, "")});
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.output == c.kept) << out.output.size();
    auto err = Captured("sh", {"-c", flood(c.a, c.b, c.c, ">&2") + "exit 4"});
    ASSERT_TRUE(err.error.has_value());
    EXPECT_TRUE(*err.error == "exit status 4: " + c.kept) << err.error->size();
  }
}

TEST(RunCommand, FeedsInputAndEnvironmentWithoutTheCommandLine) {
  CommandSpec command{"sh",
                      {"-c", "read line; printf '%s|%s' \"$line\" \"$ZC_SECRET\""},
                      "from stdin\n",
                      {{"ZC_SECRET", "a b'$(x)"}},
                      false};
  auto r = RunCommand(command);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "from stdin|a b'$(x)");
}

// Input many times a pipe's buffer, to a child that echoes it while it reads (a writer that did
// not read meanwhile would wait on a full pipe as the child waits on its full output), and to a
// child on the console that reads it whole before it writes.
TEST(RunCommand, InputLargerThanAPipeArrivesWhole) {
  std::string big;
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  test_support::TempDir dir;
  const std::string copy = dir / "copy";
  const struct {
    const char* name;
    CommandSpec command;
    bool echoed;
  } cases[] = {
      {"captured, echoed as read", {"cat", {}, big, {}, false}, true},
      {"captured, echoed on both streams", {"sh", {"-c", "tee /dev/stderr"}, big, {}, false}, true},
      {"on the console, read whole first",
       {"sh", {"-c", "cat >\"$ZC_COPY\""}, big, {{"ZC_COPY", copy}}, true},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunCommand(c.command);
    ASSERT_TRUE(r.ok()) << *r.error;
    if (c.echoed) {
      EXPECT_EQ(r.output.size(), 2 * kKeptEnd + std::string_view("\n[... ").size() +
                                     std::to_string(big.size() - 2 * kKeptEnd).size() +
                                     std::string_view(" bytes left out ...]\n").size());
      EXPECT_TRUE(r.output.starts_with(big.substr(0, kKeptEnd)));
      EXPECT_TRUE(r.output.ends_with(big.substr(big.size() - kKeptEnd)));
    } else {
      EXPECT_TRUE(test_support::ReadFile(copy) == big);
    }
  }
}

TEST(RunCommand, ChildThatIgnoresItsInputDoesNotKillUs) {
  std::string big(8 * 1024 * 1024, 'x');
  auto r = RunCommand({"true", {}, big, {}, false});
  EXPECT_TRUE(r.ok());
}

// We ignore SIGPIPE while we feed a child, but a child of a caller that did not ignore it gets
// the default action back; and a variable set for the child wins over the one we export. PATH
// stands for the exported variable: every test process has it. The check runs in a fresh copy of
// the test program, whose first RunCommand learns that its caller did not ignore the signal
// (another test of this process may have ignored it before).
TEST(RunCommand, ChildGetsTheDefaultSigpipeAndItsOwnSettingOfAnExportedVariable) {
  const char* exported = std::getenv("PATH");
  ASSERT_TRUE(exported != nullptr && std::string(exported) != "/zc-child-path");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        const auto r = RunCommand({"/bin/sh",
                                   {"-c", "echo \"$PATH\" >&2; kill -PIPE $$"},
                                   std::nullopt,
                                   {{"PATH", "/zc-child-path"}},
                                   false});
        const std::string seen = r.error.value_or("no error");
        std::fputs(seen.c_str(), stderr);
        std::_Exit(seen == "signal: broken pipe: /zc-child-path\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelkora::system
