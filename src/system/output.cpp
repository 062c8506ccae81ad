/*
 * Connects the program's output to the standard streams and works out what a spinner may do on a
 * given descriptor.
 */
#include "system/output.h"

#include <unistd.h>

#include <iostream>

namespace zelkora::system {

SpinnerTerminal DetectSpinnerTerminal(int fd, const Environment& environment) {
  SpinnerTerminal t;
  t.fd = fd;
  t.is_terminal = ::isatty(fd) == 1;
  // NO_COLOR counts by its presence, whatever its value, while TERM must be exactly "dumb".
  t.no_color = environment.Get("NO_COLOR").has_value() || environment.Get("TERM") == "dumb";
  t.windows_terminal = environment.Get("WT_SESSION").has_value();
  return t;
}

std::ostream& StandardOutput::Out() { return std::cout; }
std::ostream& StandardOutput::Err() { return std::cerr; }
SpinnerTerminal StandardOutput::Terminal() const {
  return DetectSpinnerTerminal(STDOUT_FILENO, environment_);
}

Output& TheStandardOutput() {
  // Built on the first call and shared by later ones.
  static StandardOutput output(TheProcessEnvironment());
  return output;
}

}  // namespace zelkora::system
