/*
 * Swaps signal dispositions in and out by index: one function saves what it replaces into
 * `previous`, the other reads the same slot to put it back, so both need the same `signals` order
 * and a `previous` at least as long.
 */
#include "system/signals.h"

namespace zelkora::system {

void CatchUnlessIgnored(std::span<const int> signals, void (*handler)(int),
                        std::span<struct sigaction> previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < signals.size(); ++i) {
    // Asks for the old disposition without changing it, so an ignored signal never has the
    // handler, even briefly.
    if (::sigaction(signals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
      continue;
    ::sigaction(signals[i], &action, nullptr);
  }
}

void ResumeAfterSignal(int signal_number, std::span<const int> signals,
                       std::span<const struct sigaction> previous) {
  for (size_t i = 0; i < signals.size(); ++i)
    if (signals[i] == signal_number) ::sigaction(signal_number, &previous[i], nullptr);
  ::raise(signal_number);
}

}  // namespace zelkora::system
