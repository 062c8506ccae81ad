#pragma once

#include <string>

#include "system/context.h"
#include "system/error.h"

namespace zelkora::k8s {

// What the install asks of helm and the cluster before anything is registered. Each answer is
// the command error when helm or kubectl cannot give one.

// helm's own version as "helm version --short" prints it ("v3.12.0+gc9f554d\n").
Result<std::string> HelmVersion(const system::Context& context);

// Whether "helm list -q -n <ns>" shows the gateway's release "solvane-gw".
Result<bool> GatewayReleaseInstalled(const system::Context& context, const std::string& ns);

// True when a line of "helm list -q" output is exactly "solvane-gw" (no trimming, case as
// written).
bool ListsGatewayRelease(const std::string& helm_list_output);

// Nothing when "kubectl version" reaches the cluster.
Status KubernetesReachable(const system::Context& context);

// Whether "kubectl get namespace <ns>" finds `ns`: an error that says "not found" is the answer
// no, any other failure is an error.
Result<bool> NamespaceExists(const system::Context& context, const std::string& ns);

// Whether "kubectl get configmap kestro-version-info -n <ns>" lists the config map: kubectl's
// own "not found" for it is the answer no, any other failure is an error.
Result<bool> VersionInfoConfigMapExists(const system::Context& context, const std::string& ns);

}  // namespace zelkora::k8s
