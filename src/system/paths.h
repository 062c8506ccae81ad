#pragma once

namespace zelkora::system {

// Fixed host paths. Tests never point these at fixtures; they run the program in a private
// mount namespace instead, so the production binary has no path override an attacker could use.
inline constexpr const char* kApplianceInfoFile = "/var/voz/info.properties";
inline constexpr const char* kK3sServiceEnvFile = "/etc/systemd/system/k3s.service.env";
inline constexpr const char* kHostsFile = "/etc/hosts";

}  // namespace zelkora::system
