#pragma once

#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/context.h"

namespace zelkora::test_support {

// Answers of a scripted child process.
system::CommandResult Ok(std::string output = "");
// A child that ran and ended with `status`, having written `stderr_text`.
system::CommandResult Exited(int status, const std::string& stderr_text = "");
// A program that could not be started.
system::CommandResult NotStarted(const std::string& program);

// A process runner that answers from a script instead of starting anything. A rule names a
// program and a pattern over its arguments joined by blanks ("*" matches any run of
// characters); each matching call takes the rule's next answer, and the last answer repeats.
// The first rule that matches answers; a call no rule matches succeeds with empty output.
class FakeRunner final : public system::ProcessRunner {
 public:
  FakeRunner& On(const std::string& program, const std::string& pattern,
                 std::vector<system::CommandResult> answers);
  FakeRunner& On(const std::string& program, const std::string& pattern,
                 system::CommandResult answer) {
    return On(program, pattern, std::vector<system::CommandResult>{std::move(answer)});
  }

  system::CommandResult Run(const system::CommandSpec& command) override;

  // Every call so far, in order.
  const std::vector<system::CommandSpec>& calls() const { return calls_; }
  // Each call as "program arg arg ..." joined by blanks, for compact assertions.
  std::vector<std::string> CallLines() const;

 private:
  struct Rule {
    std::string program;
    std::string pattern;
    std::deque<system::CommandResult> answers;
  };
  std::vector<Rule> rules_;
  std::vector<system::CommandSpec> calls_;
};

// A clock whose sleeps return at once and are recorded.
class InstantClock final : public system::Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override { sleeps.push_back(duration); }
  std::vector<std::chrono::milliseconds> sleeps;
};

// Changes to a set of variables: a variable changed to nothing is left out.
using VariableChanges = std::map<std::string, std::optional<std::string>>;

// `variables` with `changes` made.
inline std::map<std::string, std::string> Changed(std::map<std::string, std::string> variables,
                                                  const VariableChanges& changes) {
  for (const auto& [name, value] : changes) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  return variables;
}

// An environment of exactly `variables`.
inline system::MapEnvironment Variables(std::map<std::string, std::string> variables) {
  return system::MapEnvironment(std::move(variables));
}

// A context over a fake runner, an instant clock, a captured output and `variables` (the only
// variables the code under test sees: none unless the test hands some in), with the host's fixed
// paths under `root` (a temporary directory of the test's own): root/etc/hosts and so on.
struct FakeContext {
  explicit FakeContext(const std::string& root = "/nonexistent-zc-test",
                       system::MapEnvironment variables = {});
  explicit FakeContext(system::MapEnvironment variables)
      : FakeContext("/nonexistent-zc-test", std::move(variables)) {}
  FakeContext(const FakeContext&) = delete;
  FakeContext& operator=(const FakeContext&) = delete;
  FakeRunner runner;
  InstantClock clock;
  system::CapturedOutput output;
  // What the context reads as its environment; a test may put other variables in its place.
  system::MapEnvironment environment;
  // Who the code under test runs as: the test's own user unless the test plays another, whose
  // entry in the user database has `user_home` as its home (nothing: no entry).
  uid_t user_id = ::getuid();
  uid_t effective_user_id = ::geteuid();
  std::optional<std::string> user_home = "/nonexistent-zc-test/home";
  // What the interface list says: the host's address and the hardware address of every address.
  std::string ip_address;
  std::map<std::string, std::string> hardware_addresses;
  system::Context context;

  // What the code under test has written to its output so far.
  std::string Out() const { return output.OutText(); }
  std::string Err() const { return output.ErrText(); }
};

}  // namespace zelkora::test_support
