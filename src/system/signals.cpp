/*
 * Lets a command finish its current step when a stop signal arrives. StopRequests installs
 * RecordStop, which stores the first signal in g_stop_signal and passes signals on to the running
 * child; Signal() reads that same variable. CatchUnlessIgnored and ResumeAfterSignal are a
 * separate pair that share only the caller's array of old dispositions.
 */
#include "system/signals.h"

#include <csignal>
#include <iterator>

#include "system/process.h"

namespace zelkora::system {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void RecordStop(int signal_number, siginfo_t* info, void*) {
  if (g_stop_signal == 0) g_stop_signal = signal_number;
  const pid_t child = RunningChild();
  // On Linux, a signal the terminal driver raises carries SI_KERNEL, while one sent with kill()
  // does not, so only the latter is forwarded.
  if (child > 0 && (info == nullptr || info->si_code != SI_KERNEL)) ::kill(child, signal_number);
}

}  // namespace

StopRequests::StopRequests() {
  g_stop_signal = 0;
  struct sigaction action {};
  action.sa_sigaction = RecordStop;
  // SA_RESTART resumes many interrupted system calls instead of failing them with EINTR.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    if (::sigaction(kStopSignals[i], nullptr, &previous_[i]) != 0 ||
        previous_[i].sa_handler == SIG_IGN)
      continue;
    ::sigaction(kStopSignals[i], &action, nullptr);
  }
}

StopRequests::~StopRequests() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    ::sigaction(kStopSignals[i], &previous_[i], nullptr);
}

int StopRequests::Signal() const { return g_stop_signal; }

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void CatchUnlessIgnored(std::span<const int> signals, void (*handler)(int),
                        std::span<struct sigaction> previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < signals.size(); ++i) {
    // The query with a null action changes nothing, so an ignored signal never gets the handler
    // even briefly. `previous` must be at least as long as `signals`.
    if (::sigaction(signals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
      continue;
    ::sigaction(signals[i], &action, nullptr);
  }
}

void ResumeAfterSignal(int signal_number, std::span<const int> signals,
                       std::span<const struct sigaction> previous) {
  // The disposition goes back before the raise. Inside the signal's own handler the raised signal
  // stays blocked, so it is delivered once that handler returns.
  for (size_t i = 0; i < signals.size(); ++i)
    if (signals[i] == signal_number) ::sigaction(signal_number, &previous[i], nullptr);
  ::raise(signal_number);
}

}  // namespace zelkora::system
