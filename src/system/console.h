#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "system/output.h"

namespace zelkora::system {

// Animates a spinner with `prefix` on the output's terminal while `runnable` runs on the
// caller's thread, then writes `successMsg` or `failureMsg` as given; on a non-terminal only that
// final message is written, so that a log still tells what was checked. A failed check prints
// `failureNote` (where to find help) first. Returns the check's result.
bool ShowSpinner(Output& output, const std::string& prefix, const std::string& successMsg,
                 const std::string& failureMsg, const std::string& failureNote,
                 const std::string& color, const std::function<bool()>& runnable);

// On a terminal, while the spinner runs: whatever `out` writes first blanks the animation
// line, so it starts at the beginning of a line of its own, and SIGINT, SIGTERM or SIGHUP show
// the hidden cursor again before the signal takes its former course. Elsewhere the messages go
// to `out`.
bool ShowSpinnerOn(const SpinnerTerminal& terminal, std::ostream& out, const std::string& prefix,
                   const std::string& successMsg, const std::string& failureMsg,
                   const std::string& failureNote, const std::string& color,
                   const std::function<bool()>& runnable);

// Progress of a long wait made of attempts and pauses, for a log: when the output is not
// a terminal (where a spinner shows the wait instead), one line "<what> (<attempt>/<total>)"
// when the wait starts and then at most one a minute of pauses; "<what>" alone when `total`
// is 1. The pauses are counted as reported, so a test's clock decides the minutes.
class WaitProgress {
 public:
  WaitProgress(Output& output, std::string what, int total);
  WaitProgress(std::ostream& out, std::string what, int total, bool plain);

  // Before attempt `attempt` (from 1).
  void Attempt(int attempt);
  // After a pause of `pause`.
  void Paused(std::chrono::milliseconds pause);

 private:
  std::ostream& out_;
  std::string what_;
  int total_;
  bool plain_;
  bool started_ = false;
  std::chrono::milliseconds since_line_{0};
};

}  // namespace zelkora::system
