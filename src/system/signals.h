#pragma once

#include <signal.h>

#include <span>

namespace zelkora::system {

// Catches each of `signals` with `handler` unless the process ignores it, keeping the
// disposition it replaces in `previous` (same index). A signal the caller ignored (nohup ignores
// the hang-up) stays ignored: a handler would end the program on it, and every child started
// meanwhile would get the default action back.
void CatchUnlessIgnored(std::span<const int> signals, void (*handler)(int),
                        std::span<struct sigaction> previous);

// For a handler installed by CatchUnlessIgnored, once its own work is done: gives
// `signal_number` back the disposition it had before and raises it again, so that it takes the
// course it would have taken without us. Async-signal-safe.
void ResumeAfterSignal(int signal_number, std::span<const int> signals,
                       std::span<const struct sigaction> previous);

// While it lives, SIGINT, SIGTERM and SIGHUP (each unless the process ignores it) no longer end
// the program at once: the first is recorded, and each is passed on to the child that runs at
// that moment (RunningChild), which ends as it would on its own and is waited for. The work
// under way finishes, and the caller looks at Signal() between its steps to stop cleanly. A
// signal the terminal sent to the whole process group reached the child already and is not
// sent again. The dispositions before it come back when it ends. One at a time.
class StopRequests {
 public:
  StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  ~StopRequests();

  // The first signal caught since it was made, 0 when none was.
  int Signal() const;

 private:
  struct sigaction previous_[3];
};

// "SIGTERM" for 15, as operators name the signals.
const char* SignalName(int signal_number);

}  // namespace zelkora::system
