#pragma once

namespace zelkora::system {

// Fixed host paths. The program always uses these; unit tests hand other paths in through the
// context (context.h), and CLI tests run the program in a private mount namespace.
inline constexpr const char* kApplianceInfoFile = "/var/voz/info.properties";
inline constexpr const char* kK3sServiceEnvFile = "/etc/systemd/system/k3s.service.env";
inline constexpr const char* kHostsFile = "/etc/hosts";

}  // namespace zelkora::system
