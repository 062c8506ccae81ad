/*
 * Plays child processes from a script, so that the code under test meets chosen results while
 * nothing is started. On() appends rules; Run() first records the call, then joins its arguments
 * and walks the rules in the order they were added. FakeContext ties the runner to a clock, an
 * output and an environment, and answers questions about users and addresses from its own fields.
 */
#include "support/fake_runner.h"

namespace zelkora::test_support {

namespace {

// Matches the whole of s. A star first tries to match nothing, then swallows one character and
// tries again: "a*c" on "abbc" drops both b's before c fits.
bool Glob(const char* p, const char* s) {
  if (*p == '\0') return *s == '\0';
  if (*p == '*') return Glob(p + 1, s) || (*s != '\0' && Glob(p, s + 1));
  return *s != '\0' && *p == *s && Glob(p + 1, s + 1);
}

std::string Joined(const std::vector<std::string>& arguments) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) joined += (i ? " " : "") + arguments[i];
  return joined;
}

}  // namespace

system::CommandResult Ok(std::string output) { return {std::move(output), std::nullopt}; }

system::CommandResult Exited(int status, const std::string& stderr_text) {
  return {system::kFailedToExecute, "exit status " + std::to_string(status) + ": " + stderr_text};
}

system::CommandResult NotStarted(const std::string& program) {
  return {system::kFailedToExecute,
          "exec: \"" + program + "\": executable file not found in $PATH: ", false};
}

FakeRunner& FakeRunner::On(const std::string& program, const std::string& pattern,
                           std::vector<system::CommandResult> answers) {
  rules_.push_back({program, pattern, {answers.begin(), answers.end()}});
  return *this;
}

system::CommandResult FakeRunner::Run(const system::CommandSpec& command) {
  calls_.push_back(command);
  const std::string joined = Joined(command.arguments);
  for (auto& rule : rules_) {
    if (rule.program != command.program || !Glob(rule.pattern.c_str(), joined.c_str())) continue;
    if (rule.answers.empty()) return Ok();
    system::CommandResult answer = rule.answers.front();
    // The last answer stays in the queue: with answers A and B, three calls get A, B, B.
    if (rule.answers.size() > 1) rule.answers.pop_front();
    return answer;
  }
  return Ok();
}

std::vector<std::string> FakeRunner::CallLines() const {
  std::vector<std::string> lines;
  for (const auto& call : calls_)
    lines.push_back(call.program + (call.arguments.empty() ? "" : " " + Joined(call.arguments)));
  return lines;
}

FakeContext::FakeContext(const std::string& root, system::MapEnvironment variables)
    : environment(std::move(variables)), context{runner, clock, root, environment, output} {
  // The callbacks read the fields when called, so a test may change them after construction. They
  // hold this, so the object must stay where it was built.
  context.user_id = [this] { return user_id; };
  context.effective_user_id = [this] { return effective_user_id; };
  context.user_home = [this](uid_t uid) {
    return uid == user_id ? user_home : std::optional<std::string>();
  };
  context.ip_address = [this] { return ip_address; };
  context.hardware_address = [this](const std::string& address) {
    auto found = hardware_addresses.find(address);
    return found == hardware_addresses.end() ? std::string() : found->second;
  };
}

}  // namespace zelkora::test_support
