#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settings/options.h"
#include "settings/proxy_details.h"
#include "system/error.h"
#include "system/files.h"

namespace zelkora::settings {

// A workload's "resources" -> "limits" -> "memory".
struct Workload {
  struct {
    struct {
      std::string Memory;
    } Limits;
  } Resources;
};

// The install configuration file (--registration-config). Every value is text as written.
struct SolvaneConfig {
  std::string Config;
  std::string Squid;
  std::string ThirdPartyApp;
  struct {
    std::string Protocol, ProxyIp, ProxyPort, ProxyUsername, ProxyPassword;
  } Proxy;
  std::string HelmChartVersion;
  struct {
    std::string Repository, RepoUser, RepoPassword, RepoFile;
  } Repo;
  std::string GatewayName;
  std::string StorageClass;
  std::string SnmpTrapV3Credentials;
  std::string Wait;
  std::string Timeout;
  Workload Kestro;
  Workload Nativebridge;
  Workload SquidProxy;
  Workload Postgres;
  // One line for each key the program does not know, with the closest known key where one is
  // close; such a key has no effect.
  std::vector<std::string> Warnings;
};

// How long --wait waits when neither the option nor the file says.
inline constexpr std::chrono::milliseconds kDefaultWaitTimeout{5 * 60 * 1000};

// Bounds of the install configuration file: a settings file is small and shallow, and the YAML
// library's time grows with the square of the nesting.
inline constexpr std::size_t kMaxConfigSize = system::kMaxSettingsFileSize;
inline constexpr int kMaxConfigDepth = 32;

// Reads and parses the install configuration file. Errors: "Failed to read data from
// RegistrationConfig file: " + the read error (also for a file larger than kMaxConfigSize), or
// "Failed to unmarshal RegistrationConfig file: line N: " + the problem (also for nesting
// deeper than kMaxConfigDepth).
Result<SolvaneConfig> GetRegistrationConfig(const std::string& configFile);

// Memory limits of the gateway's workloads, in Kubernetes quantity notation.
struct MemoryLimits {
  std::string kestroLimits;
  std::string postgresLimits;
  std::string nativebridgeLimits;
  std::string squidProxyLimits;
};
MemoryLimits ComputeMemoryLimits(bool iso, const std::string& memory_mib);

// The install's inputs, resolved once before any flow starts and only read afterwards.
struct InstallSettings {
  // The options as given, the configuration file filling what they leave empty and the defaults
  // the rest; `url` is the cloud's bare host (CloudHostFromUrl).
  Options options;
  MemoryLimits limits;
  std::string snmpTrapV3Credentials;
  std::string proxyUrl;        // protocol://ip:port/ or "" without a proxy address
  std::string connectionType;  // "proxy" or "direct"
  std::string discovery;       // what the registration sends: the --config file in Base64, or ""
  // Why `discovery` is empty though a file was named ("cannot read <file>: <why>"), else "".
  std::string discoveryUnread;
  // The --read-repopass-from-file password when it is the login's (no --repo-password), read
  // before anything runs; or why it could not be read, for the login to report when it needs it.
  Result<std::string> repoFilePassword = std::string();
  // The lines to warn of on standard error before anything runs.
  std::vector<std::string> warnings;
  // --wait: after the install, wait until the gateway runs, at most `timeout`.
  bool wait = false;
  std::chrono::milliseconds timeout = kDefaultWaitTimeout;
};

// The cloud's address as the registration wants it, "host" or "host:port", from the --url an
// operator typed: "cloud.example", "cloud.example:8443", "https://cloud.example/" (an "https://"
// before and one "/" after the host are read as the host they surround; IPv6 in brackets).
// Anything else is an error whose text says why: another scheme, a path, query or fragment, an
// empty host, a port outside 1-65535 or a character that cannot stand in a host name.
Result<std::string> CloudHostFromUrl(std::string_view url);

enum class Environment { k8s, docker, invalid };
Environment ParseEnvironment(const std::string& name);

// Resolves the install settings from `options`: memory limits (for the appliance image when
// options.iso), the configuration file, defaults, the environment check, the cloud's host (so no
// flow ever sends a request to a mistyped address), every value that reaches the cloud, the
// chart or the gateway's files checked as UTF-8 ("Error: the value of --proxy-password is not
// UTF-8 text"), the proxy URL. `memory_mib` is the host's memory ("" when unknown). When the run
// must stop, the error is the line to print.
Result<InstallSettings> GatherInstallSettings(const Options& options,
                                              const std::string& memory_mib);

ProxyDetails MakeProxyDetails(const InstallSettings& settings);

// The repository password kept in the file at `path` (--read-repopass-from-file), read as helm
// reads a password on its standard input: one final "\n" removed, then one final "\r" ("pw\n",
// "pw\r\n" and "pw\r" all give "pw"; "pw\n\n" gives "pw\n"). The login and the chart's pull
// secret therefore hold the same password. The error is "Unable to read repository Password
// from file", followed for a file refused unread (not a regular file, larger than
// kMaxSecretFileSize) by ": " and why.
Result<std::string> ReadRepositoryPassword(const std::string& path);

// The discovery configuration file named by --config, Base64-encoded: "" when unnamed; "" with
// the reason in `unread` ("cannot read <file>: <why>") when it cannot be read. A file that is no
// regular file or larger than kMaxSettingsFileSize is refused: the error is the line to print.
struct Discovery {
  std::string content;
  std::string unread;
};
Result<Discovery> ReadDiscovery(const std::string& config);

}  // namespace zelkora::settings
