#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system/context.h"
#include "system/error.h"

namespace zelkora::k8s {

// What the install asks of helm and the cluster before anything is registered. Each answer is
// the command error when helm or kubectl cannot give one.

// helm's arguments listing the release "solvane-gw" of `ns` in every state, as JSON. A plain
// "helm list" shows only deployed and failed releases, while helm refuses to install over a
// release in any state ("pending-install" after an interrupted install, "uninstalling" ...).
std::vector<std::string> GatewayReleaseStateArguments(const std::string& ns);

// The state of the release "solvane-gw" in `ns` as helm names it ("deployed",
// "pending-install", "failed", ...), or nothing when there is none.
Result<std::optional<std::string>> GatewayReleaseState(const system::Context& context,
                                                       const std::string& ns);

// The same from helm's JSON list: the status of the entry named exactly "solvane-gw" ("unknown"
// when it has none); an empty output or list is no release.
Result<std::optional<std::string>> GatewayReleaseStateFromList(const std::string& json);

// The line that stops an install over a release left in `state` (anything but "deployed"): the
// state, and how the operator removes it.
std::string UnfinishedReleaseLine(const std::string& state, const std::string& ns);

// Nothing when "kubectl version" reaches the cluster.
Status KubernetesReachable(const system::Context& context);

// Whether "kubectl get namespace <ns>" finds `ns`: an error that says "not found" is the answer
// no, any other failure is an error.
Result<bool> NamespaceExists(const system::Context& context, const std::string& ns);

// Whether "kubectl get configmap kestro-version-info -n <ns>" lists the config map: kubectl's
// own "not found" for it is the answer no, any other failure is an error.
Result<bool> VersionInfoConfigMapExists(const system::Context& context, const std::string& ns);

}  // namespace zelkora::k8s
