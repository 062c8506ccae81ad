#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cloud/registration_response.h"
#include "settings/proxy_details.h"
#include "system/context.h"

namespace zelkora::k8s {

// The Kubernetes installer's record, filled by the install flow. Removal uses `NameSpace` only.
struct K8GatewayEnv {
  std::string NameSpace;
  bool Iso = false;  // on the appliance image
  cloud::RegistrationResponse Registration;
  settings::ProxyDetails ProxyDetails;
  std::string SquidProxy;
  std::string HelmChartVersion;
  std::string ThirdPartyApp;
  std::string Repository;
  std::string StorageClass;
  std::string SnmpTrapV3Credentials;
  std::string RepoUser;
  std::string RepoPassword;  // standard Base64 of the password after a registry login, else ""
  std::string KestroLimits;
  std::string PostgresLimits;
  std::string NativebridgeLimits;
  std::string SquidProxyLimits;
};

// True when `zelkora_cloud_native` is exactly "enable": the gateway already runs in the cluster,
// so no chart is installed and the registration goes into a secret.
bool CloudNativeMode(const system::Context& context);

// What helm needs in its environment to pull charts from an OCI registry.
inline std::vector<std::pair<std::string, std::string>> HelmOciEnvironment() {
  return {{"HELM_EXPERIMENTAL_OCI", "1"}};
}

}  // namespace zelkora::k8s
