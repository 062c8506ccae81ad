#include "commands/status.h"

#include <sys/stat.h>

#include <chrono>

#include "commands/commands.h"
#include "docker/compose.h"
#include "docker/docker_gateway.h"
#include "docker/service_state.h"
#include "k8s/install_claim.h"
#include "k8s/resource_names.h"
#include "k8s/workload_state.h"
#include "settings/install_settings.h"
#include "system/files.h"
#include "system/printable_text.h"
#include "system/properties.h"
#include "system/text.h"

namespace zelkora::commands {

namespace {

using nlohmann::json;

json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// "name=version" lines as an object, in their order.
json VersionList(const std::string& text) {
  json versions = json::object();
  for (const std::string& line : system::SplitLines(text)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    versions[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return versions;
}

json Base(const char* environment) {
  return {{"schema_version", kStatusSchemaVersion},
          {"environment", environment},
          {"installed", nullptr},
          {"state", "unknown"},
          {"gateway", nullptr},
          {"versions", nullptr},
          {"interrupted_install", nullptr},
          {"error", nullptr}};
}

GatewayStatus Finish(json document, int status) {
  static const char* const kStates[] = {"running", "unknown", "", "not-running", "not-installed"};
  document["state"] = kStates[status];
  if (status == kStatusRunning || status == kStatusNotRunning) document["installed"] = true;
  if (status == kStatusNotInstalled) document["installed"] = false;
  return {std::move(document), status};
}

// An install under way or cut short, from the claim it holds on the namespace (its config map as
// kubectl printed it): where it got, whether the cloud's answer is kept, and what finishes it.
// Nothing when the claim cannot be read: the rest of the status says what can be said.
json InterruptedInstall(const system::Context& context, const std::string& ns,
                        const json& claim_map) {
  auto claim = k8s::ClaimFromJson(claim_map.dump());
  if (!claim) return nullptr;
  const k8s::InstallClaim& c = *claim;
  // Whether the answer is kept, without reading the secret itself.
  auto kept = context.Execute(
      "kubectl", {"get", "secret", k8s::kKeptAnswer, "-n", ns, "--ignore-not-found", "-o", "name"});
  const bool answer_kept = kept.ok() && !kept.output.empty();
  const bool live = k8s::ClaimLive(context, c, std::chrono::system_clock::now());
  const std::string who = "process " + c.pid + " on host " + c.host + ", started " + c.started;
  json interrupted = {{"live", live},
                      {"step", k8s::StepName(c.step)},
                      {"registration_kept", answer_kept},
                      {"gateway", TextOrNull(c.gateway)},
                      {"host", TextOrNull(c.host)},
                      {"pid", TextOrNull(c.pid)},
                      {"started", TextOrNull(c.started)},
                      {"renewed", TextOrNull(c.renewed)}};
  if (live) {
    interrupted["what"] = "an install is running now (" + who + ")";
    interrupted["finish"] = nullptr;
    return interrupted;
  }
  interrupted["what"] = "an install stopped " + k8s::StepDescription(c.step) + " (" + who + ")";
  interrupted["finish"] =
      "zelkora-collector-start install -n " + ns + " with the options it was given" +
      (answer_kept ? ": it finishes without a new registration"
                   : ": nothing of the cloud's answer was kept, so it registers again");
  return interrupted;
}

json PodJson(const k8s::PodProblem& pod) {
  return {{"name", pod.name},
          {"reason", pod.reason},
          {"message", TextOrNull(pod.message)},
          {"container", TextOrNull(pod.container)},
          {"image", TextOrNull(pod.image)},
          {"restarts", pod.restarts},
          {"log", pod.log}};
}

GatewayStatus KubernetesStatus(const system::Context& context, const std::string& ns) {
  json document = Base("k8s");
  document["namespace"] = ns;
  document["release"] = nullptr;
  document["workloads"] = json::array();
  auto release = k8s::ReadRelease(context, ns);
  // One kubectl run reads the version list, an install's claim and the release's workloads; a
  // second the pods. Each Go tool's start costs a tenth of a second.
  const std::vector<k8s::WorkloadRef> refs = release && *release
                                                 ? k8s::WorkloadsInManifest((*release)->manifest)
                                                 : std::vector<k8s::WorkloadRef>{};
  std::vector<json> maps;
  auto workloads = k8s::ReadWorkloads(context, ns, refs, /*logs=*/true,
                                      {std::string("configmap/") + k8s::kVersionInfoConfigMap,
                                       std::string("configmap/") + k8s::kInstallClaim},
                                      &maps);
  for (const json& map : maps) {
    const std::string name = map.value("/metadata/name"_json_pointer, std::string());
    if (name == k8s::kVersionInfoConfigMap)
      document["versions"] =
          VersionList(map.value("/data/versionInfo"_json_pointer, std::string()));
    else if (name == k8s::kInstallClaim)
      document["interrupted_install"] = InterruptedInstall(context, ns, map);
  }
  if (!release) {
    document["error"] = "the release could not be read: " + release.error().message;
    return Finish(std::move(document), kStatusUnreadable);
  }
  if (!*release) return Finish(std::move(document), kStatusNotInstalled);
  const k8s::ReleaseState& r = **release;
  document["release"] = {{"name", k8s::kGatewayRelease}, {"status", r.status},
                         {"revision", r.revision},       {"chart_version", r.chart_version},
                         {"app_version", r.app_version}, {"updated", TextOrNull(r.updated)}};
  document["gateway"] = {{"name", nullptr},
                         {"cloud", TextOrNull(r.api_server)},
                         {"client_id", TextOrNull(r.client_id)},
                         {"managed_server", TextOrNull(r.managed_server)},
                         {"profile_type", TextOrNull(r.profile_type)}};
  if (!workloads) {
    document["error"] = "the workloads could not be read: " + workloads.error().message;
    document["installed"] = true;
    return Finish(std::move(document), kStatusUnreadable);
  }
  bool available = r.status == "deployed";
  for (const k8s::WorkloadState& w : *workloads) {
    json pods = json::array();
    for (const k8s::PodProblem& pod : w.pods) pods.push_back(PodJson(pod));
    document["workloads"].push_back({{"kind", w.kind},
                                     {"name", w.name},
                                     {"found", w.found},
                                     {"ready", w.ready},
                                     {"desired", w.desired},
                                     {"available", w.Available()},
                                     {"pods_not_ready", std::move(pods)}});
    available = available && w.Available();
  }
  return Finish(std::move(document), available ? kStatusRunning : kStatusNotRunning);
}

GatewayStatus DockerStatus(const system::Context& context) {
  json document = Base("docker");
  const std::string data_dir = docker::DataDirectory(context);
  document["data_directory"] = data_dir;
  document["data_directory_exists"] = false;
  document["registered"] = false;
  document["compose_command"] = nullptr;
  document["services"] = json::array();
  struct stat st {};
  if (::stat(data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Finish(std::move(document), kStatusNotInstalled);
  document["data_directory_exists"] = true;
  const std::string reg_info = data_dir + "/regInfo";
  const auto property = [&](const char* key) {
    return system::GetProperty(reg_info, key, context.environment);
  };
  const bool registered = !property("API_SERVER").empty();
  document["registered"] = registered;
  if (registered)
    document["gateway"] = {{"name", nullptr},
                           {"cloud", property("API_SERVER")},
                           {"client_id", TextOrNull(property("CLIENT_ID"))},
                           {"managed_server", TextOrNull(property("MANAGED_SERVER"))},
                           {"profile_type", nullptr}};
  if (auto read = system::ReadDataFromFile(data_dir + "/versionInfo"); read)
    document["versions"] = VersionList(*read);
  const std::string command = docker::CheckDockerComposeCommand(context);
  if (command.empty()) {
    document["error"] = "Unable to find docker compose";
    if (registered) document["installed"] = true;
    return Finish(std::move(document), kStatusUnreadable);
  }
  document["compose_command"] = command;
  auto services = docker::ReadServices(context, command, /*logs=*/true);
  if (!services) {
    document["error"] = "the services could not be read: " + services.error().message;
    if (registered) document["installed"] = true;
    return Finish(std::move(document), kStatusUnreadable);
  }
  bool running = !services->empty();
  bool any_container = false;
  for (const docker::ServiceState& s : *services) {
    document["services"].push_back({{"name", s.name},
                                    {"container", s.exists},
                                    {"state", TextOrNull(s.state)},
                                    {"health", TextOrNull(s.health)},
                                    {"running", s.Running()},
                                    {"exit_code", s.exit_code},
                                    {"restarts", s.restarts},
                                    {"image", TextOrNull(s.image)},
                                    {"log", s.log}});
    running = running && s.Running();
    any_container = any_container || s.exists;
  }
  if (!registered && !any_container) return Finish(std::move(document), kStatusNotInstalled);
  return Finish(std::move(document), running ? kStatusRunning : kStatusNotRunning);
}

std::string Field(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "";
  return object[key].get<std::string>();
}

void GatewayLines(const json& gateway, std::vector<std::string>& lines) {
  if (!gateway.is_object()) return;
  std::string line = "Cloud: " + (Field(gateway, "cloud").empty() ? std::string("(unknown)")
                                                                  : Field(gateway, "cloud"));
  std::vector<std::string> details;
  if (!Field(gateway, "client_id").empty())
    details.push_back("client " + Field(gateway, "client_id"));
  if (!Field(gateway, "managed_server").empty())
    details.push_back("managed server " + Field(gateway, "managed_server"));
  if (!Field(gateway, "profile_type").empty())
    details.push_back("profile " + Field(gateway, "profile_type"));
  for (std::size_t i = 0; i < details.size(); ++i)
    line += (i == 0 ? " (" : ", ") + details[i] + (i + 1 == details.size() ? ")" : "");
  lines.push_back(line);
}

void VersionLines(const json& versions, std::vector<std::string>& lines) {
  if (!versions.is_object() || versions.empty()) return;
  std::string line = "Versions:";
  for (const auto& [name, version] : versions.items())
    line += " " + name + "=" + version.get<std::string>();
  lines.push_back(line);
}

}  // namespace

GatewayStatus ReadGatewayStatus(const system::Context& context, const std::string& environment,
                                const std::string& ns) {
  switch (settings::ParseEnvironment(environment)) {
    case settings::Environment::k8s:
      return KubernetesStatus(context, ns);
    case settings::Environment::docker:
      return DockerStatus(context);
    case settings::Environment::invalid:
      break;
  }
  json document = Base("invalid");
  document["environment"] = environment;
  document["error"] =
      "Invalid environment detected. Currently supported environments are docker and k8s";
  return Finish(std::move(document), kStatusUnreadable);
}

std::vector<std::string> StatusText(const json& d) {
  std::vector<std::string> lines;
  const std::string environment = Field(d, "environment");
  const std::string state = Field(d, "state");
  if (environment == "k8s") {
    lines.push_back("Environment: k8s, namespace " + Field(d, "namespace"));
    GatewayLines(d["gateway"], lines);
    if (const json& r = d["release"]; r.is_object())
      lines.push_back("Release solvane-gw: " + Field(r, "status") + ", revision " +
                      std::to_string(r.value("revision", 0)) + ", chart " +
                      Field(r, "chart_version") + ", app " + Field(r, "app_version") +
                      (Field(r, "updated").empty() ? "" : ", updated " + Field(r, "updated")));
    if (d.contains("workloads") && !d["workloads"].empty()) {
      lines.push_back("Workloads:");
      for (const json& w : d["workloads"]) {
        k8s::WorkloadState state_of{Field(w, "kind"),
                                    Field(w, "name"),
                                    w.value("found", false),
                                    w.value("ready", 0),
                                    w.value("desired", 0),
                                    true,
                                    {}};
        for (const json& p : w["pods_not_ready"])
          state_of.pods.push_back({Field(p, "name"), Field(p, "reason"), Field(p, "message"),
                                   Field(p, "image"), Field(p, "container"), p.value("restarts", 0),
                                   p.value("log", std::vector<std::string>{})});
        for (std::string& line : k8s::WorkloadLines(state_of, "  ")) lines.push_back(line);
      }
    }
  } else if (environment == "docker") {
    lines.push_back("Environment: docker, data directory " + Field(d, "data_directory") +
                    (d.value("data_directory_exists", false) ? "" : " (not there)"));
    if (d.value("data_directory_exists", false))
      lines.push_back(d.value("registered", false) ? "Registration: registered"
                                                   : "Registration: none");
    GatewayLines(d["gateway"], lines);
    if (d.contains("services") && !d["services"].empty()) {
      lines.push_back("Services:");
      for (const json& s : d["services"]) {
        docker::ServiceState service{
            Field(s, "name"),        s.value("container", false),
            Field(s, "state"),       Field(s, "health"),
            s.value("exit_code", 0), s.value("restarts", 0),
            Field(s, "image"),       s.value("log", std::vector<std::string>{})};
        for (std::string& line : docker::ServiceLines(service, "  ")) lines.push_back(line);
      }
    }
  }
  VersionLines(d["versions"], lines);
  if (const json& interrupted = d["interrupted_install"]; interrupted.is_object())
    lines.push_back(interrupted.value("live", false)
                        ? "Install under way: " + Field(interrupted, "what")
                        : "Interrupted install: " + Field(interrupted, "what") +
                              "; to finish it, run " + Field(interrupted, "finish"));
  const std::string where = environment == "k8s" ? " in namespace " + Field(d, "namespace") : "";
  if (!Field(d, "error").empty())
    lines.push_back("The gateway's status could not be read: " + Field(d, "error"));
  else if (state == "running")
    lines.push_back("The gateway is installed and running");
  else if (state == "not-running")
    lines.push_back("The gateway is installed but not running");
  else if (state == "not-installed")
    lines.push_back("No gateway is installed" + where);
  return lines;
}

OrFatal<int> RunStatus(const system::Context& context, Options& options, const Args&) {
  using nlohmann::json;
  if (options.output != "text" && options.output != "json") {
    context.out() << "Invalid value for --output: \"" << options.output << "\". Use json or text"
                  << std::endl;
    return kStatusUnreadable;
  }
  GatewayStatus status = ReadGatewayStatus(context, options.environment, options.namespace_);
  if (options.output == "json")
    context.out() << status.document.dump(2, ' ', false, json::error_handler_t::replace)
                  << std::endl;
  else
    // Every text in it came from outside (helm, kubectl, the engine, the cloud's answer): none
    // may move the cursor or rewrite the operator's screen.
    for (const std::string& line : StatusText(status.document))
      context.out() << system::PrintableText(line) << '\n';
  context.out().flush();
  return status.exit_status;
}

}  // namespace zelkora::commands
