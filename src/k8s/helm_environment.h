#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelkora::k8s {

// What helm needs in its environment to pull charts from an OCI registry.
inline std::vector<std::pair<std::string, std::string>> HelmOciEnvironment() {
  return {{"HELM_EXPERIMENTAL_OCI", "1"}};
}

}  // namespace zelkora::k8s
