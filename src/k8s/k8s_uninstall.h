#pragma once

#include <string>

namespace zelkora::k8s {

// The Kubernetes uninstaller's record.
struct K8GatewayEnv {
  std::string NameSpace;
};

// Removes the Kubernetes gateway from `env.NameSpace`. Returns false when the removal did not
// run, so the caller never reports success for it.
bool UninstallK8SGateway(const K8GatewayEnv& env);

}  // namespace zelkora::k8s
