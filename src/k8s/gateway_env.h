#pragma once

#include <string>

#include "cloud/registration_response.h"
#include "settings/proxy_details.h"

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

}  // namespace zelkora::k8s
