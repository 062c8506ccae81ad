#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelkora::test_support {

// A directory removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);  // creates parents
std::string ReadFile(const std::string& path);                        // "" when missing
bool Exists(const std::string& path);

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A bin directory of fake programs for in-process tests. The children that are to find them get
// ChildEnvironment(); the test's own environment stays as it is.
class FakeBin {
 public:
  explicit FakeBin(const std::vector<std::string>& programs);
  void Rule(const std::string& program_and_pattern, int exit_status, const std::string& out = "",
            const std::string& err = "");
  std::vector<std::string> Calls() const;
  std::string dir() const { return dir_.path(); }
  // The bin directory first on PATH, and where the fakes find their rules.
  std::vector<std::pair<std::string, std::string>> ChildEnvironment() const;

 private:
  TempDir dir_;
};

// One call as the fake programs log it: the fields tab-separated, with "\\", tab and line feed
// escaped.
std::string CallRecord(const std::vector<std::string>& argv);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program to its end without a shell, stdin from /dev/null (or `input`), with exactly
// `env` as its environment. With a `limit` the program runs in a process group of its own, which
// is killed once the limit has passed: the status is then 128 + SIGKILL and the error output
// ends with a line saying so.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& input = "",
              std::optional<std::chrono::milliseconds> limit = std::nullopt);
// The same under a name that a test fixture's own Run() cannot hide.
inline RunResult RunProcess(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& env,
                            const std::string& input = "",
                            std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  return Run(argv, env, input, limit);
}

// Starts a server for a test: `argv` (its program looked up on PATH when it names no directory)
// with `env` as its environment ("NAME=value" each; the test's own when null), standard input
// from /dev/null and its output and errors written to `log`, as the user and group `as` when
// given (the kernel forgets the signal below when a process changes its own user, so a server
// that would drop root by itself is started as its user instead). The server gets SIGKILL when
// the thread that started it ends, so that a test process that dies without its destructors (a
// crash, an abort, a Deadline) leaves no server behind. -1, with errno set, when it cannot start.
struct UserAndGroup {
  uid_t user;
  gid_t group;
};
pid_t StartServer(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                  const std::string& log, std::optional<UserAndGroup> as = std::nullopt);

// True when `pid`, a child of ours, has ended within `limit` (and has been reaped).
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit);
// Asks the child `pid` to stop (SIGTERM), then kills it when it has not ended within `limit`.
void StopChild(pid_t pid, std::chrono::milliseconds limit);
// True when a TCP connection to `address`:`port` (IPv4) opens.
bool AcceptsTcp(const std::string& address, int port);

// A sandbox for running the real binary: a temporary HOME, a bin directory of fake programs
// first on PATH, and copy-on-write overlays of /var and /etc so the program sees fixture files
// at its fixed paths while the machine's own files stay untouched.
class Sandbox {
 public:
  Sandbox();

  // Links each name in bin/ to the fake program.
  void Fake(const std::vector<std::string>& programs);
  // Adds a rule (see tests/fakes/fake.cpp): "prog pattern", exit, stdout, stderr.
  void Rule(const std::string& program_and_pattern, int exit_status, const std::string& out = "",
            const std::string& err = "");
  // The calls the fakes saw, one record each, as "prog\targ\targ..." (escaped).
  std::vector<std::string> Calls() const;
  std::string CallsText() const;

  // Host paths as the program will see them; writing here changes only the sandbox.
  std::string HostPath(const std::string& absolute) const;
  void SetApplianceInfo(const std::string& content) {
    WriteFile(HostPath("/var/voz/info.properties"), content);
  }

  std::string home() const { return dir_ / "home"; }
  std::string bin() const { return dir_ / "bin"; }
  std::string path() const { return dir_.path(); }
  std::map<std::string, std::string>& env() { return env_; }
  // From now on each run is killed once `limit` has passed (see Run): for a test whose program,
  // should a refusal it checks stop working, would go on into a long wait instead of failing.
  void LimitEachRun(std::chrono::milliseconds limit) { limit_ = limit; }

  // Lets another user (runuser ... --) run the program and the fakes of this sandbox, whatever
  // the mode of the directories above the build tree (a checkout under /root is out of reach of
  // everyone else): copies both into the sandbox, links the fakes to that copy, opens the
  // sandbox's directory to others and lets them append to the fakes' log. From then on
  // program() and Cli() use the copy.
  void ShareWithOtherUsers();
  // The program Cli() runs: the build's, or the sandbox's copy after ShareWithOtherUsers().
  const std::string& program() const { return program_; }

  // Runs zelkora-collector-start with `args`.
  RunResult Cli(const std::vector<std::string>& args, const std::string& input = "");
  // Runs any program inside the sandbox's namespace.
  RunResult Exec(const std::vector<std::string>& argv, const std::string& input = "");

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::optional<std::chrono::milliseconds> limit_;
  std::string program_ = ZC_BINARY;
  std::string fake_ = ZC_FAKE;
};

}  // namespace zelkora::test_support
