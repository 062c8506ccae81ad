#include "docker/service_state.h"

#include <algorithm>
#include <ostream>

#include "docker/docker_gateway.h"
#include "system/duration.h"
#include "system/printable_text.h"
#include "system/progress_line.h"
#include "system/signals.h"
#include "system/text.h"

namespace zelkora::docker {

namespace {

constexpr int kLogLines = 10;

std::vector<std::string> Run(const system::Context& context, const std::vector<std::string>& argv,
                             std::string* error, std::string* output = nullptr) {
  if (argv.empty()) {
    *error = "Unable to find docker compose";
    return {};
  }
  auto result = context.Execute(argv[0], {argv.begin() + 1, argv.end()});
  if (!result.ok()) {
    *error = *result.error;
    return {};
  }
  if (output != nullptr) *output = result.output;
  std::vector<std::string> lines;
  for (const std::string& line : system::SplitLines(result.output))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<ServiceState> JudgeServices(const std::vector<std::string>& services,
                                        const nlohmann::json& containers) {
  std::vector<ServiceState> states;
  for (const std::string& name : services) {
    ServiceState s;
    s.name = name;
    if (containers.is_array())
      for (const auto& c : containers) {
        const auto labels = c.value("/Config/Labels"_json_pointer, nlohmann::json::object());
        if (!labels.is_object() || labels.value("com.docker.compose.service", "") != name) continue;
        // A second container of one service (a one-off run) counts only when the first is
        // not running.
        if (s.exists && s.state == "running") continue;
        s.exists = true;
        const auto state = c.value("State", nlohmann::json::object());
        s.state = state.value("Status", "");
        s.exit_code = state.value("ExitCode", 0);
        if (state.contains("Health") && state["Health"].is_object())
          s.health = state["Health"].value("Status", "");
        s.restarts = c.value("RestartCount", 0);
        s.image = c.value("/Config/Image"_json_pointer, std::string());
      }
    states.push_back(std::move(s));
  }
  return states;
}

namespace {

Result<std::vector<std::string>> ServiceNames(const system::Context& context,
                                              const std::string& command) {
  std::string error;
  auto names = Run(context, ComposeServicesCommand(command, ComposeFile(context), false), &error);
  if (!error.empty()) return Fail(error);
  return names;
}

// The containers of the compose file as "docker inspect" shows them: found through the compose
// command, or, once `project` (the compose project label) is known, through docker's own
// listing, which costs a small part of what the compose command costs.
Result<nlohmann::json> Containers(const system::Context& context, const std::string& command,
                                  const std::string& project) {
  std::string error;
  const std::vector<std::string> ids =
      project.empty()
          ? Run(context, ComposeCommand(command, ComposeFile(context), {"ps", "-a", "-q"}), &error)
          : Run(context,
                {"docker", "ps", "-a", "-q", "--filter",
                 "label=com.docker.compose.project=" + project},
                &error);
  if (!error.empty()) return Fail(error);
  if (ids.empty()) return nlohmann::json::array();
  std::vector<std::string> inspect = {"docker", "inspect"};
  inspect.insert(inspect.end(), ids.begin(), ids.end());
  std::string output;
  Run(context, inspect, &error, &output);
  if (!error.empty()) return Fail(error);
  return nlohmann::json::parse(output, nullptr, false);
}

// The compose project the containers belong to, "" when none says.
std::string ProjectOf(const nlohmann::json& containers) {
  if (!containers.is_array()) return "";
  for (const auto& c : containers) {
    const auto labels = c.value("/Config/Labels"_json_pointer, nlohmann::json::object());
    if (labels.is_object() && labels.contains("com.docker.compose.project") &&
        labels["com.docker.compose.project"].is_string())
      return labels["com.docker.compose.project"].get<std::string>();
  }
  return "";
}

// The last log lines of each service that has a container and does not run.
void AddLogs(const system::Context& context, const std::string& command,
             std::vector<ServiceState>& states) {
  for (ServiceState& s : states) {
    if (s.Running() || !s.exists) continue;
    std::string ignored;
    for (const std::string& line :
         Run(context,
             ComposeCommand(command, ComposeFile(context),
                            {"logs", "--no-color", "--tail", std::to_string(kLogLines), s.name}),
             &ignored))
      s.log.push_back(system::PrintableText(line));
    if (s.log.size() > static_cast<std::size_t>(kLogLines))
      s.log.erase(s.log.begin(), s.log.end() - kLogLines);
  }
}

}  // namespace

Result<std::vector<ServiceState>> ReadServices(const system::Context& context,
                                               const std::string& command, bool logs) {
  auto services = ServiceNames(context, command);
  if (!services) return std::unexpected(services.error());
  auto containers = Containers(context, command, "");
  if (!containers) return std::unexpected(containers.error());
  std::vector<ServiceState> states = JudgeServices(*services, *containers);
  if (logs) AddLogs(context, command, states);
  return states;
}

std::vector<std::string> ServiceLines(const ServiceState& s, const std::string& indent) {
  std::string line = indent + s.name + ": ";
  if (!s.exists)
    line += "no container";
  else {
    line += s.state;
    if (!s.health.empty()) line += ", " + s.health;
    if (s.state == "exited" || s.state == "dead")
      line += " (exit code " + std::to_string(s.exit_code) + ")";
    if (s.restarts > 0) line += " (" + std::to_string(s.restarts) + " restarts)";
  }
  std::vector<std::string> lines = {line};
  for (const std::string& log : s.log) lines.push_back(indent + "  | " + log);
  return lines;
}

}  // namespace zelkora::docker

namespace zelkora::docker {

namespace {
// Health checks run every few seconds at best; a read every three seconds sees each change soon.
constexpr std::chrono::milliseconds kPoll{3000};
}  // namespace

int WaitForServices(const system::Context& context, const std::string& command,
                    std::chrono::milliseconds timeout, const std::function<int()>& stopped) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::ostream& out = context.out();
  const std::string not_running =
      "Zelkora gateway is installed but not running: see `zelkora-collector-start status -e "
      "docker` and the services' logs (" +
      system::Join(ComposeCommand(command, ComposeFile(context), {"logs"}), " ") + ")";
  const std::string what =
      "Waiting up to " + system::FormatDuration(timeout) + " for the gateway's services to run";
  system::ProgressLine progress(context.output);
  // The compose file's services stay as they are while it waits.
  auto names = ServiceNames(context, command);
  std::string project;
  for (;;) {
    Result<std::vector<ServiceState>> services = Fail(names ? "" : names.error().message);
    if (names) {
      auto containers = Containers(context, command, project);
      if (containers) {
        if (project.empty()) project = ProjectOf(*containers);
        services = JudgeServices(*names, *containers);
      } else {
        services = std::unexpected(containers.error());
      }
    }
    if (!services) {
      progress.Done();
      out << "The gateway's services could not be read: " << services.error().message << "\n"
          << not_running << std::endl;
      return 1;
    }
    const auto running = std::count_if(services->begin(), services->end(),
                                       [](const ServiceState& s) { return s.Running(); });
    if (!services->empty() && running == static_cast<long>(services->size())) {
      progress.Done();
      out << "Every service of the gateway runs (" << running << " of " << services->size() << ")"
          << std::endl;
      return 0;
    }
    const bool ended = std::any_of(services->begin(), services->end(),
                                   [](const ServiceState& s) { return s.Stopped(); });
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (ended || left <= std::chrono::milliseconds(0)) {
      progress.Done();
      out << (ended ? std::string("A service of the gateway is not running:")
                    : "The gateway did not run within " + system::FormatDuration(timeout) + ":")
          << "\n";
      AddLogs(context, command, *services);
      for (const ServiceState& s : *services)
        if (!s.Running())
          for (const std::string& line : ServiceLines(s, "  ")) out << line << "\n";
      out << not_running << std::endl;
      return 1;
    }
    progress.Report(
        what, std::to_string(running) + " of " + std::to_string(services->size()) + " running",
        system::FormatDuration(left));
    if (stopped() != 0) break;
    context.clock.Sleep(std::min(kPoll, left));
    if (stopped() != 0) break;
  }
  progress.Done();
  const int signal_number = stopped();
  out << "Stopped by " << system::SignalName(signal_number)
      << " while waiting: the gateway is installed and left as it is; "
         "`zelkora-collector-start status -e docker` shows how it runs"
      << std::endl;
  return 128 + signal_number;
}

}  // namespace zelkora::docker
