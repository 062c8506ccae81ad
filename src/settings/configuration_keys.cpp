#include "settings/configuration_keys.h"

namespace zelkora::settings {

namespace {

constexpr std::string_view kKeys[] = {
    "config",
    "squid-proxy",
    "third-party-app",
    "proxy.proxy-protocol",
    "proxy.proxy-ip",
    "proxy.proxy-port",
    "proxy.proxy-username",
    "proxy.proxy-password",
    "helmchart-version",
    "repo.repository",
    "repo.repo-user",
    "repo.repo-password",
    "repo.read-repopass-from-file",
    "gateway-name",
    "storage-class",
    "snmp_trap_v3_credentials",
    "wait",
    "timeout",
    "kestro.resources.limits.memory",
    "nativebridge.resources.limits.memory",
    "squid.resources.limits.memory",
    "postgres.resources.limits.memory",
};

}  // namespace

std::span<const std::string_view> ConfigurationKeys() { return kKeys; }

}  // namespace zelkora::settings
