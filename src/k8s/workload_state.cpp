#include "k8s/workload_state.h"

#include <yaml.h>

#include <algorithm>
#include <memory>

#include "k8s/cluster_probes.h"
#include "k8s/helm_environment.h"
#include "k8s/helm_errors.h"
#include "k8s/resource_names.h"
#include "k8s/version_info.h"
#include "system/printable_text.h"
#include "system/text.h"

namespace zelkora::k8s {

namespace {

constexpr int kLogLines = 10;

std::string Text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

int Number(const nlohmann::json& object, const char* key, int otherwise = 0) {
  if (!object.is_object()) return otherwise;
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

const nlohmann::json& Member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNone;
  if (!object.is_object()) return kNone;
  auto it = object.find(key);
  return it != object.end() ? *it : kNone;
}

// The items of a kubectl list, or the one object kubectl prints for a single name.
std::vector<nlohmann::json> Items(const nlohmann::json& document) {
  if (document.is_object() && document.contains("items") && document["items"].is_array())
    return document["items"].get<std::vector<nlohmann::json>>();
  if (document.is_object() && document.contains("kind")) return {document};
  return {};
}

bool Selects(const nlohmann::json& workload, const nlohmann::json& pod) {
  const nlohmann::json& match = Member(Member(Member(workload, "spec"), "selector"), "matchLabels");
  const nlohmann::json& labels = Member(Member(pod, "metadata"), "labels");
  if (!match.is_object() || match.empty()) return false;
  if (Text(Member(workload, "metadata"), "namespace") != Text(Member(pod, "metadata"), "namespace"))
    return false;
  for (const auto& [key, value] : match.items())
    if (!labels.is_object() || !labels.contains(key) || labels[key] != value) return false;
  return true;
}

// The condition of `type` among a pod's conditions.
const nlohmann::json& Condition(const nlohmann::json& pod, const std::string& type) {
  static const nlohmann::json kNone;
  const nlohmann::json& conditions = Member(Member(pod, "status"), "conditions");
  if (!conditions.is_array()) return kNone;
  for (const auto& condition : conditions)
    if (Text(condition, "type") == type) return condition;
  return kNone;
}

// One line of outside text: printable, without its line breaks.
std::string OneLine(const std::string& text) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  line = system::PrintableText(line);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

Result<ReleaseState> ReleaseStateFromJson(const std::string& json) {
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (!document.is_object()) return Fail("helm's status is not a JSON document");
  ReleaseState release;
  const nlohmann::json& info = Member(document, "info");
  release.status = Text(info, "status");
  release.updated = Text(info, "last_deployed");
  release.revision = Number(document, "version");
  const nlohmann::json& metadata = Member(Member(document, "chart"), "metadata");
  release.chart_version = Text(metadata, "version");
  release.app_version = Text(metadata, "appVersion");
  release.manifest = Text(document, "manifest");
  const nlohmann::json& reginfo = Member(Member(Member(document, "config"), "kestro"), "reginfo");
  release.api_server = Text(reginfo, "API_SERVER");
  release.client_id = Text(reginfo, "CLIENT_ID");
  release.managed_server = Text(reginfo, "MANAGED_SERVER");
  release.profile_type = Text(reginfo, "PROFILE_TYPE");
  return release;
}

Result<std::optional<ReleaseState>> ReadRelease(const system::Context& context,
                                                const std::string& ns) {
  auto status = context.Execute("helm", {"status", kGatewayRelease, "-n", ns, "-o", "json"},
                                HelmOciEnvironment());
  if (!status.ok()) {
    if (ReleaseNotFound(*status.error)) return std::optional<ReleaseState>();
    return Fail(*status.error);
  }
  auto release = ReleaseStateFromJson(status.output);
  if (!release) return std::unexpected(release.error());
  // helm's status leaves the chart out; its listing names it.
  auto listed = context.Execute("helm", GatewayReleaseStateArguments(ns), HelmOciEnvironment());
  if (!listed.ok()) return Fail(*listed.error);
  auto versions = ReleaseVersionsFromList(listed.output, ns);
  if (versions) {
    release->chart_version = versions->chart_version;
    release->app_version = versions->app_version;
  }
  return std::optional<ReleaseState>(std::move(*release));
}

bool IsWorkloadKind(const std::string& kind) {
  return kind == "Deployment" || kind == "StatefulSet" || kind == "DaemonSet";
}

std::vector<WorkloadRef> WorkloadsInManifest(const std::string& manifest) {
  std::vector<WorkloadRef> refs;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return refs;
  std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(manifest.data()),
                               manifest.size());
  // One frame per open mapping or sequence; a mapping alternates between a key and its value.
  struct Frame {
    bool mapping = false;
    bool want_key = true;
    std::string key;
    std::string path;  // "" for the document's root, "/metadata" below it
  };
  std::vector<Frame> open;
  WorkloadRef current;
  // Where the value that the next event brings sits, and its parent frame moves on to a key.
  const auto value_path = [&open]() -> std::optional<std::string> {
    if (open.empty()) return std::nullopt;
    Frame& parent = open.back();
    if (!parent.mapping) return parent.path + "/-";
    parent.want_key = true;
    return parent.path + "/" + parent.key;
  };
  // A manifest the library cannot read further ends the list where it stopped.
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) break;
    const yaml_event_type_t type = event.type;
    if (type == YAML_DOCUMENT_START_EVENT) {
      current = {};
      open.clear();
    } else if (type == YAML_DOCUMENT_END_EVENT) {
      if (IsWorkloadKind(current.kind) && !current.name.empty() &&
          std::find(refs.begin(), refs.end(), current) == refs.end())
        refs.push_back(current);
    } else if (type == YAML_MAPPING_START_EVENT || type == YAML_SEQUENCE_START_EVENT) {
      const std::string path = value_path().value_or("");
      open.push_back(
          {.mapping = type == YAML_MAPPING_START_EVENT, .want_key = true, .key = "", .path = path});
    } else if (type == YAML_MAPPING_END_EVENT || type == YAML_SEQUENCE_END_EVENT) {
      if (!open.empty()) open.pop_back();
    } else if (type == YAML_SCALAR_EVENT || type == YAML_ALIAS_EVENT) {
      std::string text;
      if (type == YAML_SCALAR_EVENT)
        text.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                    event.data.scalar.length);
      if (!open.empty() && open.back().mapping && open.back().want_key) {
        open.back().key = text;
        open.back().want_key = false;
      } else if (const auto path = value_path(); path && type == YAML_SCALAR_EVENT) {
        if (*path == "/kind") current.kind = text;
        if (*path == "/metadata/name") current.name = text;
      }
    }
    yaml_event_delete(&event);
    if (type == YAML_STREAM_END_EVENT) break;
  }
  return refs;
}

