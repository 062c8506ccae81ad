#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/debug_log.h"
#include "system/environment.h"
#include "system/host_facts.h"
#include "system/output.h"
#include "system/process.h"
#include "system/tcp_connect.h"

namespace zelkora::system {

// Runs child processes. The program uses SpawnRunner; unit tests script the answers.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual CommandResult Run(const CommandSpec& command) = 0;
};

// posix_spawn without a shell (RunCommand).
class SpawnRunner final : public ProcessRunner {
 public:
  CommandResult Run(const CommandSpec& command) override;
};

// Waits of the polls. Tests record them instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override;
};

// The operating system's host name; nothing when it cannot be had.
std::optional<std::string> OwnHostName();
// The process's real and effective user ids (getuid, geteuid).
uid_t OwnUserId();
uid_t OwnEffectiveUserId();
// The home directory of user `uid` in the user database; nothing when the user has no entry.
std::optional<std::string> UserDatabaseHome(uid_t uid);

// What a flow needs from the world, made once in main and passed down.
struct Context {
  ProcessRunner& runner;
  Clock& clock;
  // Put in front of every fixed host path (HostPath): "" in the program, a directory of the
  // test's own in tests.
  std::string root;
  // The program's environment: its own (TheProcessEnvironment), or the variables a test hands
  // in.
  Environment& environment;
  // Where the program's own lines go: standard output and error (TheStandardOutput), or what a
  // test captures.
  Output& output;

  // The operating system's host name (OwnHostName).
  std::function<std::optional<std::string>()> host_name = OwnHostName;
  // Opens and at once closes a TCP connection (TcpConnect).
  std::function<bool(const std::string& address, std::chrono::milliseconds timeout)> tcp_connect =
      TcpConnect;
  // Who the program runs as (OwnUserId, OwnEffectiveUserId) and the user database's home
  // directories (UserDatabaseHome).
  std::function<uid_t()> user_id = OwnUserId;
  std::function<uid_t()> effective_user_id = OwnEffectiveUserId;
  std::function<std::optional<std::string>(uid_t uid)> user_home = UserDatabaseHome;
  // The host's first non-loopback IPv4 address (GetIpAddress) and the hardware address of the
  // interface that carries an address (GetMacAddress): what the interface list says.
  std::function<std::string()> ip_address = GetIpAddress;
  std::function<std::string(const std::string& address)> hardware_address = GetMacAddress;
  // --debug: each child and each cloud exchange on standard error; nothing without it.
  DebugLog* debug = nullptr;

  // Where the file the program knows as `fixed` ("/etc/hosts") is.
  std::string HostPath(std::string_view fixed) const { return root + std::string(fixed); }
  // The kernel's /proc and /sys.
  HostRoots KernelRoots() const { return {HostPath("/proc"), HostPath("/sys")}; }

  std::ostream& out() const { return output.Out(); }
  std::ostream& err() const { return output.Err(); }

  // Notes a secret of the run, so that a debug line shows it masked.
  void NoteSecret(std::string_view value) const {
    if (debug != nullptr) debug->AddSecret(value);
  }
  // One debug line, when --debug is on.
  void Debug(std::string_view text) const {
    if (debug != nullptr) debug->Write(text);
  }

  // Runs `command` through `runner`; with --debug its command line before it starts and its
  // outcome and duration after it ends.
  CommandResult Run(const CommandSpec& command) const;
  // Both streams captured, stdin from /dev/null; `child_environment` is added to what it inherits.
  CommandResult Execute(
      const std::string& program, std::vector<std::string> arguments,
      std::vector<std::pair<std::string, std::string>> child_environment = {}) const;
  // The child writes straight to the console; `child_environment` is added to what it inherits.
  CommandResult ExecuteOnConsole(
      const std::string& program, std::vector<std::string> arguments,
      std::vector<std::pair<std::string, std::string>> child_environment = {}) const;
  // `input` on the child's standard input: keeps secrets off the command line.
  CommandResult ExecuteWithInput(
      const std::string& program, std::vector<std::string> arguments, std::string input,
      std::vector<std::pair<std::string, std::string>> child_environment = {}) const;
  // `input` on the child's standard input, and the child writes straight to the console.
  CommandResult ExecuteOnConsoleWithInput(
      const std::string& program, std::vector<std::string> arguments, std::string input,
      std::vector<std::pair<std::string, std::string>> child_environment = {}) const;
};

// The production context: real processes, real sleeps, the host's own paths, the process's
// environment and standard streams.
Context MakeSystemContext();

}  // namespace zelkora::system
