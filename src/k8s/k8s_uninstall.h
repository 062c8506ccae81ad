#pragma once

#include "k8s/gateway_env.h"
#include "system/context.h"
#include "system/error.h"

namespace zelkora::k8s {

// Removes the Kubernetes gateway from `env.NameSpace`. True when the removal ran to its end; a
// failed release or secret deletion is a fatal stop.
OrFatal<bool> UninstallK8SGateway(const system::Context& context, const K8GatewayEnv& env);

}  // namespace zelkora::k8s
