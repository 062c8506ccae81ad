#pragma once

#include <functional>
#include <string>

namespace zelkora::system {

// Address of the troubleshooting guide printed after a failed check.
inline constexpr const char* kTroubleshootingGuide =
    "https://docs.zelkora.com/platform-features/solvane-gateways/solvane-troublesooting-guide/";

// Animates a spinner with `prefix` on a terminal while `runnable` runs on the caller's thread,
// then writes `successMsg` or `failureMsg` as given (nothing of it on a non-terminal). A failed
// check prints the troubleshooting text whether or not stdout is a terminal. Returns the
// check's result.
bool ShowSpinner(const std::string& prefix, const std::string& successMsg,
                 const std::string& failureMsg, const std::string& color,
                 const std::function<bool()>& runnable);

}  // namespace zelkora::system

namespace zelkora::system {

// What the spinner needs to know about its terminal; ShowSpinner reads it from stdout and the
// environment, tests build it around a pseudo-terminal.
struct SpinnerTerminal {
  int fd = 1;
  bool is_terminal = false;
  bool no_color = false;          // NO_COLOR set, or TERM=dumb
  bool windows_terminal = false;  // WT_SESSION set
};

SpinnerTerminal DetectSpinnerTerminal(int fd);

bool ShowSpinnerOn(const SpinnerTerminal& terminal, const std::string& prefix,
                   const std::string& successMsg, const std::string& failureMsg,
                   const std::string& color, const std::function<bool()>& runnable);

}  // namespace zelkora::system
