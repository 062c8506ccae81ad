#pragma once

#include "system/context.h"

namespace zelkora::k8s {

// True when `zelkora_cloud_native` is exactly "enable": the gateway already runs in the cluster,
// so no chart is installed and the registration goes into a secret.
bool CloudNativeMode(const system::Context& context);

}  // namespace zelkora::k8s
