/*
 * Gives a flow its real host and runs its child programs. The four Execute variants differ only in
 * the standard input and the console flag they put in the CommandSpec, and they all go through
 * Context::Run, which adds the debug lines around the runner. MakeSystemContext ties the pieces
 * together.
 */
#include "system/context.h"

#include <pwd.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace zelkora::system {

CommandResult SpawnRunner::Run(const CommandSpec& command) { return RunCommand(command); }

void SystemClock::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

CommandResult Context::Run(const CommandSpec& command) const {
  // With the log off, no debug line is built and no time is taken.
  if (debug == nullptr || !debug->enabled()) return runner.Run(command);
  debug->Write(DebugCommandLine(*debug, command));
  // The steady clock is not moved by changes to the system time, so the duration cannot come out
  // negative.
  const auto start = std::chrono::steady_clock::now();
  CommandResult result = runner.Run(command);
  debug->Write(DebugOutcome(command, result, std::chrono::steady_clock::now() - start));
  return result;
}

CommandResult Context::Execute(
    const std::string& program, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> child_environment) const {
  return Run({program, std::move(arguments), std::nullopt, std::move(child_environment), false});
}

CommandResult Context::ExecuteOnConsole(
    const std::string& program, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> child_environment) const {
  // Our own buffered lines must reach the console before the child's.
  out().flush();
  return Run({program, std::move(arguments), std::nullopt, std::move(child_environment), true});
}

CommandResult Context::ExecuteWithInput(
    const std::string& program, std::vector<std::string> arguments, std::string input,
    std::vector<std::pair<std::string, std::string>> child_environment) const {
  return Run(
      {program, std::move(arguments), std::move(input), std::move(child_environment), false});
}

CommandResult Context::ExecuteOnConsoleWithInput(
    const std::string& program, std::vector<std::string> arguments, std::string input,
    std::vector<std::pair<std::string, std::string>> child_environment) const {
  out().flush();
  return Run({program, std::move(arguments), std::move(input), std::move(child_environment), true});
}

std::optional<std::string> OwnHostName() {
  std::string name = HostName();
  if (name.empty()) return std::nullopt;
  return name;
}

uid_t OwnUserId() { return ::getuid(); }

uid_t OwnEffectiveUserId() { return ::geteuid(); }

std::optional<std::string> UserDatabaseHome(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives status 0 and a null `found`, so both are checked. An entry too
  // long for `buffer` is an error status.
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return std::nullopt;
  // `pw_dir` points into `buffer`, so the text is copied before the buffer goes.
  return std::string(found->pw_dir);
}

Context MakeSystemContext() {
  // Static because the Context holds only references and a pointer to these: copies stay valid
  // after the return, and every call shares one debug log and its secrets.
  static SpawnRunner runner;
  static SystemClock clock;
  static DebugLog debug;
  Context context{runner, clock, "", TheProcessEnvironment(), TheStandardOutput()};
  context.debug = &debug;
  return context;
}

}  // namespace zelkora::system
