#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "system/context.h"
#include "system/error.h"

namespace zelkora::k8s {

// What the gateway's release is, read from helm's own status.
struct ReleaseState {
  std::string status;  // helm's: "deployed", "failed", "pending-install", ...
  int revision = 0;
  std::string chart_version;
  std::string app_version;
  std::string updated;   // helm's last-deployed time as it prints it
  std::string manifest;  // every object the release laid down, as helm rendered it
  // The registration values the chart holds that are no secret: the cloud's API server, the
  // client, the managed server and the profile type ("" when absent).
  std::string api_server, client_id, managed_server, profile_type;
};

// The release from the text of "helm status solvane-gw -o json"; the error for a text that is
// not such a document.
Result<ReleaseState> ReleaseStateFromJson(const std::string& json);

// Reads the release of `ns`; nothing when it is not installed, the command error otherwise.
Result<std::optional<ReleaseState>> ReadRelease(const system::Context& context,
                                                const std::string& ns);

// A pod of a workload that is not ready, and why.
struct PodProblem {
  std::string name;
  std::string reason;     // "ImagePullBackOff", "CrashLoopBackOff", "Unschedulable", "Pending"...
  std::string message;    // the kubelet's, registry's or scheduler's own words ("" when none)
  std::string image;      // the image of the container that cannot be pulled
  std::string container;  // the container the reason belongs to
  int restarts = 0;
  std::vector<std::string> log;  // the crashing container's last lines, when they could be read
};

// A workload of the release (Deployment, StatefulSet or DaemonSet) and how far it is up.
struct WorkloadState {
  std::string kind;
  std::string name;
  bool found = false;  // false: the release lists it but the cluster does not hold it
  int ready = 0;
  int desired = 0;
  bool settled = false;  // the controller has observed the workload's latest generation
  std::vector<PodProblem> pods;

  bool Available() const { return found && settled && ready >= desired; }
};

// The kinds whose readiness the gateway's running depends on.
bool IsWorkloadKind(const std::string& kind);

// The workloads among `objects` (a kubectl JSON list or one object): each with its ready and
// desired count ("availableReplicas" of a Deployment, "readyReplicas" of a StatefulSet,
// "numberAvailable" of a DaemonSet), and the problem of every pod among `pods` (a kubectl JSON
// list) that its selector picks and that is not ready.
std::vector<WorkloadState> JudgeWorkloads(const nlohmann::json& objects,
                                          const nlohmann::json& pods);

// Why `pod` is not ready, or nothing when it is: a container's waiting reason with its message
// (the image too for a pull problem), a container that ended, the scheduler's reason, or the
// pod's phase.
std::optional<PodProblem> JudgePod(const nlohmann::json& pod);

// True for a pod that will not start without the operator: its image cannot be pulled or its
// container cannot be made. A crash loop or an unscheduled pod may still clear (a database that
// comes up, a node that joins), so those are waited for to the end.
bool CannotStart(const PodProblem& problem);

// A workload named in a release's manifest.
struct WorkloadRef {
  std::string kind;
  std::string name;
  bool operator==(const WorkloadRef&) const = default;
};

// The workloads among the documents of a helm manifest, in its order: each document's top-level
// "kind" and the "name" of its top-level "metadata", in any YAML form a chart renders them;
// a document the YAML library cannot read ends the list there.
std::vector<WorkloadRef> WorkloadsInManifest(const std::string& manifest);

// The workloads `refs` of `ns` as the cluster holds them (one that is missing as not found),
// with each not-ready pod's reason; with `logs`, the last lines of every crashing container.
// The objects `also` names ("configmap/kestro-version-info") come in the same kubectl run, each
// found one into `also_found`. The command error when they cannot be read.
Result<std::vector<WorkloadState>> ReadWorkloads(const system::Context& context,
                                                 const std::string& ns,
                                                 const std::vector<WorkloadRef>& refs, bool logs,
                                                 const std::vector<std::string>& also = {},
                                                 std::vector<nlohmann::json>* also_found = nullptr);

// "Deployment kestro: 0/1 ready", then one line for each pod problem (its log lines indented
// below it), each line starting with `indent`.
std::vector<std::string> WorkloadLines(const WorkloadState& workload, const std::string& indent);

}  // namespace zelkora::k8s
