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

}  // namespace zelkora::system