std::optional<PodProblem> JudgePod(const nlohmann::json& pod) {
  PodProblem problem;
  problem.name = Text(Member(pod, "metadata"), "name");
  const nlohmann::json& status = Member(pod, "status");
  const std::string phase = Text(status, "phase");
  if (phase == "Succeeded") return std::nullopt;
  if (Text(Condition(pod, "Ready"), "status") == "True") return std::nullopt;
  const nlohmann::json& scheduled = Condition(pod, "PodScheduled");
  if (Text(scheduled, "status") == "False") {
    problem.reason =
        Text(scheduled, "reason").empty() ? "Unschedulable" : Text(scheduled, "reason");
    problem.message = OneLine(Text(scheduled, "message"));
    return problem;
  }
  const nlohmann::json& specs = Member(Member(pod, "spec"), "containers");
  for (const char* list : {"initContainerStatuses", "containerStatuses"}) {
    const nlohmann::json& containers = Member(status, list);
    if (!containers.is_array()) continue;
    for (const auto& container : containers) {
      if (container.value("ready", false)) continue;
      problem.container = Text(container, "name");
      problem.restarts = Number(container, "restartCount");
      problem.image = Text(container, "image");
      if (problem.image.empty() && specs.is_array())
        for (const auto& spec : specs)
          if (Text(spec, "name") == problem.container) problem.image = Text(spec, "image");
      const nlohmann::json& state = Member(container, "state");
      if (const nlohmann::json& waiting = Member(state, "waiting"); waiting.is_object()) {
        problem.reason = Text(waiting, "reason");
        problem.message = OneLine(Text(waiting, "message"));
        if (problem.reason == "CrashLoopBackOff") {
          const nlohmann::json& last = Member(Member(container, "lastState"), "terminated");
          if (last.is_object())
            problem.message = "last ended: " + Text(last, "reason") + ", exit code " +
                              std::to_string(Number(last, "exitCode"));
        }
      } else if (const nlohmann::json& ended = Member(state, "terminated"); ended.is_object()) {
        problem.reason = Text(ended, "reason").empty() ? "Terminated" : Text(ended, "reason");
        problem.message = "exit code " + std::to_string(Number(ended, "exitCode"));
      } else {
        problem.reason = "NotReady";
        problem.message = "its container " + problem.container + " is not ready yet";
      }
      if (problem.reason.empty()) problem.reason = "Waiting";
      return problem;
    }
  }
  problem.reason = phase.empty() ? "Pending" : phase;
  problem.message = OneLine(Text(status, "message"));
  return problem;
}

bool CannotStart(const PodProblem& problem) {
  static const char* const kFinal[] = {"ImagePullBackOff",           "ErrImagePull",
                                       "InvalidImageName",           "ErrImageNeverPull",
                                       "CreateContainerConfigError", "CreateContainerError"};
  return std::find(std::begin(kFinal), std::end(kFinal), problem.reason) != std::end(kFinal);
}

