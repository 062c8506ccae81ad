#pragma once

// The high-availability add-ons of a freshly installed K3s: a load balancer and replicated
// block storage from the chart registry, the waits for both, and the load balancer's address
// pool.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "settings/options.h"
#include "system/context.h"
#include "system/error.h"

namespace zelkora::appliance {

using std::chrono_literals::operator""s;

inline constexpr const char* kLonghornNamespace = "longhorn-system";
inline constexpr const char* kMetallbNamespace = "kube-system";
inline constexpr const char* kLonghornBackendPort = "9500";
inline constexpr std::chrono::milliseconds kLonghornConnectTimeout = 3s;
inline constexpr int kLonghornProbes = 9;
inline constexpr std::chrono::milliseconds kLonghornPause = 20s;
inline constexpr int kMetallbProbes = 30;
inline constexpr std::chrono::milliseconds kMetallbPause = 30s;

// The high-availability configuration.
struct K8HAEnv {
  std::string NameSpace;
  std::string Enable_Ha;
  std::string Loadbalancer_Ip;
  std::string Repository;
};

// helm arguments of the three chart installs, all from "oci://" + `repository` +
// "/zelkora-registry/gateway-cluster-charts/".
std::vector<std::string> MetallbInstallArguments(const std::string& repository);
std::vector<std::string> LonghornInstallArguments(const std::string& repository);
std::vector<std::string> AddressPoolInstallArguments(const std::string& repository,
                                                     const std::string& loadbalancer_ip);

// kubectl arguments reading the Longhorn back end's cluster address and the MetalLB
// controller's ready replica count.
std::vector<std::string> ClusterIpArguments(const std::string& namespace_);
std::vector<std::string> ReadyReplicasArguments(const std::string& namespace_);

// The address the storage probe connects to: "[" + ip + "]:9500" when `cluster_ip` holds a
// colon (IPv6), else ip + ":9500".
std::string LonghornProbeAddress(const std::string& cluster_ip);

// True when kubectl's ready replica count (quotes and blanks around it allowed) is a whole
// number of at least one. Empty, "0" or anything that is not a number is not ready.
bool MetallbReady(const std::string& ready_replicas);

// The spinner's failure line of the load balancer wait: the address pool install that the
// steps would have run, as a command an operator can paste into a shell.
std::string MetallbFailureLine(const std::string& repository, const std::string& loadbalancer_ip);

// The registry login of the high-availability steps: no login without a user.
struct RegistryCredentials {
  std::string user;
  std::string password;
};

// The credentials from --repo-user, --repo-password or the password file, which is read as helm
// reads a password on its standard input (settings::ReadRepositoryPassword: one final line feed,
// then one final carriage return dropped). The error "Please pass valid repository credentials"
// when a user has neither a password nor a file, or the file's "Unable to read repository
// Password from file...". Changes nothing on the host, so `setup init` runs it before K3s is
// installed.
Result<RegistryCredentials> ReadRegistryCredentials(const settings::Options& options);

// The add-on releases that an earlier `setup init` left deployed.
struct InstalledAddOns {
  bool metallb = false;
  bool longhorn = false;
  bool address_pool = false;
};

// Installs the MetalLB and Longhorn charts that `installed` does not name, each written straight
// to the console; the fatal stop of a failed install.
OrFatal<void> ConfigureHA(const system::Context& context, const K8HAEnv& env,
                          const InstalledAddOns& installed = {});

// "LoadBalancer-Ip required" without a load-balancer address; otherwise fills K8HAEnv from the
// options, runs ConfigureHA and prints its outcome.
OrFatal<bool> ConfigureHighAvailability(const system::Context& context,
                                        const settings::Options& options,
                                        const InstalledAddOns& installed = {});

// The Longhorn back end's cluster address in `namespace_`; a failed lookup is printed and
// yields the failure text, which is no address.
std::string getClusterIp(const system::Context& context, const std::string& namespace_);

// True when the Longhorn back end in `namespace_` accepts a TCP connection (the context's)
// within kLonghornConnectTimeout.
bool CheckLongHornStatus(const system::Context& context, const std::string& namespace_);

// Up to kLonghornProbes probes, kLonghornPause after each failed one; prints the outcome.
bool WaitForLonghorn(const system::Context& context);

// Up to kMetallbProbes probes of the MetalLB controller, kMetallbPause after each failed one,
// under the spinner; its failure line names the address pool install of `options`.
bool MetallbControllerStatus(const system::Context& context, const std::string& namespace_,
                             const settings::Options& options);

// The steps after a high-availability K3s install: registry login with `credentials`, add-on
// charts, the storage and load balancer waits, the address pool; the charts that `installed`
// names are not installed again. True when all of them succeeded; every other ending is a
// printed line, except a failed chart install, which is a fatal stop.
OrFatal<bool> RunHighAvailabilitySteps(const system::Context& context,
                                       const settings::Options& options,
                                       const RegistryCredentials& credentials,
                                       const InstalledAddOns& installed = {});

// helm's arguments asking for the state of `release` in `namespace_`.
std::vector<std::string> ReleaseStatusArguments(const std::string& release,
                                                const std::string& namespace_);

// The state helm reports for `release` ("deployed", "failed", ...; "" when it names none), or
// nothing when helm does not know the release. The error is helm's command error.
Result<std::optional<std::string>> ReleaseStatus(const system::Context& context,
                                                 const std::string& release,
                                                 const std::string& namespace_);

// Which of the three add-on releases are deployed. The error is the line to print: "Unable to get
// helm status <error>", or a release in any other state, which the operator must remove first.
Result<InstalledAddOns> FindInstalledAddOns(const system::Context& context);

// The high-availability steps on a host where K3s is already installed: whatever an earlier
// `setup init --enable-ha` left undone (registry login, the missing charts, the waits, the
// address pool). Prints "High availability add-ons are already installed" when nothing is left;
// the load-balancer address and the registry credentials are needed only when something is.
OrFatal<bool> CompleteHighAvailability(const system::Context& context,
                                       const settings::Options& options);

}  // namespace zelkora::appliance
