#include "k8s/k8s_uninstall.h"

#include <iostream>

namespace zelkora::k8s {

OrFatal<bool> UninstallK8SGateway(const system::Context&, const K8GatewayEnv&) {
  // Removal from Kubernetes is not part of this build yet; say so rather than claim success.
  std::cout << "Removing a gateway from Kubernetes is not supported by this version." << std::endl;
  return false;
}

}  // namespace zelkora::k8s
