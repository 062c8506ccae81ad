/*
 * Picks its path once, at construction: a terminal line stays open until Done erases it, while log
 * lines are held back by the last news and its time.
 */
#include "system/progress_line.h"

#include <ostream>

namespace zelkora::system {

namespace {
constexpr std::chrono::minutes kLogEvery{1};
}

ProgressLine::ProgressLine(Output& output)
    : output_(output), terminal_(output.Terminal().is_terminal) {}

ProgressLine::~ProgressLine() { Done(); }

void ProgressLine::Report(const std::string& what, const std::string& news,
                          const std::string& left) {
  const std::string line = what + ": " + news + (left.empty() ? "" : " (" + left + " left)");
  std::ostream& out = output_.Out();
  if (terminal_) {
    // Clearing first keeps the tail of a longer earlier line from showing.
    out << "\r\033[K" << line << std::flush;
    open_ = true;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // A change in `what` or `left` alone waits out the minute.
  if (news == last_news_ && now - last_line_ < kLogEvery) return;
  last_news_ = news;
  last_line_ = now;
  out << line << std::endl;
}

void ProgressLine::Done() {
  // In a log, or after an earlier Done, the destructor's call writes nothing.
  if (!open_) return;
  output_.Out() << "\r\033[K" << std::flush;
  open_ = false;
}

}  // namespace zelkora::system
