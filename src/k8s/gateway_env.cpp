/*
 * Reads the process environment directly, and an unset variable counts as off.
 */
#include "k8s/gateway_env.h"

#include <cstdlib>
#include <cstring>

namespace zelkora::k8s {

bool CloudNativeMode() {
  const char* mode = std::getenv("zelkora_cloud_native");
  return mode != nullptr && std::strcmp(mode, "enable") == 0;
}

}  // namespace zelkora::k8s
