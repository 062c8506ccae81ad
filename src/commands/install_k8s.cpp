#include "commands/install_k8s.h"

#include <iostream>

#include "cloud/dependencies.h"
#include "cloud/registration.h"
#include "commands/commands.h"
#include "crypto/base64.h"
#include "k8s/dependency_checks.h"
#include "k8s/gateway_env.h"
#include "k8s/gateway_install.h"
#include "k8s/helm_version.h"
#include "k8s/k8s_uninstall.h"
#include "k8s/readiness.h"
#include "k8s/registry_login.h"
#include "k8s/version_info.h"
#include "settings/defaults.h"
#include "settings/gateway_settings.h"
#include "system/files.h"

namespace zelkora::commands {

namespace {

constexpr const char* kRelease = "solvane-gw";

// What the preparation hands on to the registration and the installer.
struct Prepared {
  std::string repository;
  std::string repoPassword;  // Base64 of the password after a registry login
};

// The file's one final line break is the editor's, not the password's: helm's login drops it
// too, and the chart's pull secret must hold the password that logged in.
std::string WithoutFinalLineBreak(std::string text) {
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

std::optional<std::string> LoginPassword(const settings::Options& o, RegistryChoice::Login login) {
  if (login == RegistryChoice::Login::with_password) return o.repoPass;
  auto content = system::ReadDataFromFile(o.repoFile);
  if (!content) {
    std::cout << "Unable to read repository Password from file" << std::endl;
    return std::nullopt;
  }
  return WithoutFinalLineBreak(*content);
}

bool CheckHelm(const system::Context& context, const std::string& ns) {
  auto version = context.Execute("helm", {"version", "--short"}, k8s::HelmOciEnvironment());
  if (!version.ok()) {
    std::cout << "Unable to get helm version" << std::endl;
    return false;
  }
  if (!k8s::CompareHelmVersion(version.output)) {
    std::cout << "Install helm higher than or equal to 3.8.2 " << std::endl;
    return false;
  }
  auto list = context.Execute("helm", {"list", "-q", "-n", ns}, k8s::HelmOciEnvironment());
  if (!list.ok()) {
    std::cout << "Unable to get helm status " << *list.error << std::endl;
    return false;
  }
  if (ListsGatewayRelease(list.output)) {
    std::cout << "Gateway is already registered to cloud" << std::endl;
    return false;
  }
  return true;
}

bool CheckNamespaceAndConfigMap(const system::Context& context, const std::string& ns) {
  auto namespace_ = context.Execute("kubectl", {"get", "namespace", ns});
  if (!namespace_.ok()) {
    if (namespace_.error->find("not found") != std::string::npos)
      std::cout << "Namespace \"" << ns << "\" not found. Hence skipping the registration."
                << std::flush;
    else
      std::cout << "Error while registering gateway. Error: " << *namespace_.error << std::endl;
    return false;
  }
  auto configMap =
      context.Execute("kubectl", {"get", "configmap", "kestro-version-info", "-n", ns});
  if (!configMap.ok() &&
      configMap.error->find("configmaps \"kestro-version-info\" not found") == std::string::npos) {
    std::cout << "Unable to get configmap status " << *configMap.error << std::endl;
    return false;
  }
  if (configMap.ok() && configMap.output.find("kestro-version-info") != std::string::npos) {
    std::cout << "Configmap kestro-version-info already exists on machine. Please delete it "
                 "manually and register again"
              << std::endl;
    return false;
  }
  return true;
}

// Checks the cluster, the cloud's requirements and the registry before anything is registered.
std::optional<Prepared> PrepareCluster(const system::Context& context, settings::Options& o,
                                       const settings::InstallSettings& s) {
  if (!CheckHelm(context, o.namespace_)) return std::nullopt;
  if (auto version = context.Execute("kubectl", {"version"}); !version.ok()) {
    std::cout << "Unable to access Kubernetes " << *version.error << std::endl;
    return std::nullopt;
  }
  auto dependencies =
      cloud::GetGatewayDependencyResponse(o.url, o.key, s.proxyUrl, o.userName, o.password);
  if (!dependencies) {
    std::cout << dependencies.error().message << std::endl;
    return std::nullopt;
  }

  const RegistryChoice registry = ChooseRegistry(o, *dependencies);
  Prepared prepared{registry.repository, ""};
  if (registry.login == RegistryChoice::Login::missing_credentials) {
    std::cout << "Please pass valid repository credentials" << std::endl;
    return std::nullopt;
  }
  if (registry.login != RegistryChoice::Login::none) {
    auto password = LoginPassword(o, registry.login);
    if (!password) return std::nullopt;
    if (!k8s::HelmRegistryLogin(context, o.repoUser, *password, registry.repository)) {
      std::cout << "Helm registry login failed. Please pass valid credentials" << std::endl;
      return std::nullopt;
    }
    prepared.repoPassword = crypto::Base64Encode(*password);
  }

  if (o.skip_prechecks != "true") {
    const k8s::ReachabilityInputs inputs{o.proxyIp,  o.proxyPort, prepared.repository,
                                         o.url,      o.userName,  o.password,
                                         o.protocol, o.namespace_};
    if (context.iso && !k8s::CheckSystemRequirements(context)) return std::nullopt;
    k8s::DeleteZelkoraCollectorValidatorPod(context, o.namespace_);
    if (!k8s::CheckDnsStatus(context, inputs)) return std::nullopt;
    if (!k8s::CheckDependencies(context, *dependencies, inputs)) return std::nullopt;
  }
  if (!CheckNamespaceAndConfigMap(context, o.namespace_)) return std::nullopt;
  return prepared;
}

}  // namespace

RegistryChoice ChooseRegistry(const settings::Options& o,
                              const cloud::DependencyResponse& dependencies) {
  using Login = RegistryChoice::Login;
  if (o.repository == settings::kDefaultRegistry)
    return {dependencies.RegistryUrl.empty() ? o.repository : dependencies.RegistryUrl,
            Login::none};
  if (o.repoUser.empty()) return {o.repository, Login::none};
  if (!o.repoPass.empty()) return {o.repository, Login::with_password};
  if (!o.repoFile.empty()) return {o.repository, Login::with_password_file};
  return {o.repository, Login::missing_credentials};
}

bool ListsGatewayRelease(const std::string& helm_list_output) {
  size_t start = 0;
  while (start <= helm_list_output.size()) {
    size_t end = helm_list_output.find('\n', start);
    if (end == std::string::npos) end = helm_list_output.size();
    if (helm_list_output.compare(start, end - start, kRelease) == 0) return true;
    start = end + 1;
  }
  return false;
}

OrFatal<int> KubernetesInstallFlow(const system::Context& context, settings::Options& o,
                                   const settings::InstallSettings& s) {
  // What is wrong with the gateway settings or the temporary directory is found before the
  // cloud is asked anything: after the registration the activation token is spent.
  auto install = k8s::PrepareGatewayInstall(context, settings::LoadGatewaySettings());
  if (!install) return 1;
  Prepared prepared{o.repository, ""};
  if (!k8s::CloudNativeMode(context)) {
    auto checked = PrepareCluster(context, o, s);
    if (!checked) return 1;
    prepared = *checked;
  }
  k8s::DeleteSolvaneGatewayUninstallJob(context, o.namespace_);

  auto registration = RegisterForInstall(context, o, s);
  if (!registration) return 1;
  if (!k8s::CreateVersionInfoConfigMap(context, o.namespace_)) return 1;

  k8s::K8GatewayEnv env;
  env.NameSpace = o.namespace_;
  env.Registration = *registration;
  env.ProxyDetails = settings::MakeProxyDetails(o, s);
  env.SquidProxy = o.squidproxy;
  env.HelmChartVersion = o.helmChartVersion;
  env.ThirdPartyApp = o.thirdPartyApp;
  env.Repository = prepared.repository;
  env.StorageClass = o.storageClass;
  env.SnmpTrapV3Credentials = s.snmpTrapV3Credentials;
  env.RepoUser = o.repoUser;
  env.RepoPassword = prepared.repoPassword;
  env.KestroLimits = s.limits.kestroLimits;
  env.PostgresLimits = s.limits.postgresLimits;
  env.NativebridgeLimits = s.limits.nativebridgeLimits;
  env.SquidProxyLimits = s.limits.squidProxyLimits;
  auto installed = k8s::InstallGateway(context, env, std::move(*install));
  if (!installed) return std::unexpected(installed.error());
  std::cout << (*installed ? "Zelkora gateway installed successfully"
                           : "Zelkora gateway installation failed!")
            << std::endl;
  return *installed ? 0 : 1;
}

}  // namespace zelkora::commands
