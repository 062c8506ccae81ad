#include "system/console.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "system/files.h"

namespace zelkora::system {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(100);
constexpr const char* kFrames[] = {"▉", "▊", "▋", "▌", "▍", "▎", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
constexpr const char* kTroubleshootingLead =
    "Please check troubleshooting document for more information. ";

int ColorCode(const std::string& name) {
  static const std::map<std::string, int> codes = {{"black", 30},  {"red", 31},  {"green", 32},
                                                   {"yellow", 33}, {"blue", 34}, {"magenta", 35},
                                                   {"cyan", 36},   {"white", 37}};
  auto it = codes.find(name);
  return it == codes.end() ? 37 : it->second;
}

size_t CharacterCount(const std::string& utf8) {
  size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

class Spinner {
 public:
  Spinner(const SpinnerTerminal& terminal, std::string prefix, const std::string& color)
      : terminal_(terminal), prefix_(std::move(prefix)), color_(ColorCode(color)) {}

  void Start() {
    if (!terminal_.is_terminal) return;
    std::cout.flush();
    if (!terminal_.windows_terminal) Write("\x1b[?25l");
    // The first frame is drawn before the check starts, so even an instant check shows it.
    DrawFrame(0);
    thread_ = std::thread([this] { Animate(); });
  }

  void Stop(const std::string& final_message) {
    if (!terminal_.is_terminal) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::cout.flush();
    std::lock_guard lock(mutex_);
    if (terminal_.windows_terminal) {
      Write("\r\x1b[K\r" + final_message);
    } else {
      Write("\x1b[?25h" + Blank() + final_message);
    }
  }

 private:
  void DrawFrame(size_t i) {
    std::string frame = kFrames[i];
    std::string shown =
        terminal_.no_color ? frame : "\x1b[" + std::to_string(color_) + "m" + frame + "\x1b[0m";
    std::cout.flush();
    Write((terminal_.windows_terminal ? "" : Blank()) + "\r" + prefix_ + shown);
    last_ = "\r" + prefix_ + frame;
  }

  void Animate() {
    std::unique_lock lock(mutex_);
    for (size_t i = 1;; i = (i + 1) % std::size(kFrames)) {
      // Waiting on the condition rather than sleeping lets Stop end the animation at once.
      if (wake_.wait_for(lock, kFrameInterval, [this] { return stopping_; })) return;
      DrawFrame(i);
    }
  }

  std::string Blank() const { return "\r" + std::string(CharacterCount(last_), ' ') + "\r"; }
  void Write(const std::string& text) { WriteAll(terminal_.fd, text); }

  SpinnerTerminal terminal_;
  std::string prefix_;
  int color_;
  std::string last_;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace

SpinnerTerminal DetectSpinnerTerminal(int fd) {
  SpinnerTerminal t;
  t.fd = fd;
  t.is_terminal = ::isatty(fd) == 1;
  const char* term = std::getenv("TERM");
  t.no_color =
      std::getenv("NO_COLOR") != nullptr || (term != nullptr && std::strcmp(term, "dumb") == 0);
  t.windows_terminal = std::getenv("WT_SESSION") != nullptr;
  return t;
}

bool ShowSpinnerOn(const SpinnerTerminal& terminal, const std::string& prefix,
                   const std::string& successMsg, const std::string& failureMsg,
                   const std::string& color, const std::function<bool()>& runnable) {
  Spinner spinner(terminal, prefix, color);
  spinner.Start();
  bool result = false;
  try {
    result = runnable();
  } catch (...) {
    spinner.Stop(failureMsg);
    throw;
  }
  if (!result) {
    std::cout.flush();
    WriteAll(terminal.fd, std::string(kTroubleshootingLead) + "\n" + kTroubleshootingGuide + "\n");
  }
  spinner.Stop(result ? successMsg : failureMsg);
  return result;
}

bool ShowSpinner(const std::string& prefix, const std::string& successMsg,
                 const std::string& failureMsg, const std::string& color,
                 const std::function<bool()>& runnable) {
  return ShowSpinnerOn(DetectSpinnerTerminal(1), prefix, successMsg, failureMsg, color, runnable);
}

}  // namespace zelkora::system
