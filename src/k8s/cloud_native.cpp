/*
 * Compares the context's environment value exactly, so "Enable" leaves the mode off.
 */
#include "k8s/cloud_native.h"

namespace zelkora::k8s {

bool CloudNativeMode(const system::Context& context) {
  return context.environment.Get("zelkora_cloud_native") == "enable";
}

}  // namespace zelkora::k8s
