#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace zelkora::system {

namespace {

std::atomic<pid_t> g_running_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    *read.out() = fds[0];
    *write.out() = fds[1];
    return true;
  }
};

std::vector<std::string> BuildEnvironment(const CommandSpec& command) {
  std::vector<std::string> env;
  std::map<std::string, size_t> index;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry = *e;
    index[entry.substr(0, entry.find('='))] = env.size();
    env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : command.environment) {
    auto it = index.find(name);
    if (it != index.end()) {
      env[it->second] = name + "=" + value;
    } else {
      index[name] = env.size();
      env.push_back(name + "=" + value);
    }
  }
  return env;
}

std::string StartFailure(const std::string& program, int error) {
  if (error == ENOENT && program.find('/') == std::string::npos)
    return "exec: \"" + program + "\": executable file not found in $PATH";
  return "fork/exec " + program + ": " + std::strerror(error);
}

std::string SignalName(int sig) {
  std::string name = ::strsignal(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

// What is kept of one captured stream: the first and the last kKeptEnd bytes, with a marker
// naming how much lay between. A child that floods a stream is still read to its end, so it
// never blocks on a full pipe, but the flood does not grow our memory or the error line.
class CappedCapture {
 public:
  void Append(const char* data, size_t size) {
    const size_t to_head = std::min(size, kKeptEnd - head_.size());
    head_.append(data, to_head);
    tail_.append(data + to_head, size - to_head);
    // The tail may grow to twice its bound before it is cut, so cutting costs little per byte.
    if (tail_.size() > 2 * kKeptEnd) Cut();
  }

  std::string Take() {
    if (tail_.size() > kKeptEnd) Cut();
    if (left_out_ == 0) return head_ + tail_;
    return head_ + "\n[... " + std::to_string(left_out_) + " bytes left out ...]\n" + tail_;
  }

 private:
  void Cut() {
    const size_t drop = tail_.size() - kKeptEnd;
    left_out_ += drop;
    tail_.erase(0, drop);
  }

  std::string head_;
  std::string tail_;
  size_t left_out_ = 0;
};

// Moves data between the child's pipes until both output streams close. Polling all of them
// at once is what keeps a child that fills one pipe while we wait on another from deadlocking.
void Pump(int out_fd, int err_fd, int in_fd, const std::string& input, CappedCapture& out,
          CappedCapture& err) {
  size_t written = 0;
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        (fd == out_fd ? out_fd : err_fd) = -1;
        continue;
      }
      (fd == out_fd ? out : err).Append(buffer, static_cast<size_t>(r));
    }
  }
}

// The pipes between us and a child: its output and error streams when they are captured, its
// input when it is fed, /dev/null as its input otherwise.
struct ChildStreams {
  explicit ChildStreams(const CommandSpec& command)
      : capture(!command.to_console), feed(command.input.has_value() && !command.input->empty()) {}

  // False, with errno set, when a pipe or /dev/null cannot be opened.
  bool Open() {
    if ((capture && (!out.open() || !err.open())) || (feed && !in.open())) return false;
    if (!feed) *null_in.out() = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return feed || null_in.get() >= 0;
  }

  const bool capture;
  const bool feed;
  Pipe out, err, in;
  Fd null_in;
};

CommandResult NotStarted(const CommandSpec& command, int error) {
  return {kFailedToExecute, StartFailure(command.program, error) + ": ", false};
}

// Starts the child on `streams` without a shell; 0 and its `pid`, or posix_spawnp's error. Our
// ends of the child's side are closed either way, so that the pipes see the child's end alone.
int Spawn(const CommandSpec& command, ChildStreams& streams, bool caller_ignores_sigpipe,
          pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions,
                                   streams.feed ? streams.in.read.get() : streams.null_in.get(), 0);
  if (streams.capture) {
    posix_spawn_file_actions_adddup2(&actions, streams.out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, streams.err.write.get(), 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!caller_ignores_sigpipe) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto env_strings = BuildEnvironment(command);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  streams.out.write.reset();
  streams.err.write.reset();
  streams.in.read.reset();
  return rc;
}

// Feeds the child its input and reads what it writes until it closes its streams.
void Exchange(const CommandSpec& command, ChildStreams& streams, CappedCapture& out,
              CappedCapture& err) {
  int in_fd = -1;
  if (streams.feed) {
    in_fd = streams.in.write.get();
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  Pump(streams.capture ? streams.out.read.get() : -1, streams.capture ? streams.err.read.get() : -1,
       in_fd, command.input.value_or(""), out, err);
  if (streams.feed) *streams.in.write.out() = -1;  // Pump closed it.
}

// The wait status of `pid`, once it has ended.
int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// What a child that ran and ended with wait status `status` amounts to.
CommandResult Outcome(const CommandSpec& command, int status, CappedCapture& out,
                      CappedCapture& err) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {out.Take(), std::nullopt};
  std::string failure = WIFSIGNALED(status) ? "signal: " + SignalName(WTERMSIG(status))
                                            : "exit status " + std::to_string(WEXITSTATUS(status));
  // A child on the console kept its error stream to itself: the run error is the failure alone.
  if (command.to_console) return {kFailedToExecute, failure};
  return {kFailedToExecute, failure + ": " + err.Take(), true, out.Take()};
}

}  // namespace

CommandResult RunCommand(const CommandSpec& command) {
  // A child that exits before reading its input must not kill us. Whether our caller ignored
  // the signal is learnt on the first call: only then does a child get the default action back.
  static const bool caller_ignores_sigpipe = ::signal(SIGPIPE, SIG_IGN) == SIG_IGN;

  ChildStreams streams(command);
  if (!streams.Open()) return NotStarted(command, errno);
  pid_t pid = -1;
  if (int rc = Spawn(command, streams, caller_ignores_sigpipe, pid); rc != 0)
    return NotStarted(command, rc);
  g_running_child = pid;
  CappedCapture out, err;
  Exchange(command, streams, out, err);
  const int status = Wait(pid);
  g_running_child = 0;
  return Outcome(command, status, out, err);
}

pid_t RunningChild() { return g_running_child; }

}  // namespace zelkora::system
