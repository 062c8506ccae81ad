#include "appliance/ha_addons.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "k8s/helm_environment.h"
#include "k8s/helm_errors.h"
#include "k8s/registry_login.h"
#include "settings/install_settings.h"
#include "settings/troubleshooting.h"
#include "system/console.h"
#include "system/files.h"
#include "system/text.h"

namespace zelkora::appliance {

namespace {

constexpr const char* kChartPath = "/zelkora-registry/gateway-cluster-charts/";
// These versions are passed to helm with --version, so a run installs the same charts whatever
// newer ones the registry holds.
constexpr const char* kMetallbVersion = "4.4.3";
constexpr const char* kLonghornVersion = "1.5.3";
constexpr const char* kAddressPoolVersion = "2.0.0";

std::string ChartReference(const std::string& repository, const std::string& chart) {
  return "oci://" + repository + kChartPath + chart;
}

// The chart installs write straight to the console; helm needs OCI support switched on.
system::CommandResult RunHelmOnConsole(const system::Context& context,
                                       std::vector<std::string> arguments) {
  return context.ExecuteOnConsole("helm", std::move(arguments), k8s::HelmOciEnvironment());
}

// Logs helm in to the chart registry when a registry user is given. False ends the steps.
bool LoginToRegistry(const system::Context& context, const settings::Options& options,
                     const RegistryCredentials& credentials) {
  // ReadRegistryCredentials returns an empty user when none was given; the charts are then fetched
  // without a login from here.
  if (credentials.user.empty()) return true;
  if (!k8s::HelmRegistryLogin(context, credentials.user, credentials.password,
                              options.ha_repository)) {
    context.out() << "Helm registry login failed. Please pass valid credentials" << std::endl;
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> MetallbInstallArguments(const std::string& repository) {
  // The image registry is set separately for the controller and the speaker, and --set-string
  // keeps helm from reading the value as a number or boolean.
  return {"install",
          "metallb",
          ChartReference(repository, "metallb"),
          "--version",
          kMetallbVersion,
          "--set-string",
          "controller.image.registry=" + repository,
          "--set-string",
          "speaker.image.registry=" + repository,
          "--create-namespace",
          "-n",
          kMetallbNamespace};
}

std::vector<std::string> LonghornInstallArguments(const std::string& repository) {
  return {"install",
          "longhorn",
          ChartReference(repository, "longhorn"),
          "--version",
          kLonghornVersion,
          "--set-string",
          "imageRepository=" + repository,
          "--create-namespace",
          "-n",
          kLonghornNamespace};
}

std::vector<std::string> AddressPoolInstallArguments(const std::string& repository,
                                                     const std::string& loadbalancer_ip) {
  return {"install",
          "ipaddresspool",
          ChartReference(repository, "ipaddresspool"),
          "--version",
          kAddressPoolVersion,
          "--set",
          "IPAddressPool={" + loadbalancer_ip + "}",
          "--create-namespace",
          "-n",
          kMetallbNamespace};
}

std::vector<std::string> ClusterIpArguments(const std::string& namespace_) {
  // The quotes belong to the jsonpath argument and come back around the address; getClusterIp
  // removes them.
  return {"get",
          "service",
          "longhorn-backend",
          "-n",
          namespace_,
          "-o",
          "jsonpath='{ .spec.clusterIP }'"};
}

std::vector<std::string> ReadyReplicasArguments(const std::string& namespace_) {
  return {"get",
          "deployments",
          "metallb-controller",
          "-n",
          namespace_,
          "-o",
          "jsonpath='{.status.readyReplicas}'"};
}

std::string LonghornProbeAddress(const std::string& cluster_ip) {
  // An IPv6 address needs brackets to keep its own colons apart from the one before the port:
  // "fd00::5" becomes "[fd00::5]:" followed by the port.
  if (cluster_ip.find(':') != std::string::npos)
    return "[" + cluster_ip + "]:" + kLonghornBackendPort;
  return cluster_ip + ":" + kLonghornBackendPort;
}

bool MetallbReady(const std::string& ready_replicas) {
  // kubectl echoes the quotes of the jsonpath around the count, and prints nothing at all
  // while no replica is ready.
  const auto begin = ready_replicas.find_first_not_of("' \t\r\n");
  if (begin == std::string::npos) return false;
  const auto end = ready_replicas.find_last_not_of("' \t\r\n");
  // For "'2'" begin and end are both 1, so the length is 1 and the count is "2".
  const std::string count = ready_replicas.substr(begin, end - begin + 1);
  // Text other than digits, such as a message in place of a count, means not ready.
  if (!std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // One nonzero digit is enough, so "0" and "00" are not ready while "10" is; without a conversion
  // to a number, a long count cannot overflow.
  return count.find_first_not_of('0') != std::string::npos;
}

std::string MetallbFailureLine(const std::string& repository, const std::string& loadbalancer_ip) {
  std::string command = "helm";
  for (const auto& argument : AddressPoolInstallArguments(repository, loadbalancer_ip))
    command += " " + system::ShellWord(argument);
  return "Metallb is not running. Please check the matallb status and run following command "
         "manually. Command: " +
         command + " ✘\n";
}

Result<RegistryCredentials> ReadRegistryCredentials(const settings::Options& options) {
  // Without a user, a given password or password file is ignored, and empty credentials count as
  // success.
  if (options.repoUser.empty()) return RegistryCredentials{};
  RegistryCredentials credentials{options.repoUser, options.repoPass};
  // A password given directly wins over the file, which is then not read at all.
  if (!credentials.password.empty()) return credentials;
  if (options.repoFile.empty()) return Fail("Please pass valid repository credentials");
  auto read = settings::ReadRepositoryPassword(options.repoFile);
  if (!read) return std::unexpected(read.error());
  credentials.password = std::move(*read);
  return credentials;
}

OrFatal<void> ConfigureHA(const system::Context& context, const K8HAEnv& env,
                          const InstalledAddOns& installed) {
  // The order of this array is the install order. The first failure ends the loop, so Longhorn is
  // not tried after a failed MetalLB, and a MetalLB already installed stays in place when Longhorn
  // fails.
  const std::pair<bool, std::vector<std::string>> charts[] = {
      {installed.metallb, MetallbInstallArguments(env.Repository)},
      {installed.longhorn, LonghornInstallArguments(env.Repository)}};
  for (const auto& [present, arguments] : charts) {
    if (present) continue;
    auto install = RunHelmOnConsole(context, arguments);
    if (!install.ok()) return Fatal(*install.error);
  }
  return {};
}

OrFatal<bool> ConfigureHighAvailability(const system::Context& context,
                                        const settings::Options& options,
                                        const InstalledAddOns& installed) {
  // Checked here as well as in the callers' paths, so the charts are not installed for a pool that
  // would have no address.
  if (options.loadbalancer_ip.empty()) {
    context.out() << "LoadBalancer-Ip required" << std::endl;
    return false;
  }
  const K8HAEnv env{options.namespace_, options.enable_ha, options.loadbalancer_ip,
                    options.ha_repository};
  if (auto configured = ConfigureHA(context, env, installed); !configured)
    return std::unexpected(configured.error());
  context.out() << "HA enabled successfully" << std::endl;
  return true;
}

std::string getClusterIp(const system::Context& context, const std::string& namespace_) {
  auto lookup = context.Execute("kubectl", ClusterIpArguments(namespace_));
  // A failed lookup is printed but not returned as a failure; the caller gets whatever output
  // there was, without quotes, and may simply ask again.
  if (!lookup.ok()) context.out() << "Error:  " << *lookup.error << std::endl;
  std::string address = std::move(lookup.output);
  std::erase(address, '\'');
  return address;
}

bool CheckLongHornStatus(const system::Context& context, const std::string& namespace_) {
  // The address is looked up anew for each probe, because the service may not exist yet when the
  // waiting starts.
  return context.tcp_connect(LonghornProbeAddress(getClusterIp(context, namespace_)),
                             kLonghornConnectTimeout);
}

bool WaitForLonghorn(const system::Context& context) {
  context.out() << "waiting for longhorn to come up" << std::endl;
  bool running = false;
  // The spinner only animates the wait on a terminal, a log gets the progress lines; the
  // outcome is printed as a line below, so the spinner's own check never fails.
  system::ShowSpinner(context.output, "Waiting for longhorn-backend ", "", "",
                      settings::TroubleshootingNote(), "green", [&] {
                        system::WaitProgress progress(
                            context.output, "Waiting for longhorn-backend", kLonghornProbes);
                        // Ends at the first successful connect. A failed last probe is followed by
                        // a pause too, so a full timeout takes kLonghornProbes pauses on top of
                        // the lookups and connects.
                        for (int attempt = 1; attempt <= kLonghornProbes && !running; ++attempt) {
                          progress.Attempt(attempt);
                          running = CheckLongHornStatus(context, kLonghornNamespace);
                          if (!running) {
                            context.clock.Sleep(kLonghornPause);
                            progress.Paused(kLonghornPause);
                          }
                        }
                        return true;
                      });
  context.out() << (running ? "longhorn is running" : "unable to get longhorn status") << std::endl;
  return running;
}

bool MetallbControllerStatus(const system::Context& context, const std::string& namespace_,
                             const settings::Options& options) {
  // Unlike in WaitForLonghorn, the outcome of the check itself goes to ShowSpinner, together with
  // a success and a failure line, and the spinner's return value becomes the result.
  return system::ShowSpinner(
      context.output, "Waiting for metallb to come up ", "Metallb is running ✔\n",
      MetallbFailureLine(options.ha_repository, options.loadbalancer_ip),
      settings::TroubleshootingNote(), "green", [&] {
        system::WaitProgress progress(context.output, "Waiting for metallb to come up",
                                      kMetallbProbes);
        for (int count = 1; count <= kMetallbProbes; ++count) {
          progress.Attempt(count);
          auto ready = context.Execute("kubectl", ReadyReplicasArguments(namespace_));
          if (!ready.ok()) context.out() << "Error:  " << *ready.error << std::endl;
          // A failed kubectl call does not end the wait. Its output is judged like any other, and
          // an empty one is not ready, so the next attempt follows after the pause.
          if (MetallbReady(ready.output)) return true;
          context.clock.Sleep(kMetallbPause);
          progress.Paused(kMetallbPause);
        }
        return false;
      });
}

OrFatal<bool> RunHighAvailabilitySteps(const system::Context& context,
                                       const settings::Options& options,
                                       const RegistryCredentials& credentials,
                                       const InstalledAddOns& installed) {
  // The login has to come before the charts, which are pulled from the same registry.
  if (!LoginToRegistry(context, options, credentials)) return false;
  auto configured = ConfigureHighAvailability(context, options, installed);
  // Passes on both a fatal error and a plain false, whose message has been printed by then.
  if (!configured || !*configured) return configured;
  if (!WaitForLonghorn(context)) return false;
  if (!MetallbControllerStatus(context, kMetallbNamespace, options)) return false;
  // Tested only after both waits, so a pool installed earlier still gives success only when
  // Longhorn and MetalLB respond.
  if (installed.address_pool) return true;
  // Installed last because the pool is configuration for MetalLB, whose controller should be up to
  // accept it.
  auto pool = RunHelmOnConsole(
      context, AddressPoolInstallArguments(options.ha_repository, options.loadbalancer_ip));
  if (!pool.ok()) return Fatal(*pool.error);
  return true;
}

std::vector<std::string> ReleaseStatusArguments(const std::string& release,
                                                const std::string& namespace_) {
  return {"status", release, "-n", namespace_};
}

Result<std::optional<std::string>> ReleaseStatus(const system::Context& context,
                                                 const std::string& release,
                                                 const std::string& namespace_) {
  auto status = context.Execute("helm", ReleaseStatusArguments(release, namespace_),
                                k8s::HelmOciEnvironment());
  if (!status.ok()) {
    // Keeps three answers apart: nullopt for a release that does not exist, an error when helm
    // could not tell, and otherwise the status text.
    if (k8s::ReleaseNotFound(*status.error)) return std::nullopt;
    return Fail(*status.error);
  }
  constexpr std::string_view kStatusLine = "STATUS: ";
  for (const std::string& line : system::SplitLines(status.output))
    if (line.starts_with(kStatusLine)) return line.substr(kStatusLine.size());
  // Helm knew the release but printed no status line. The empty text differs from nullopt, so
  // FindInstalledAddOns reports an unknown state instead of treating the chart as absent.
  return std::string();
}

Result<InstalledAddOns> FindInstalledAddOns(const system::Context& context) {
  InstalledAddOns installed;
  // Ties each release to the flag it sets. The pointers refer to the local result above, so the
  // table must not outlive this function.
  const struct {
    const char* release;
    const char* namespace_;
    bool* present;
  } releases[] = {{"metallb", kMetallbNamespace, &installed.metallb},
                  {"longhorn", kLonghornNamespace, &installed.longhorn},
                  {"ipaddresspool", kMetallbNamespace, &installed.address_pool}};
  for (const auto& r : releases) {
    auto status = ReleaseStatus(context, r.release, r.namespace_);
    if (!status) return Fail("Unable to get helm status " + status.error().message);
    // The flag stays false, which later makes the install steps include this chart.
    if (!*status) continue;
    // helm install refuses a name in use, and a release that did not deploy is the operator's
    // to look at before anything is installed beside it.
    if (**status != "deployed") {
      const std::string state = (*status)->empty() ? "in an unknown state" : **status;
      return Fail("The helm release " + std::string(r.release) + " in " + r.namespace_ + " is " +
                  state + ": remove it (helm uninstall " + r.release + " -n " + r.namespace_ +
                  ") and run setup init again");
    }
    *r.present = true;
  }
  return installed;
}

OrFatal<bool> CompleteHighAvailability(const system::Context& context,
                                       const settings::Options& options) {
  // Done before the options are checked, so a repeated run on a complete host succeeds without an
  // address or registry credentials.
  auto installed = FindInstalledAddOns(context);
  if (!installed) {
    context.out() << installed.error().message << std::endl;
    return false;
  }
  if (installed->metallb && installed->longhorn && installed->address_pool) {
    context.out() << "High availability add-ons are already installed" << std::endl;
    return true;
  }
  // Required even when only Longhorn is absent, because ConfigureHighAvailability refuses an empty
  // address and the MetalLB failure line prints it.
  if (options.loadbalancer_ip.empty()) {
    context.out() << "LoadBalancer-Ip required" << std::endl;
    return false;
  }
  auto credentials = ReadRegistryCredentials(options);
  if (!credentials) {
    context.out() << credentials.error().message << std::endl;
    return false;
  }
  context.out() << "Installing the high availability add-ons not installed yet" << std::endl;
  // Passing the flags skips only the chart installs. The login and both waits run again, even when
  // just the address pool is left to install.
  return RunHighAvailabilitySteps(context, options, *credentials, *installed);
}

}  // namespace zelkora::appliance
