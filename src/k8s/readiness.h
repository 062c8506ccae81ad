#pragma once

#include <functional>
#include <optional>
#include <string>

#include "system/context.h"
#include "system/host_facts.h"

namespace zelkora::k8s {

// The check inputs as the install command passes them. Proxy mode is on when `proxyIp` is not
// empty. `repository` and `url` may carry a port ("registry.local:5000").
struct ReachabilityInputs {
  std::string proxyIp, proxyPort, repository, url, userName, password, protocol, namespace_;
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
// the first that fails. An empty `probe` is cloud::ProbeProxyTunnel, printing its error.
bool CheckDnsStatus(const system::Context& context, const ReachabilityInputs& in,
                    const ProxyProbe& probe = {});

}  // namespace zelkora::k8s
