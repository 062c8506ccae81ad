#include "settings/configuration_keys.h"

#include <array>

#include "settings/install_settings.h"

namespace zelkora::settings {

namespace {

// A row of the table: the key, the file's field, the setting.
#define ZC_KEY(path, field, target, replaces)                               \
  ConfigurationKey {                                                        \
    path, [](SolvaneConfig& c) -> std::string& { return field; },           \
        [](InstallSettings& s) -> std::string& { return target; }, replaces \
  }

constexpr ConfigurationKey kTable[] = {
    ZC_KEY("config", c.Config, s.options.config, false),
    ZC_KEY("squid-proxy", c.Squid, s.options.squidproxy, false),
    ZC_KEY("third-party-app", c.ThirdPartyApp, s.options.thirdPartyApp, false),
    ZC_KEY("proxy.proxy-protocol", c.Proxy.Protocol, s.options.protocol, false),
    ZC_KEY("proxy.proxy-ip", c.Proxy.ProxyIp, s.options.proxyIp, false),
    ZC_KEY("proxy.proxy-port", c.Proxy.ProxyPort, s.options.proxyPort, false),
    ZC_KEY("proxy.proxy-username", c.Proxy.ProxyUsername, s.options.userName, false),
    ZC_KEY("proxy.proxy-password", c.Proxy.ProxyPassword, s.options.password, false),
    ZC_KEY("helmchart-version", c.HelmChartVersion, s.options.helmChartVersion, false),
    ZC_KEY("repo.repository", c.Repo.Repository, s.options.repository, false),
    ZC_KEY("repo.repo-user", c.Repo.RepoUser, s.options.repoUser, false),
    ZC_KEY("repo.repo-password", c.Repo.RepoPassword, s.options.repoPass, false),
    ZC_KEY("repo.read-repopass-from-file", c.Repo.RepoFile, s.options.repoFile, false),
    ZC_KEY("gateway-name", c.GatewayName, s.options.gatewayName, false),
    ZC_KEY("storage-class", c.StorageClass, s.options.storageClass, false),
    ZC_KEY("snmp_trap_v3_credentials", c.SnmpTrapV3Credentials, s.snmpTrapV3Credentials, false),
    ZC_KEY("wait", c.Wait, s.options.wait, false),
    ZC_KEY("timeout", c.Timeout, s.options.timeout, false),
    ZC_KEY("kestro.resources.limits.memory", c.Kestro.Resources.Limits.Memory,
           s.limits.kestroLimits, true),
    ZC_KEY("nativebridge.resources.limits.memory", c.Nativebridge.Resources.Limits.Memory,
           s.limits.nativebridgeLimits, true),
    ZC_KEY("squid.resources.limits.memory", c.SquidProxy.Resources.Limits.Memory,
           s.limits.squidProxyLimits, true),
    ZC_KEY("postgres.resources.limits.memory", c.Postgres.Resources.Limits.Memory,
           s.limits.postgresLimits, true),
};

#undef ZC_KEY

constexpr auto kPaths = [] {
  std::array<std::string_view, std::size(kTable)> paths{};
  for (std::size_t i = 0; i < std::size(kTable); ++i) paths[i] = kTable[i].path;
  return paths;
}();

}  // namespace

std::span<const ConfigurationKey> ConfigurationKeyTable() { return kTable; }

std::span<const std::string_view> ConfigurationKeys() { return kPaths; }

}  // namespace zelkora::settings
