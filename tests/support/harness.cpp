/*
 * Gives tests their working ground: temporary directories, files, environment variables, fake
 * programs and child processes. FakeBin and Sandbox keep state in a directory of their own, where
 * a rules file tells the fakes what to answer and a call log is read back afterwards. A Sandbox
 * run goes from Cli through Exec, which wraps the program in a private mount namespace, to Run,
 * which spawns it and gathers its output and status. Rules and fixture files must therefore be
 * written before the run that needs them. Servers take a separate path: StartServer forks one that
 * keeps running, and StopChild ends it by way of WaitForExit.
 */
#include "support/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelkora::test_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zc-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer. The
  // directory is open to its owner only, which is why ShareWithOtherUsers has to widen the mode.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of a destructor.
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  // Close-on-exec: tests write scripts while other threads start programs, and a child that
  // inherited the open file would make running the script fail with "Text file busy".
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A write may take only part of the data, so the loop goes on from `done`. An interrupted write
  // is repeated, while another failure ends the loop and leaves the file shorter.
  for (size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(path.c_str(), &st) == 0;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // The old value is copied before the change below, which may invalidate getenv's pointer. An
  // empty `old_` means the variable was unset, which differs from set to "".
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// Puts back what the constructor found, so two objects for the same name must die in reverse order
// of their making.
ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

namespace {

// Keeps a field on one line and free of real tabs, which separate fields. Each input character is
// looked at once, so added backslashes are not escaped again: a, tab, b becomes the four
// characters a\tb.
std::string EscapeRuleText(const std::string& t) {
  std::string r;
  for (char c : t) {
    if (c == '\\')
      r += "\\\\";
    else if (c == '\n')
      r += "\\n";
    else if (c == '\t')
      r += "\\t";
    else
      r += c;
  }
  return r;
}

}  // namespace

std::string CallRecord(const std::vector<std::string>& argv) {
  std::string line;
  // The separator goes before each field except the first, so an empty argument still shows as an
  // empty field between two tabs.
  for (size_t i = 0; i < argv.size(); ++i) line += (i > 0 ? "\t" : "") + EscapeRuleText(argv[i]);
  return line;
}

namespace {

void AppendRule(const std::string& dir, const std::string& program_and_pattern, int exit_status,
                const std::string& out, const std::string& err) {
  // The stream is closed on return, so the rule is in the file before a program started afterwards
  // reads it. The program and pattern go in unescaped, whereas both output texts are escaped to
  // keep the rule on one line.
  std::ofstream rules(dir + "/rules", std::ios::app);
  rules << program_and_pattern << '\t' << exit_status << '\t' << EscapeRuleText(out) << '\t'
        << EscapeRuleText(err) << '\n';
}

std::vector<std::string> ReadCalls(const std::string& dir) {
  std::vector<std::string> calls;
  std::istringstream in(ReadFile(dir + "/calls.log"));
  std::string line;
  while (std::getline(in, line)) {
    // Empty lines and lines that begin with a blank are not counted as calls. A missing log reads
    // as "" and gives an empty list.
    if (!line.empty() && line[0] != ' ') calls.push_back(line);
  }
  return calls;
}

}  // namespace

FakeBin::FakeBin(const std::vector<std::string>& programs) {
  // Throws when a name is given twice, because the link already exists; Sandbox::Fake replaces the
  // entry instead.
  for (const auto& p : programs) fs::create_symlink(ZC_FAKE, dir_ / p);
}

std::vector<std::pair<std::string, std::string>> FakeBin::ChildEnvironment() const {
  const char* path = std::getenv("PATH");
  return {{"PATH", dir_.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
          {"ZC_FAKE_DIR", dir_.path()}};
}

void FakeBin::Rule(const std::string& program_and_pattern, int exit_status, const std::string& out,
                   const std::string& err) {
  AppendRule(dir_.path(), program_and_pattern, exit_status, out, err);
}

std::vector<std::string> FakeBin::Calls() const { return ReadCalls(dir_.path()); }

// Serves the child's three streams from one poll loop, then reaps it. Reading output and errors
// together matters: a child that fills one pipe while the caller waits on the other would block
// for good.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& input, std::optional<std::chrono::milliseconds> limit) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; an
  // inherited write end would hold back end-of-file here. The dup2 copies made for the child do
  // not carry the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(in_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> cenv;
  // Pointers are taken only once `envs` is complete, since a growing vector moves its strings and
  // would leave earlier pointers dangling.
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // A limited run gets a process group of its own, so that its end takes every child along.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (limit) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets the loop below
    // signal the group as -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must give up the child's ends, or its own copies of the write ends would keep the
  // reads from ever seeing end-of-file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("spawn failed: " + argv[0]);
  }
  RunResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // Input larger than the pipe is then written in parts. A blocking write could wait for a child
    // that is itself waiting for its output to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
  bool killed = false;
  // Ends when the streams are closed, not when the child exits, so a descendant that still holds
  // an output stream keeps the loop going.
  while (out_open || err_open || in_fd >= 0) {
    int wait_ms = -1;
    if (limit && !killed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The remaining time is cut to whole milliseconds, so 0.4 ms left counts as 0 and the limit
      // has passed. After the kill the loop waits without a timeout and drains what is left in the
      // pipes.
      if (left.count() <= 0) {
        ::kill(-pid, SIGKILL);
        killed = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A closed peer shows up as a hang-up without readable data; the read below then returns 0
      // and marks that stream as finished.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out_pipe[0])
          out_open = false;
        else
          err_open = false;
      } else {
        (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 3 stays 3, and death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The flag says that the group was signalled, not how the program itself ended: if it had exited
  // earlier and only a descendant held the streams, the status is still its own.
  if (killed)
    result.err += "\n[killed: still running after " + std::to_string(limit->count()) + " ms]\n";
  return result;
}

Sandbox::Sandbox() {
  fs::create_directories(home());
  fs::create_directories(bin());
  // An overlay needs its upper and work directories on the same file system, so both lie in the
  // sandbox. "etc-mounted" serves as an extra lower layer for /etc.
  for (const char* d : {"var-upper", "var-work", "etc-mounted", "etc-upper", "etc-work"})
    fs::create_directories(dir_ / d);
  WriteFile(dir_ / "rules", "");
  env_["HOME"] = home();
  env_["PATH"] = bin() + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  env_["ZC_FAKE_DIR"] = dir_.path();
  env_["LANG"] = "C.UTF-8";
  env_["TZ"] = "UTC";
}

void Sandbox::Fake(const std::vector<std::string>& programs) {
  for (const auto& p : programs) {
    std::error_code ec;
    // Removing first lets a fake take the place of an earlier link or script of the same name.
    fs::remove(bin() + "/" + p, ec);
    fs::create_symlink(fake_, bin() + "/" + p);
  }
}

void Sandbox::ShareWithOtherUsers() {
  const std::string programs = dir_ / "programs";
  fs::create_directories(programs);
  const auto copy = fs::copy_options::overwrite_existing;
  fs::copy_file(ZC_BINARY, programs + "/zelkora-collector-start", copy);
  fs::copy_file(ZC_FAKE, programs + "/fake", copy);
  program_ = programs + "/zelkora-collector-start";
  fake_ = programs + "/fake";
  for (const auto& entry : fs::directory_iterator(bin())) {
    // Only links to the build's fake are redirected; scripts and other links stay. A replaced link
    // met again is skipped, since it now points to the copy.
    if (entry.is_symlink() && fs::read_symlink(entry.path()) == ZC_FAKE) {
      fs::remove(entry.path());
      fs::create_symlink(fake_, entry.path());
    }
  }
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
  for (const std::string& dir : {dir_.path(), programs, bin()}) fs::permissions(dir, open);
  const std::string log = dir_ / "calls.log";
  // The log must exist beforehand, because other users get no right to create files in the
  // sandbox's directory.
  if (!Exists(log)) WriteFile(log, "");
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read |
                           fs::perms::others_write);
}

void Sandbox::Rule(const std::string& program_and_pattern, int exit_status, const std::string& out,
                   const std::string& err) {
  AppendRule(dir_.path(), program_and_pattern, exit_status, out, err);
}

std::vector<std::string> Sandbox::Calls() const { return ReadCalls(dir_.path()); }

std::string Sandbox::CallsText() const { return ReadFile(dir_ / "calls.log"); }

std::string Sandbox::HostPath(const std::string& absolute) const {
  // Dropping four characters removes "/var" and keeps the slash: /var/voz/info.properties becomes
  // var-upper/voz/info.properties in the sandbox. The directories "/var" and "/etc" themselves
  // match neither prefix and throw.
  if (absolute.rfind("/var/", 0) == 0) return dir_ / ("var-upper" + absolute.substr(4));
  if (absolute.rfind("/etc/", 0) == 0) return dir_ / ("etc-upper" + absolute.substr(4));
  throw std::runtime_error("no sandbox overlay for " + absolute);
}

namespace {

// Copies each regular file mounted over an entry of /etc (a container's hosts, resolv.conf and
// hostname, a test's own hosts file) to the same place under `layer`. An overlay of /etc sees
// /etc's own file system only, and would show what lies beneath those mounts instead.
void CopyFilesMountedInEtc(const std::string& layer) {
  std::istringstream mounts(ReadFile("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, target;
    // The fifth field of a mountinfo line is the mount point.
    fields >> id >> parent >> device >> root >> target;
    // Names with blanks come escaped ("\040"); /etc holds none of those that matter here.
    if (!target.starts_with("/etc/") || target.find('\\') != std::string::npos) continue;
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) continue;
    const std::string copy = layer + target.substr(4);
    fs::create_directories(fs::path(copy).parent_path(), ec);
    fs::copy_file(target, copy, fs::copy_options::overwrite_existing, ec);
  }
}

}  // namespace

RunResult Sandbox::Exec(const std::vector<std::string>& argv, const std::string& input) {
  // A private mount namespace with /var and /etc as overlays whose upper layers live in the
  // sandbox: the program reads fixtures at its fixed paths and its writes never reach the host.
  const std::string d = dir_.path();
  CopyFilesMountedInEtc(d + "/etc-mounted");
  // "set -e" stops the script when a mount fails, so the program never runs on the host's own /var
  // and /etc. Private propagation comes first, to keep the overlays inside the namespace. Of the
  // two lower layers for /etc the left one wins. The final exec replaces the shell, so status and
  // signals are the program's own.
  std::string script =
      "set -e; mount --make-rprivate / ; "
      "mount -t overlay overlay -o lowerdir=/var,upperdir=" +
      d + "/var-upper,workdir=" + d +
      "/var-work /var; "
      "mount -t overlay overlay -o lowerdir=" +
      d + "/etc-mounted:/etc,upperdir=" + d + "/etc-upper,workdir=" + d +
      "/etc-work /etc; "
      "exec \"$@\"";
  // The last "sh" becomes $0 of the script, so "$@" begins with the program.
  std::vector<std::string> full = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh"};
  full.insert(full.end(), argv.begin(), argv.end());
  return Run(full, env_, input, limit_);
}

RunResult Sandbox::Cli(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {program_};
  argv.insert(argv.end(), args.begin(), args.end());
  return Exec(argv, input);
}

pid_t StartServer(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                  const std::string& log, std::optional<UserAndGroup> as) {
  // Everything the child needs is made before the fork: after it, only plain system calls.
  std::string program = argv.at(0);
  // The lookup uses the test's own PATH, even when `env` holds another. A name not found stays as
  // it is, and the child ends with 127 when execve fails.
  if (program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
        program = dir + "/" + program;
        break;
      }
  }
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  if (env != nullptr) {
    for (const auto& e : *env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
  }
  char** envp = env != nullptr ? cenv.data() : environ;
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (null < 0 || out < 0) {
    // The closes may change errno, which the caller is to read after -1.
    const int error = errno;
    if (null >= 0) ::close(null);
    if (out >= 0) ::close(out);
    errno = error;
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Groups are dropped before the user, because setuid takes away the right to change them. The
    // death signal is armed afterwards, as a change of user clears it.
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->group) != 0 || ::setuid(as->user) != 0))
      ::_exit(127);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent ended before the signal was armed
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(program.c_str(), cargv.data(), envp);
    ::_exit(127);
  }
  const int error = errno;
  ::close(null);
  ::close(out);
  errno = error;
  // Only a failed fork gives -1 here; a program that cannot be executed gives a valid pid whose
  // process ends with 127.
  return pid;
}

bool WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD counts as ended: the child was already reaped, or was never ours. The check comes
    // before the deadline, so a limit of 0 still looks once.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void StopChild(pid_t pid, std::chrono::milliseconds limit) {
  // StartServer's -1 must not reach kill, where it would address every process the test may
  // signal; 0 would address the test's own group.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!WaitForExit(pid, limit)) {
    ::kill(pid, SIGKILL);
    // Waits again to reap the killed child, which would otherwise stay a zombie.
    WaitForExit(pid, limit);
  }
}

bool AcceptsTcp(const std::string& address, int port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  // Takes numeric IPv4 addresses only, so a name such as "localhost" gives false.
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  ::close(fd);
  return ok;
}

}  // namespace zelkora::test_support