std::vector<WorkloadState> JudgeWorkloads(const nlohmann::json& objects,
                                          const nlohmann::json& pods) {
  std::vector<WorkloadState> workloads;
  const std::vector<nlohmann::json> pod_items = Items(pods);
  for (const nlohmann::json& object : Items(objects)) {
    WorkloadState w;
    w.kind = Text(object, "kind");
    if (!IsWorkloadKind(w.kind)) continue;
    w.name = Text(Member(object, "metadata"), "name");
    w.found = true;
    const nlohmann::json& status = Member(object, "status");
    const nlohmann::json& spec = Member(object, "spec");
    const int generation = Number(Member(object, "metadata"), "generation", 1);
    w.settled = Number(status, "observedGeneration") >= generation;
    if (w.kind == "DaemonSet") {
      w.desired = Number(status, "desiredNumberScheduled");
      w.ready = Number(status, "numberAvailable");
    } else {
      w.desired = Number(spec, "replicas", 1);
      w.ready = Number(status, w.kind == "Deployment" ? "availableReplicas" : "readyReplicas");
    }
    for (const nlohmann::json& pod : pod_items) {
      if (!Selects(object, pod)) continue;
      if (auto problem = JudgePod(pod)) w.pods.push_back(std::move(*problem));
    }
    workloads.push_back(std::move(w));
  }
  return workloads;
}

Result<std::vector<WorkloadState>> ReadWorkloads(const system::Context& context,
                                                 const std::string& ns,
                                                 const std::vector<WorkloadRef>& refs, bool logs,
                                                 const std::vector<std::string>& also,
                                                 std::vector<nlohmann::json>* also_found) {
  std::vector<WorkloadState> found;
  if (!refs.empty() || !also.empty()) {
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), also.begin(), also.end());
    for (const WorkloadRef& ref : refs) args.push_back(ref.kind + "/" + ref.name);
    for (const std::string& a : {std::string("-n"), ns, std::string("--ignore-not-found"),
                                 std::string("-o"), std::string("json")})
      args.push_back(a);
    auto objects = context.Execute("kubectl", args);
    if (!objects.ok()) return Fail(*objects.error);
    const nlohmann::json listed = nlohmann::json::parse(objects.output, nullptr, false);
    if (also_found != nullptr)
      for (nlohmann::json& object : Items(listed))
        if (!IsWorkloadKind(Text(object, "kind"))) also_found->push_back(std::move(object));
    if (!refs.empty()) {
      auto pods = context.Execute("kubectl", {"get", "pods", "-n", ns, "-o", "json"});
      if (!pods.ok()) return Fail(*pods.error);
      found = JudgeWorkloads(listed, nlohmann::json::parse(pods.output, nullptr, false));
    }
  }
  std::vector<WorkloadState> workloads;
  for (const WorkloadRef& ref : refs) {
    auto it = std::find_if(found.begin(), found.end(), [&](const WorkloadState& w) {
      return w.kind == ref.kind && w.name == ref.name;
    });
    WorkloadState w;
    if (it != found.end())
      w = *it;
    else
      w.kind = ref.kind, w.name = ref.name;
    if (logs)
      for (PodProblem& pod : w.pods) {
        if (pod.reason != "CrashLoopBackOff" || pod.container.empty()) continue;
        auto log = context.Execute("kubectl", {"logs", pod.name, "-c", pod.container, "-n", ns,
                                               "--previous", "--tail", std::to_string(kLogLines)});
        if (!log.ok()) continue;
        for (const std::string& line : system::SplitLines(log.output))
          pod.log.push_back(OneLine(line));
        if (pod.log.size() > static_cast<std::size_t>(kLogLines))
          pod.log.erase(pod.log.begin(), pod.log.end() - kLogLines);
      }
    workloads.push_back(std::move(w));
  }
  return workloads;
}

std::vector<std::string> WorkloadLines(const WorkloadState& w, const std::string& indent) {
  std::vector<std::string> lines;
  if (!w.found) {
    lines.push_back(indent + w.kind + " " + w.name + ": not found in the cluster");
    return lines;
  }
  lines.push_back(indent + w.kind + " " + w.name + ": " + std::to_string(w.ready) + "/" +
                  std::to_string(w.desired) + " ready");
  for (const PodProblem& pod : w.pods) {
    std::string line = indent + "  pod " + pod.name + ": " + pod.reason;
    if (!pod.image.empty() &&
        (pod.reason == "ImagePullBackOff" || pod.reason == "ErrImagePull" ||
         pod.reason == "InvalidImageName" || pod.reason == "ErrImageNeverPull"))
      line += " (image " + pod.image + ")";
    if (pod.reason == "CrashLoopBackOff")
      line += " (container " + pod.container + ", " + std::to_string(pod.restarts) + " restarts)";
    if (!pod.message.empty()) line += ": " + pod.message;
    lines.push_back(line);
    for (const std::string& log : pod.log) lines.push_back(indent + "    | " + log);
  }
  return lines;
}

}  // namespace zelkora::k8s
