/*
 * Runs a check on the caller's thread while a second thread redraws a one-line animation, then
 * writes the outcome in its place. Meanwhile the stream's buffer is swapped for one that sends its
 * text through the spinner, whose mutex makes frames and text take turns on the terminal. Stop
 * joins the thread and hands the buffer back before it writes the last message. For logs, a
 * separate counter of reported pauses decides when another progress line is due.
 */
#include "system/console.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>

#include "system/files.h"
#include "system/signals.h"

namespace zelkora::system {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(100);
constexpr const char* kFrames[] = {"▉", "▊", "▋", "▌", "▍", "▎", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
constexpr const char kShowCursor[] = "\x1b[?25h";
constexpr auto kProgressEvery = std::chrono::minutes(1);

int ColorCode(const std::string& name) {
  static const std::map<std::string, int> codes = {{"black", 30},  {"red", 31},  {"green", 32},
                                                   {"yellow", 33}, {"blue", 34}, {"magenta", 35},
                                                   {"cyan", 36},   {"white", 37}};
  auto it = codes.find(name);
  return it == codes.end() ? 37 : it->second;
}

// Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10: "▉" is three
// bytes but counts as 1.
size_t CharacterCount(const std::string& utf8) {
  size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

// The terminal whose cursor a running spinner has hidden, for the signal handler; -1: none.
constexpr int kCursorSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t g_cursor_fd = -1;
struct sigaction g_previous[std::size(kCursorSignals)];

// Uses write because it may be called inside a signal handler, where streams may not; the - 1
// leaves out the string's closing NUL.
extern "C" void ShowCursorOnSignal(int signal_number) {
  const int fd = g_cursor_fd;
  if (fd >= 0) (void)!::write(fd, kShowCursor, sizeof kShowCursor - 1);
  // The signal then takes the course it had before the spinner started.
  ResumeAfterSignal(signal_number, kCursorSignals, g_previous);
}

class Spinner;

// Stands in for the output stream's buffer while a spinner animates: text starts on a line of its
// own, and no frame is drawn into the middle of a line being written.
class FreshLineBuffer final : public std::streambuf {
 public:
  explicit FreshLineBuffer(Spinner& spinner) : spinner_(spinner) {}

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;
  int sync() override;

 private:
  Spinner& spinner_;
};

// Once the thread runs, mutex_ guards last_, mid_line_, stopping_ and the writes to the terminal.
// It is not recursive, so code that holds it must not write to or flush out_.
class Spinner {
 public:
  Spinner(const SpinnerTerminal& terminal, std::ostream& out, std::string prefix,
          const std::string& color)
      : terminal_(terminal), out_(out), prefix_(std::move(prefix)), color_(ColorCode(color)) {}
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;
  ~Spinner() { EndAnimation(); }

  void Start() {
    if (!terminal_.is_terminal) return;
    out_.flush();
    if (!terminal_.windows_terminal) {
      // Set before the handlers go in and before the cursor is hidden, so a signal arriving after
      // that finds the terminal to restore.
      g_cursor_fd = terminal_.fd;
      CatchUnlessIgnored(kCursorSignals, ShowCursorOnSignal, g_previous);
      Write("\x1b[?25l");
    }
    // The first frame is drawn before the check starts, so even an instant check shows it.
    DrawFrame(0);
    console_ = out_.rdbuf(&fresh_line_);
    thread_ = std::thread([this] { Animate(); });
  }

  // Text for the spinner's terminal while the spinner may be animating.
  void Print(const std::string& text) {
    if (!terminal_.is_terminal) {
      out_ << text << std::flush;
      return;
    }
    // Flushing reaches SyncConsole, which locks mutex_, so it has to happen before the lock below
    // or this thread would deadlock.
    out_.flush();
    std::lock_guard lock(mutex_);
    ClearFrame();
    Write(text);
    // Text without a final line break holds back further frames, which would otherwise be drawn
    // over it.
    mid_line_ = !text.empty() && text.back() != '\n';
  }

  void Stop(const std::string& final_message) {
    if (!terminal_.is_terminal) {
      out_ << final_message << std::flush;
      return;
    }
    // Comes before the lock because it takes mutex_ itself and waits for the thread, which needs
    // mutex_ to finish.
    EndAnimation();
    std::lock_guard lock(mutex_);
    if (terminal_.windows_terminal) {
      Write("\r\x1b[K\r" + final_message);
    } else {
      Write(kShowCursor + Blank() + final_message);
      RestoreSignals();
    }
  }

  // For FreshLineBuffer: writes `text` to the console the spinner replaced.
  std::streamsize PassOn(const char* text, std::streamsize size) {
    std::lock_guard lock(mutex_);
    if (size <= 0) return 0;
    ClearFrame();
    const std::streamsize written = console_->sputn(text, size);
    // Frames bypass this buffer and go straight to the descriptor, so text left in it would appear
    // out of order.
    console_->pubsync();
    mid_line_ = text[size - 1] != '\n';
    return written;
  }
  int SyncConsole() {
    std::lock_guard lock(mutex_);
    return console_->pubsync();
  }

 private:
  void EndAnimation() {
    if (!thread_.joinable()) return;
    {
      // Setting the flag under the mutex keeps the thread from testing it, missing the
      // notification and sleeping on for another frame.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    out_.rdbuf(console_);
    out_.flush();
  }

  void RestoreSignals() {
    g_cursor_fd = -1;
    // Only a handler that is still ours goes; one set up since then keeps ours behind it.
    for (size_t i = 0; i < std::size(kCursorSignals); ++i) {
      struct sigaction current {};
      if (::sigaction(kCursorSignals[i], nullptr, &current) == 0 &&
          current.sa_handler == ShowCursorOnSignal)
        ::sigaction(kCursorSignals[i], &g_previous[i], nullptr);
    }
  }

  void ClearFrame() {
    // With no frame on screen nothing may be written: a carriage return here would make the second
    // piece of a line overwrite the first.
    if (last_.empty()) return;
    Write(terminal_.windows_terminal ? "\r\x1b[K" : Blank());
    last_.clear();
  }

  void DrawFrame(size_t i) {
    std::string frame = kFrames[i];
    std::string shown =
        terminal_.no_color ? frame : "\x1b[" + std::to_string(color_) + "m" + frame + "\x1b[0m";
    Write((terminal_.windows_terminal ? "" : Blank()) + "\r" + prefix_ + shown);
    // Kept without colour codes, which take no columns. With the prefix "abc " it counts 6
    // characters, the carriage return included, so Blank() writes 6 spaces over the 5 columns in
    // use.
    last_ = "\r" + prefix_ + frame;
  }

  void Animate() {
    std::unique_lock lock(mutex_);
    for (size_t i = 1;; i = (i + 1) % std::size(kFrames)) {
      // Waiting on the condition rather than sleeping lets Stop end the animation at once.
      if (wake_.wait_for(lock, kFrameInterval, [this] { return stopping_; })) return;
      if (!mid_line_) DrawFrame(i);
    }
  }

  std::string Blank() const { return "\r" + std::string(CharacterCount(last_), ' ') + "\r"; }
  void Write(const std::string& text) { WriteAll(terminal_.fd, text); }

  SpinnerTerminal terminal_;
  std::ostream& out_;
  std::string prefix_;
  int color_;
  std::string last_;  // the frame on screen, empty when none is
  bool mid_line_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  FreshLineBuffer fresh_line_{*this};
  std::streambuf* console_ = nullptr;
};

// The buffer has no put area, so single characters arrive here one at a time. An eof argument
// carries no character, and the reply must differ from eof to mean success.
int FreshLineBuffer::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return spinner_.PassOn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize FreshLineBuffer::xsputn(const char* text, std::streamsize size) {
  return spinner_.PassOn(text, size);
}

int FreshLineBuffer::sync() { return spinner_.SyncConsole(); }

}  // namespace

bool ShowSpinnerOn(const SpinnerTerminal& terminal, std::ostream& out, const std::string& prefix,
                   const std::string& successMsg, const std::string& failureMsg,
                   const std::string& failureNote, const std::string& color,
                   const std::function<bool()>& runnable) {
  Spinner spinner(terminal, out, prefix, color);
  spinner.Start();
  bool result = false;
  try {
    result = runnable();
  } catch (...) {
    // An exception counts as a failed check, but failureNote is not printed; the terminal is
    // restored before the exception travels on.
    spinner.Stop(failureMsg);
    throw;
  }
  if (!result) spinner.Print(failureNote);
  spinner.Stop(result ? successMsg : failureMsg);
  return result;
}

bool ShowSpinner(Output& output, const std::string& prefix, const std::string& successMsg,
                 const std::string& failureMsg, const std::string& failureNote,
                 const std::string& color, const std::function<bool()>& runnable) {
  return ShowSpinnerOn(output.Terminal(), output.Out(), prefix, successMsg, failureMsg, failureNote,
                       color, runnable);
}

WaitProgress::WaitProgress(Output& output, std::string what, int total)
    : WaitProgress(output.Out(), std::move(what), total, !output.Terminal().is_terminal) {}

WaitProgress::WaitProgress(std::ostream& out, std::string what, int total, bool plain)
    : out_(out), what_(std::move(what)), total_(total), plain_(plain) {}

// With pauses of 10 seconds, lines appear at attempts 1, 7 and 13: six pauses bring since_line_ to
// the full minute, which is no longer below kProgressEvery.
void WaitProgress::Attempt(int attempt) {
  if (!plain_ || (started_ && since_line_ < kProgressEvery)) return;
  started_ = true;
  since_line_ = std::chrono::milliseconds(0);
  out_ << what_;
  if (total_ > 1) out_ << " (" << attempt << "/" << total_ << ")";
  out_ << std::endl;
}

void WaitProgress::Paused(std::chrono::milliseconds pause) { since_line_ += pause; }

}  // namespace zelkora::system
