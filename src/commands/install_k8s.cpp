#include "commands/install_k8s.h"

#include <ostream>

#include "cloud/dependencies.h"
#include "cloud/registration.h"
#include "commands/commands.h"
#include "commands/dry_run.h"
#include "crypto/base64.h"
#include "k8s/cloud_native.h"
#include "k8s/cluster_probes.h"
#include "k8s/dependency_checks.h"
#include "k8s/gateway_env.h"
#include "k8s/gateway_install.h"
#include "k8s/helm_version.h"
#include "k8s/k8s_uninstall.h"
#include "k8s/readiness.h"
#include "k8s/registry_login.h"
#include "k8s/validator_pod.h"
#include "k8s/version_info.h"
#include "settings/defaults.h"
#include "settings/gateway_settings.h"

namespace zelkora::commands {

namespace {

// What the preparation hands on to the registration and the installer.
struct Prepared {
  std::string repository;
  std::string repoPassword;  // Base64 of the password after a registry login
};

// True when `step` succeeded; else prints why the run stops, on a line of its own.
template <class T>
bool Passed(const system::Context& context, const Result<T>& step) {
  if (!step) context.out() << step.error().message << std::endl;
  return step.has_value();
}

Result<std::string> LoginPassword(const settings::InstallSettings& s, RegistryChoice::Login login) {
  if (login == RegistryChoice::Login::with_password) return s.options.repoPass;
  return s.repoFilePassword;
}

// helm is recent enough and the gateway's release is not installed yet.
Status HelmReady(const system::Context& context, const std::string& ns) {
  auto version = k8s::HelmVersion(context);
  if (!version) return Fail("Unable to get helm version");
  if (!k8s::CompareHelmVersion(*version))
    return Fail("Install helm higher than or equal to 3.8.2 ");
  auto state = k8s::GatewayReleaseState(context, ns);
  if (!state) return Fail("Unable to get helm status " + state.error().message);
  if (*state == "deployed") return Fail("Gateway is already registered to cloud");
  // helm would refuse the install only after the activation token was spent.
  if (*state) return Fail(k8s::UnfinishedReleaseLine(**state, ns));
  return {};
}

Status KubernetesReachable(const system::Context& context) {
  auto reached = k8s::KubernetesReachable(context);
  if (!reached) return Fail("Unable to access Kubernetes " + reached.error().message);
  return {};
}

// The registry of the chart and images, logged in to when it needs a login.
Result<Prepared> LogInToRegistry(const system::Context& context, const settings::InstallSettings& s,
                                 const cloud::DependencyResponse& dependencies) {
  const settings::Options& o = s.options;
  const RegistryChoice registry = ChooseRegistry(o, dependencies);
  Prepared prepared{registry.repository, ""};
  if (registry.login == RegistryChoice::Login::missing_credentials)
    return Fail("Please pass valid repository credentials");
  if (registry.login == RegistryChoice::Login::none) return prepared;
  auto password = LoginPassword(s, registry.login);
  if (!password) return std::unexpected(password.error());
  // A dry run checks the login and keeps none.
  const bool logged_in =
      DryRun(o) ? k8s::CheckHelmRegistryLogin(context, o.repoUser, *password, registry.repository)
                : k8s::HelmRegistryLogin(context, o.repoUser, *password, registry.repository);
  if (!logged_in) return Fail("Helm registry login failed. Please pass valid credentials");
  prepared.repoPassword = crypto::Base64Encode(*password);
  return prepared;
}

// The pre-checks that --skip-prechecks leaves out; each prints its own result.
bool PreChecksPass(const system::Context& context, const settings::Options& o,
                   const cloud::DependencyResponse& dependencies, const std::string& repository) {
  const k8s::ReachabilityInputs inputs{o.proxyIp,  o.proxyPort, repository, o.url,
                                       o.userName, o.password,  o.protocol, o.namespace_};
  if (o.iso && !k8s::CheckSystemRequirements(context)) return false;
  k8s::DeleteZelkoraCollectorValidatorPod(context, o.namespace_);
  return k8s::CheckDnsStatus(context, inputs) &&
         k8s::CheckDependencies(context, dependencies, inputs);
}

// True when the namespace exists; else prints why not.
bool NamespaceFound(const system::Context& context, const std::string& ns) {
  auto exists = k8s::NamespaceExists(context, ns);
  if (!exists)
    context.out() << "Error while registering gateway. Error: " << exists.error().message
                  << std::endl;
  else if (!*exists)
    context.out() << "Namespace \"" << ns << "\" not found. Hence skipping the registration."
                  << std::endl;
  return exists && *exists;
}

// No version list of an earlier install is left in the namespace.
Status NoEarlierVersionList(const system::Context& context, const std::string& ns) {
  auto version_info = k8s::VersionInfoConfigMapExists(context, ns);
  if (!version_info) return Fail("Unable to get configmap status " + version_info.error().message);
  if (*version_info)
    return Fail(
        "Configmap kestro-version-info already exists on machine. Please delete it manually and "
        "register again");
  return {};
}

// Checks the cluster, the cloud's requirements and the registry before anything is registered.
std::optional<Prepared> PrepareCluster(const system::Context& context,
                                       const settings::InstallSettings& s) {
  const settings::Options& o = s.options;
  if (!Passed(context, HelmReady(context, o.namespace_))) return std::nullopt;
  if (!Passed(context, KubernetesReachable(context))) return std::nullopt;
  auto dependencies = cloud::GetGatewayDependencyResponse(context, o.url, o.key, s.proxyUrl,
                                                          o.userName, o.password);
  if (!Passed(context, dependencies)) return std::nullopt;
  auto prepared = LogInToRegistry(context, s, *dependencies);
  if (!Passed(context, prepared)) return std::nullopt;
  if (o.skip_prechecks != "true" && !PreChecksPass(context, o, *dependencies, prepared->repository))
    return std::nullopt;
  if (!NamespaceFound(context, o.namespace_)) return std::nullopt;
  if (!Passed(context, NoEarlierVersionList(context, o.namespace_))) return std::nullopt;
  return *prepared;
}

// The installer's record of this run.
k8s::K8GatewayEnv GatewayEnv(const settings::InstallSettings& s,
                             const cloud::RegistrationResponse& registration,
                             const Prepared& prepared) {
  const settings::Options& o = s.options;
  k8s::K8GatewayEnv env;
  env.NameSpace = o.namespace_;
  env.Iso = o.iso;
  env.Registration = registration;
  env.ProxyDetails = settings::MakeProxyDetails(s);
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
  return env;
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

OrFatal<int> KubernetesInstallFlow(const system::Context& context,
                                   const settings::InstallSettings& s) {
  const settings::Options& o = s.options;
  // What is wrong with the gateway settings is found before the cloud is asked anything: after
  // the registration the activation token is spent.
  auto install =
      k8s::PrepareGatewayInstall(context, settings::ReadGatewaySettings(context.environment));
  if (!Passed(context, install)) return 1;
  Prepared prepared{o.repository, ""};
  if (!k8s::CloudNativeMode(context)) {
    auto checked = PrepareCluster(context, s);
    if (!checked) return 1;
    prepared = *checked;
  }
  // Everything above only looked. The installer's record is made here, before anything changes,
  // so that a dry run shows the record the install goes on with; only the cloud's answer is
  // still to come.
  k8s::K8GatewayEnv env = GatewayEnv(s, PendingRegistration(), prepared);
  if (DryRun(o)) return PrintKubernetesPlan(context, s, env, *install);
  k8s::DeleteSolvaneGatewayUninstallJob(context, o.namespace_);

  auto registration = RegisterForInstall(context, s);
  if (!registration) return 1;
  env.Registration = *registration;
  if (!Passed(context, k8s::CreateVersionInfoConfigMap(context, o.namespace_))) return 1;

  auto installed = k8s::InstallGateway(context, env, *install);
  if (!installed) return std::unexpected(installed.error());
  const bool done = Passed(context, *installed);
  context.out() << (done ? "Zelkora gateway installed successfully"
                         : "Zelkora gateway installation failed!")
                << std::endl;
  return done ? 0 : 1;
}

}  // namespace zelkora::commands
