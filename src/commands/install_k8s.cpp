#include "commands/install_k8s.h"

#include <chrono>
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
#include "k8s/gateway_wait.h"
#include "k8s/helm_version.h"
#include "k8s/install_claim.h"
#include "k8s/k8s_uninstall.h"
#include "k8s/readiness.h"
#include "k8s/registry_login.h"
#include "k8s/validator_pod.h"
#include "k8s/version_info.h"
#include "settings/defaults.h"
#include "settings/gateway_settings.h"
#include "system/files.h"
#include "system/signals.h"
#include "system/text.h"

namespace zelkora::commands {

namespace {

// This process's command line as the kernel shows it: its secrets masked by the parser.
constexpr const char* kOwnCommandLine = "/proc/self/cmdline";

// An earlier install into the namespace that did not finish, as this one found it: its claim,
// the answer it kept, and the step it had reached (at least "registered" once an answer is kept).
struct Unfinished {
  k8s::InstallClaim claim;
  std::optional<cloud::RegistrationResponse> answer;
  k8s::InstallStep reached = k8s::InstallStep::registering;
};

// What the preparation found of an unfinished install's work, for the re-run to go on from.
struct Leftovers {
  bool deployed = false;        // its release is deployed: only the version list is left
  bool remove_release = false;  // its release was cut short: removed, then installed again
  bool version_list = false;    // its version list config map is there and is kept
};

// What the preparation hands on to the registration and the installer.
struct Prepared {
  std::string repository;
  std::string repoPassword;  // Base64 of the password after a registry login
  Leftovers leftovers;
};

bool ChartStarted(const Unfinished* unfinished) {
  return unfinished != nullptr && unfinished->reached == k8s::InstallStep::chart;
}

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

// helm is recent enough and the gateway's release is not installed yet, or is the release of
// the unfinished install this run finishes.
Status HelmReady(const system::Context& context, const std::string& ns,
                 const Unfinished* unfinished, Leftovers& leftovers) {
  auto version = k8s::HelmVersion(context);
  if (!version) return Fail("Unable to get helm version");
  if (!k8s::CompareHelmVersion(*version))
    return Fail("Install helm higher than or equal to 3.8.2 ");
  auto state = k8s::GatewayReleaseState(context, ns);
  if (!state) return Fail("Unable to get helm status " + state.error().message);
  if (*state && ChartStarted(unfinished)) {
    (*state == "deployed" ? leftovers.deployed : leftovers.remove_release) = true;
    return {};
  }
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
  Prepared prepared{registry.repository, "", {}};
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

// The pre-checks that --skip-prechecks leaves out, but those `skipped` names; each prints its own
// result.
bool PreChecksPass(const system::Context& context, const settings::Options& o,
                   const cloud::DependencyResponse& dependencies, const std::string& repository,
                   const k8s::SkippedChecks& skipped) {
  const k8s::ReachabilityInputs inputs{o.proxyIp,  o.proxyPort, repository, o.url,
                                       o.userName, o.password,  o.protocol, o.namespace_};
  if (o.iso && !skipped.Skip(context, k8s::kResourcesCheck) &&
      !k8s::CheckSystemRequirements(context))
    return false;
  k8s::DeleteZelkoraCollectorValidatorPod(context, o.namespace_);
  return k8s::CheckDnsStatus(context, inputs, {}, skipped) &&
         k8s::CheckDependencies(context, dependencies, inputs, skipped);
}

// The pre-checks that --skip-check names, which must be the fixed ones or the dependencies of the
// cloud's answer.
Result<k8s::SkippedChecks> ChecksToSkip(const settings::Options& o,
                                        const cloud::DependencyResponse& dependencies) {
  std::vector<std::string> names;
  for (const auto& dependency : dependencies.Dependency) names.push_back(dependency.Name);
  return k8s::SkippedChecks::Parse(o.skip_check, names);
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

// No version list of an earlier install is left in the namespace, or only the one of the
// unfinished install this run finishes (made after its registration, so its own).
Status NoEarlierVersionList(const system::Context& context, const std::string& ns,
                            const Unfinished* unfinished, Leftovers& leftovers) {
  auto version_info = k8s::VersionInfoConfigMapExists(context, ns);
  if (!version_info) return Fail("Unable to get configmap status " + version_info.error().message);
  if (*version_info && unfinished != nullptr && unfinished->answer) {
    leftovers.version_list = true;
    return {};
  }
  if (*version_info)
    return Fail(
        "Configmap kestro-version-info already exists on machine. Please delete it manually and "
        "register again");
  return {};
}

// Checks the cluster, the cloud's requirements and the registry before anything is registered.
std::optional<Prepared> PrepareCluster(const system::Context& context,
                                       const settings::InstallSettings& s,
                                       const Unfinished* unfinished) {
  const settings::Options& o = s.options;
  Leftovers leftovers;
  if (!Passed(context, HelmReady(context, o.namespace_, unfinished, leftovers)))
    return std::nullopt;
  if (!Passed(context, KubernetesReachable(context))) return std::nullopt;
  auto dependencies = cloud::GetGatewayDependencyResponse(context, o.url, o.key, s.proxyUrl,
                                                          o.userName, o.password);
  if (!Passed(context, dependencies)) return std::nullopt;
  const bool prechecks = o.skip_prechecks != "true";
  auto skipped = prechecks ? ChecksToSkip(o, *dependencies) : k8s::SkippedChecks{};
  if (!Passed(context, skipped)) return std::nullopt;
  auto prepared = LogInToRegistry(context, s, *dependencies);
  if (!Passed(context, prepared)) return std::nullopt;
  if (prechecks && !PreChecksPass(context, o, *dependencies, prepared->repository, *skipped))
    return std::nullopt;
  if (!NamespaceFound(context, o.namespace_)) return std::nullopt;
  if (!Passed(context, NoEarlierVersionList(context, o.namespace_, unfinished, leftovers)))
    return std::nullopt;
  prepared->leftovers = leftovers;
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

// The unfinished install that `claim` stands for, with the answer it kept; nothing, with the
// reason printed, when the kept answer cannot be read.
std::optional<Unfinished> FindUnfinished(const system::Context& context, const std::string& ns,
                                         const k8s::InstallClaim& claim) {
  auto answer = k8s::ReadKeptAnswer(context, ns);
  if (!answer) {
    context.out() << "Unable to read the kept registration " << k8s::kKeptAnswer << " "
                  << answer.error().message << std::endl;
    return std::nullopt;
  }
  Unfinished unfinished{claim, *answer, claim.step};
  // Without a kept answer nothing after the registration can be finished.
  if (!unfinished.answer) unfinished.reached = k8s::InstallStep::registering;
  if (unfinished.answer && unfinished.reached == k8s::InstallStep::registering)
    unfinished.reached = k8s::InstallStep::registered;
  return unfinished;
}

std::string GatewayNamed(const k8s::InstallClaim& claim) {
  return claim.gateway.empty() ? "the gateway" : "gateway \"" + claim.gateway + "\"";
}

// The first line of a run that finds an unfinished install.
std::string ResumeLine(const Unfinished& unfinished, const std::string& ns) {
  const k8s::InstallClaim& c = unfinished.claim;
  if (!unfinished.answer)
    return "The install of " + GatewayNamed(c) + " into namespace \"" + ns + "\" started " +
           c.started + " was interrupted before the cloud's answer arrived: registering again";
  return "Finishing the install of " + GatewayNamed(c) + " into namespace \"" + ns +
         "\", interrupted " + k8s::StepDescription(unfinished.reached) + " (last recorded " +
         c.renewed + "), with the registration it kept: no new registration";
}

// The dry run's plan of finishing an unfinished install.
int PlanFinish(const system::Context& context, const Unfinished& unfinished,
               const Leftovers& leftovers, const std::string& ns) {
  const std::string quoted = "\"" + ns + "\"";
  std::vector<std::string> steps;
  steps.push_back(unfinished.answer
                      ? "use the registration kept in the secret " + std::string(k8s::kKeptAnswer) +
                            " in namespace " + quoted + ": no new registration"
                      : "register the gateway again (the interrupted install got no answer) and "
                        "keep the answer in the secret " +
                            std::string(k8s::kKeptAnswer));
  steps.push_back(leftovers.version_list
                      ? "keep the config map kestro-version-info"
                      : "create the config map kestro-version-info in namespace " + quoted);
  if (leftovers.remove_release)
    steps.push_back(
        "remove the helm release solvane-gw that the interrupted install left "
        "unfinished");
  if (!leftovers.deployed)
    steps.push_back("install the chart as the helm release solvane-gw in namespace " + quoted);
  steps.push_back("write the installed release's versions into the config map kestro-version-info");
  steps.push_back("remove the install claim " + std::string(k8s::kInstallClaim) +
                  " and the kept registration");
  PrintPlanSteps(context, "install", steps);
  return 0;
}

// Where a signal stopped the install.
enum class Stage { before_registration, registered, chart, version_list };

// Ends an install that a signal stopped between two steps: says what is left and how to finish.
struct Stopper {
  const system::Context& context;
  const system::StopRequests& stop;
  std::string ns;

  int Stop(Stage stage) const {
    const int signal_number = stop.Signal();
    const std::string by = std::string("Install stopped by ") + system::SignalName(signal_number);
    const std::string again =
        "\"" + RerunCommand("zelkora-collector-start install -n " + ns) + "\"";
    if (stage == Stage::before_registration) {
      (void)k8s::ReleaseInstallClaim(context, ns);
      context.out() << by << " before the registration: nothing was registered or installed. Run "
                    << again << " to install" << std::endl;
    } else {
      const char* left = stage == Stage::registered ? "the chart and the version list"
                         : stage == Stage::chart    ? "the chart and the version list"
                                                    : "the version list";
      const char* when = stage == Stage::registered ? "after the registration"
                         : stage == Stage::chart    ? "while installing the chart"
                                                    : "while writing the version list";
      context.out() << by << " " << when << ". Left to do: " << left
                    << "; the registration is kept in namespace \"" << ns << "\". Run " << again
                    << " to finish without a new registration" << std::endl;
    }
    return 128 + signal_number;
  }
};

int InstallFailed(const system::Context& context) {
  context.out() << "Zelkora gateway installation failed!" << std::endl;
  return 1;
}

// The cloud-native install: the gateway runs already; its registration goes into a secret.
OrFatal<int> CloudNativeInstall(const system::Context& context, const settings::InstallSettings& s,
                                const k8s::PreparedInstall& install) {
  const settings::Options& o = s.options;
  k8s::K8GatewayEnv env = GatewayEnv(s, PendingRegistration(), Prepared{o.repository, "", {}});
  if (DryRun(o)) return PrintKubernetesPlan(context, s, env, install);
  k8s::DeleteSolvaneGatewayUninstallJob(context, o.namespace_);
  auto registration = RegisterForInstall(context, s);
  if (!registration) return 1;
  env.Registration = *registration;
  if (!Passed(context, k8s::CreateVersionInfoConfigMap(context, o.namespace_))) return 1;
  auto installed = k8s::InstallGateway(context, env, install);
  if (!installed) return std::unexpected(installed.error());
  if (!Passed(context, *installed)) return InstallFailed(context);
  context.out() << "Zelkora gateway installed successfully" << std::endl;
  return 0;
}

}  // namespace

// The command line of this run as a shell reads it back; its secrets are masked already.
std::string RerunCommand(const std::string& fallback) {
  auto cmdline = system::ReadDataFromFile(kOwnCommandLine);
  if (!cmdline || cmdline->empty()) return fallback;
  std::string command;
  size_t start = 0;
  while (start < cmdline->size()) {
    size_t end = cmdline->find('\0', start);
    if (end == std::string::npos) end = cmdline->size();
    if (!command.empty()) command += ' ';
    command += system::ShellWord(std::string_view(*cmdline).substr(start, end - start));
    start = end + 1;
  }
  return command;
}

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
  if (k8s::CloudNativeMode(context)) return CloudNativeInstall(context, s, *install);

  // Another install at work in the namespace stops this one before anything else; one that
  // was cut short is finished from where it stopped.
  const auto now = std::chrono::system_clock::now();
  auto claim = k8s::ReadInstallClaim(context, o.namespace_);
  std::optional<Unfinished> unfinished;
  if (claim && *claim) {
    if (k8s::ClaimLive(context, **claim, now)) {
      context.out() << k8s::LiveClaimLine(**claim, o.namespace_) << std::endl;
      return 1;
    }
    unfinished = FindUnfinished(context, o.namespace_, **claim);
    if (!unfinished) return 1;
    context.out() << ResumeLine(*unfinished, o.namespace_) << std::endl;
  }
  const Unfinished* earlier = unfinished ? &*unfinished : nullptr;
  auto checked = PrepareCluster(context, s, earlier);
  if (!checked) return 1;
  const Prepared prepared = *checked;
  // Everything above only looked. The installer's record is made here, before anything changes,
  // so that a dry run shows the record the install goes on with; only the cloud's answer is
  // still to come.
  k8s::K8GatewayEnv env = GatewayEnv(s, PendingRegistration(), prepared);
  if (DryRun(o)) {
    if (earlier) return PlanFinish(context, *earlier, prepared.leftovers, o.namespace_);
    return PrintKubernetesPlan(context, s, env, *install);
  }

  // From the claim on, a signal lets the step under way finish and stops at the next one.
  system::StopRequests stop;
  auto taken = k8s::TakeInstallClaim(
      context, o.namespace_,
      k8s::OwnClaim(context,
                    earlier && earlier->answer ? earlier->reached : k8s::InstallStep::registering,
                    o.gatewayName, now),
      earlier ? std::optional(earlier->claim) : std::nullopt);
  if (!taken) {
    context.out() << "Unable to claim namespace \"" << o.namespace_
                  << "\" for the install: " << taken.error().message << std::endl;
    return 1;
  }
  if (*taken == k8s::Claimed::held_by_another) {
    auto holder = k8s::ReadInstallClaim(context, o.namespace_);
    if (holder && *holder)
      context.out() << k8s::LiveClaimLine(**holder, o.namespace_) << std::endl;
    else
      context.out() << "Another install into namespace \"" << o.namespace_
                    << "\" claimed it first. Nothing was changed" << std::endl;
    return 1;
  }
  const Stopper stopper{context, stop, o.namespace_};
  if (stop.Signal()) return stopper.Stop(Stage::before_registration);
  // The pre-checks remove a validator pod that a killed run left; without them it goes here.
  if (o.skip_prechecks == "true") k8s::DeleteZelkoraCollectorValidatorPod(context, o.namespace_);
  k8s::DeleteSolvaneGatewayUninstallJob(context, o.namespace_);

  if (earlier && earlier->answer) {
    env.Registration = *earlier->answer;
  } else {
    auto registration = RegisterForInstall(context, s);
    if (!registration) {
      // Nothing was spent: the namespace is free again.
      (void)k8s::ReleaseInstallClaim(context, o.namespace_);
      return 1;
    }
    env.Registration = *registration;
    if (auto kept = k8s::KeepAnswer(context, o.namespace_, env.Registration); !kept)
      context.out() << "Unable to keep the registration in secret " << k8s::kKeptAnswer << ": "
                    << kept.error().message << std::endl;
  }
  if (stop.Signal()) return stopper.Stop(Stage::registered);
  if (!prepared.leftovers.version_list &&
      !Passed(context, k8s::CreateVersionInfoConfigMap(context, o.namespace_)))
    return 1;
  if (stop.Signal()) return stopper.Stop(Stage::registered);

  if (!prepared.leftovers.deployed) {
    (void)k8s::RenewInstallClaim(context, o.namespace_, k8s::InstallStep::chart);
    if (prepared.leftovers.remove_release) {
      if (auto removed = k8s::RemoveGatewayRelease(context, o.namespace_); !removed) {
        if (stop.Signal()) return stopper.Stop(Stage::chart);
        return std::unexpected(removed.error());
      }
    }
    auto deployed = k8s::DeployGateway(context, env, *install);
    if (stop.Signal()) return stopper.Stop(Stage::chart);
    if (!deployed) return std::unexpected(deployed.error());
    if (!Passed(context, *deployed)) return InstallFailed(context);
  }
  const bool done = Passed(context, k8s::UpdateVersionInfoConfigMap(context, o.namespace_));
  if (stop.Signal() && !done) return stopper.Stop(Stage::version_list);
  if (!done) return InstallFailed(context);
  (void)k8s::ReleaseInstallClaim(context, o.namespace_);
  // The chart is in; with --wait the success line waits for the gateway to run.
  if (s.wait)
    if (const int waited = k8s::WaitForGateway(context, o.namespace_, s.timeout,
                                               [&stop] { return stop.Signal(); });
        waited != 0)
      return waited;
  context.out() << "Zelkora gateway installed successfully" << std::endl;
  return 0;
}

}  // namespace zelkora::commands
