#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system/context.h"
#include "system/error.h"
#include "system/host_facts.h"

namespace zelkora::k8s {

// The check inputs as the install command passes them. Proxy mode is on when `proxyIp` is not
// empty. `repository` and `url` may carry a port ("registry.local:5000").
struct ReachabilityInputs {
  std::string proxyIp, proxyPort, repository, url, userName, password, protocol, namespace_;
};

// The names of the pre-checks that --skip-check takes, besides each dependency's own name.
inline constexpr const char* kResourcesCheck = "resources";
inline constexpr const char* kRepositoryCheck = "repository";
inline constexpr const char* kDnsCheck = "dns";
inline constexpr const char* kCloudCheck = "cloud";
inline constexpr const char* kDependenciesCheck = "dependencies";
inline constexpr const char* kFixedChecks[] = {kResourcesCheck, kRepositoryCheck, kDnsCheck,
                                               kCloudCheck, kDependenciesCheck};

// The pre-checks the operator skips by name (--skip-check).
struct SkippedChecks {
  std::set<std::string> names;

  // The names of `list` ("dns,cloud"; blanks around a name and empty entries are left out), each
  // of which must be a fixed check's or one of `dependencies`; the error names the first that is
  // neither and what may be named.
  static Result<SkippedChecks> Parse(const std::string& list,
                                     const std::vector<std::string>& dependencies);
  // True when the check `name` is skipped, having printed the line that says so:
  // "Pre-check dns skipped (--skip-check)" or, for a dependency,
  // "Pre-check of the dependency "<name>" skipped (--skip-check)".
  bool Skip(const system::Context& context, const std::string& name, bool dependency = false) const;
};

// The host's own CONNECT probe through the proxy, in cloud::ProbeProxyTunnel's argument order;
// true when the tunnel opened, having printed why not otherwise.
using ProxyProbe = std::function<bool(const std::string& url, const std::string& proxyIp,
                                      const std::string& proxyPort, const std::string& protocol,
                                      const std::string& userName, const std::string& password)>;

// The appliance's minimums: whole GiB of memory and disk, and physical cores.
inline constexpr unsigned long long kMinimumMemoryGiB = 7;
inline constexpr unsigned long long kMinimumDiskGiB = 55;
inline constexpr unsigned long long kMinimumCores = 4;

// The first shortfall among the host facts (memory, disk, cores, in MiB, MiB and a count, as
// text; a text that is not a number counts as 0), as the message to print, or nothing when the
// host is big enough.
std::optional<std::string> SystemRequirementsFailure(const std::string& memory,
                                                     const std::string& disk,
                                                     const std::string& cpu);

// Reads the host facts under the context's kernel roots and checks them under the spinner,
// printing the first shortfall.
bool CheckSystemRequirements(const system::Context& context);

// The repository, cluster name service and cloud checks, each under the spinner, stopping at
// the first that fails; those `skipped` names are left out. An empty `probe` is
// cloud::ProbeProxyTunnel, printing its error.
bool CheckDnsStatus(const system::Context& context, const ReachabilityInputs& in,
                    const ProxyProbe& probe = {}, const SkippedChecks& skipped = {});

}  // namespace zelkora::k8s
