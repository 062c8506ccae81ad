#pragma once

#include <chrono>
#include <string>

#include "system/output.h"

namespace zelkora::system {

// The progress of a wait. On a terminal one line is rewritten in place with each report; in a
// log a line is written when the news changes and otherwise at most once a minute, so that a
// log shows the wait going on without filling up.
class ProgressLine {
 public:
  explicit ProgressLine(Output& output);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `news` is what changed ("1 of 2 workloads ready"); `left` follows it in parentheses.
  void Report(const std::string& what, const std::string& news, const std::string& left);
  // Ends the rewritten line, so that what follows starts on a line of its own.
  void Done();

 private:
  Output& output_;
  bool terminal_;
  bool open_ = false;
  std::string last_news_;
  std::chrono::steady_clock::time_point last_line_{};
};

}  // namespace zelkora::system
