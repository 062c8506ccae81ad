#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "system/environment.h"

namespace zelkora::system {

// What the spinner needs to know about its terminal.
struct SpinnerTerminal {
  int fd = 1;
  bool is_terminal = false;
  bool no_color = false;          // NO_COLOR set, or TERM=dumb
  bool windows_terminal = false;  // WT_SESSION set
};

// `fd` as a spinner sees it, with the colour switches read from `environment`.
SpinnerTerminal DetectSpinnerTerminal(int fd, const Environment& environment);

// Where the program's own lines go: its standard output and error, unless a test captures them.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::ostream& Out() = 0;
  virtual std::ostream& Err() = 0;
  // The terminal a spinner may animate on; one that is not a terminal when captured.
  virtual SpinnerTerminal Terminal() const = 0;
};

// std::cout and std::cerr, with standard output as the spinner's terminal.
class StandardOutput final : public Output {
 public:
  explicit StandardOutput(const Environment& environment) : environment_(environment) {}
  std::ostream& Out() override;
  std::ostream& Err() override;
  SpinnerTerminal Terminal() const override;

 private:
  const Environment& environment_;
};

// Keeps what is written, for tests and for text that is shown only once complete.
class CapturedOutput final : public Output {
 public:
  std::ostream& Out() override { return out_; }
  std::ostream& Err() override { return err_; }
  SpinnerTerminal Terminal() const override { return {-1, false, true, false}; }
  std::string OutText() const { return out_.str(); }
  std::string ErrText() const { return err_.str(); }

 private:
  std::ostringstream out_;
  std::ostringstream err_;
};

// The one StandardOutput over the process's own environment.
Output& TheStandardOutput();

}  // namespace zelkora::system
