/*
 * Runs ShowSpinnerOn with a check function and compares the exact bytes it produces, read from the
 * master side of a pseudo-terminal or from a string stream. Frames are drawn while the check runs,
 * so a check can itself drain the terminal and wait until a given frame appears. SpinnerTerminal
 * is filled in by position: descriptor, whether it is a terminal, no colour, Windows terminal. The
 * last tests cover WaitProgress, which prints lines for a log, and the detection of the terminal
 * settings from environment variables.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "settings/troubleshooting.h"
#include "support/fake_runner.h"
#include "support/harness.h"
#include "system/console.h"

namespace zelkora::system {
namespace {

// A pseudo-terminal whose slave side the spinner writes to.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    // The slave side cannot be opened until the master has been unlocked, so this order matters.
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    close(slave_);
    close(master_);
  }
  int slave() const { return slave_; }
  // Everything written so far (the line discipline turns \n into \r\n).
  std::string Drain() {
    std::string out;
    char buf[4096];
    while (true) {
      pollfd p{master_, POLLIN, 0};
      // Stops after 50 ms without new output. That can fall between two frames, so callers waiting
      // for a particular frame call Drain in a loop.
      if (poll(&p, 1, 50) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
};

TEST(Spinner, WritesFramesCursorCodesAndFinalMessageOnATerminal) {
  Pty pty;
  SpinnerTerminal t{pty.slave(), true, false, false};
  std::string seen;
  // The check ends once the second frame has been drawn, so the test does not depend on timing.
  bool r = ShowSpinnerOn(t, std::cout, "Checking ", "ok ✔\n", "bad ✘\n",
                         settings::TroubleshootingNote(), "green", [&] {
                           while (seen.find("▊") == std::string::npos) seen += pty.Drain();
                           return true;
                         });
  EXPECT_TRUE(r);
  seen += pty.Drain();
  // Code 32 is green and 0 resets the colour. The sequences ?25l and ?25h further down hide the
  // cursor and show it again.
  const std::string frame1 = "\r\r\rChecking \x1b[32m▉\x1b[0m";
  // Eleven blanks cover the 9 columns of "Checking " and the one-column block, with one to spare.
  const std::string blank = "\r" + std::string(11, ' ') + "\r";
  const std::string frame2 = blank + "\rChecking \x1b[32m▊\x1b[0m";
  const std::string start = "\x1b[?25l" + frame1 + frame2;
  const std::string end = "\x1b[?25h" + blank + "ok ✔\r\n";
  EXPECT_EQ(seen.substr(0, start.size()), start);
  // Without this check, the subtraction below could wrap around on short output and make substr
  // throw. Only the start and the end are compared, because the number of frames between them
  // depends on timing.
  ASSERT_GE(seen.size(), end.size());
  EXPECT_EQ(seen.substr(seen.size() - end.size()), end);
}

// A signal the caller ignored (a background job's interrupt, nohup's hang-up) stays ignored
// while the spinner runs, so the children a check starts inherit it ignored; the others are
// caught to show the cursor again, and given back afterwards.
TEST(Spinner, LeavesIgnoredSignalsIgnored) {
  struct sigaction ignore {
  }, saved_hup{}, saved_term{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // SIGHUP is ignored before the spinner starts, while SIGTERM is merely read, so the test has one
  // signal of each kind.
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &saved_hup), 0);
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &saved_term), 0);
  Pty pty;
  SpinnerTerminal t{pty.slave(), true, true, false};
  void (*hup_during)(int) = nullptr;
  void (*term_during)(int) = nullptr;
  // The handlers are read inside the check because that is when the spinner has its own installed.
  // They are compared after SIGHUP has been given back its earlier setting.
  ShowSpinnerOn(t, std::cout, "", "", "", settings::TroubleshootingNote(), "green", [&] {
    struct sigaction current {};
    ::sigaction(SIGHUP, nullptr, &current);
    hup_during = current.sa_handler;
    ::sigaction(SIGTERM, nullptr, &current);
    term_during = current.sa_handler;
    return true;
  });
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  ::sigaction(SIGHUP, &saved_hup, nullptr);
  EXPECT_EQ(hup_during, SIG_IGN);
  EXPECT_NE(term_during, saved_term.sa_handler);
  EXPECT_EQ(after.sa_handler, saved_term.sa_handler);
}

TEST(Spinner, PlainFramesWithoutColourAndWindowsTerminalForm) {
  Pty pty;
  SpinnerTerminal t{pty.slave(), true, true, true};
  ShowSpinnerOn(t, std::cout, "P ", "done\n", "failed\n", settings::TroubleshootingNote(),
                "nonsense", [] { return true; });
  // The check returns at once, so one frame is drawn. In this form the line is erased with \x1b[K
  // instead of being overwritten with blanks, and no cursor codes are sent; the unknown colour
  // name has no effect.
  EXPECT_EQ(pty.Drain(), "\rP ▉\r\x1b[K\rdone\r\n");
}

TEST(Spinner, UnknownColourIsWhite) {
  Pty pty;
  SpinnerTerminal t{pty.slave(), true, false, false};
  ShowSpinnerOn(t, std::cout, "", "", "", settings::TroubleshootingNote(), "mauve",
                [] { return true; });
  // 37 is the terminal code for white.
  EXPECT_NE(pty.Drain().find("\x1b[37m▉\x1b[0m"), std::string::npos);
}

TEST(Spinner, FailureShowsTroubleshootingText) {
  Pty pty;
  SpinnerTerminal t{pty.slave(), true, true, false};
  EXPECT_FALSE(ShowSpinnerOn(t, std::cout, "C ", "ok\n", "bad\n", settings::TroubleshootingNote(),
                             "green", [] { return false; }));
  std::string out = pty.Drain();
  EXPECT_NE(
      out.find(std::string("Please check troubleshooting document for more information. \r\n") +
               settings::kTroubleshootingGuide + "\r\n"),
      std::string::npos);
  // The caller's failure text comes last, after the troubleshooting lines; "bad\r\n" is 5 bytes.
  EXPECT_EQ(out.substr(out.size() - 5), "bad\r\n");
}

TEST(Spinner, WritesOnlyTheFinalLinesToANonTerminal) {
  // There is no descriptor to write to, so everything expected has to arrive through the stream.
  SpinnerTerminal t{-1, false, false, false};
  std::ostringstream out;
  EXPECT_TRUE(ShowSpinnerOn(t, out, "C ", "ok ✔\n", "bad ✘\n", settings::TroubleshootingNote(),
                            "green", [] { return true; }));
  EXPECT_FALSE(ShowSpinnerOn(t, out, "C ", "ok ✔\n", "bad ✘\n", settings::TroubleshootingNote(),
                             "green", [] { return false; }));
  // Empty messages add nothing, so the text compared below comes from the first two calls alone.
  EXPECT_TRUE(ShowSpinnerOn(t, out, "C ", "", "", settings::TroubleshootingNote(), "green",
                            [] { return true; }));
  EXPECT_EQ(out.str(),
            std::string("ok ✔\nPlease check troubleshooting document for more information. \n") +
                settings::kTroubleshootingGuide + "\nbad ✘\n");
}

TEST(Spinner, TextWrittenMeanwhileStartsOnALineOfItsOwn) {
  Pty pty;
  SpinnerTerminal t{pty.slave(), true, true, false};
  std::string seen;
  std::ostringstream console;
  // The check writes to `console`, a stream apart from the pseudo-terminal, so `seen` holds just
  // what the spinner drew around that text.
  ShowSpinnerOn(t, console, "Checking ", "ok\n", "bad\n", settings::TroubleshootingNote(), "green",
                [&] {
                  while (seen.find("▉") == std::string::npos) seen += pty.Drain();
                  console << "Error:  refused" << std::endl;
                  // The next frame is drawn after the text, on the line below it.
                  const size_t after = seen.size();
                  while (seen.find("Checking", after) == std::string::npos) seen += pty.Drain();
                  return true;
                });
  const std::string printed = console.str();
  EXPECT_EQ(printed, "Error:  refused\n");
  const std::string blank = "\r" + std::string(11, ' ') + "\r";
  // The line is wiped before the text appears, and the next frame begins with three carriage
  // returns like a first frame, since there is no earlier frame on the new line to blank out.
  EXPECT_NE(seen.find(blank + "\r\r\rChecking "), std::string::npos) << seen;
}

TEST(WaitProgress, ALineAtTheStartAndEveryMinuteOnlyForALog) {
  const struct {
    std::string name;
    bool plain;
    int total;
    std::string out;
  } cases[] = {
      {"log", true, 9, "Waiting (1/9)\nWaiting (3/9)\nWaiting (5/9)\n"},
      {"log, one step", true, 1, "Waiting\n"},
      {"terminal", false, 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    WaitProgress progress(out, "Waiting", c.total, c.plain);
    // Two pauses of 30 seconds make a minute, so lines are due at attempts 1, 3 and 5. A total of
    // 1 prints no counter.
    for (int attempt = 1; attempt <= std::min(c.total, 5); ++attempt) {
      progress.Attempt(attempt);
      progress.Paused(std::chrono::seconds(30));
    }
    EXPECT_EQ(out.str(), c.out);
  }
}

TEST(Spinner, DetectsColourSwitchesFromTheEnvironment) {
  EXPECT_TRUE(DetectSpinnerTerminal(1, test_support::Variables({{"TERM", "dumb"}})).no_color);
  const MapEnvironment xterm = test_support::Variables({{"TERM", "xterm"}});
  EXPECT_FALSE(DetectSpinnerTerminal(1, xterm).no_color);
  EXPECT_FALSE(DetectSpinnerTerminal(1, xterm).windows_terminal);
  // NO_COLOR counts by being present, even with an empty value.
  EXPECT_TRUE(
      DetectSpinnerTerminal(1, test_support::Variables({{"TERM", "xterm"}, {"NO_COLOR", ""}}))
          .no_color);
  EXPECT_TRUE(
      DetectSpinnerTerminal(1, test_support::Variables({{"TERM", "xterm"}, {"WT_SESSION", "1"}}))
          .windows_terminal);
}

}  // namespace
}  // namespace zelkora::system
