#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cloud/registration_response.h"
#include "system/context.h"

namespace zelkora::agent {

inline constexpr const char* kAgentPackage = "zelkora-agent";

// Where the appliance keeps the package tool, the shell, the agent's package files
// ("<kAgentPackageDir>/zelkora-agent_*.deb") and its configure program; each is read through
// the context's HostPath.
inline constexpr const char* kDpkgProgram = "/usr/bin/dpkg";
inline constexpr const char* kShellProgram = "/bin/sh";
inline constexpr const char* kAgentPackageDir = "/opt/zelkora";
inline constexpr const char* kAgentConfigureProgram = "/opt/zelkora/agent/bin/configure";

// The installation script and the environment it reads. The script text is fixed apart from
// which options it passes; every value (API credentials, proxy address and credentials, paths)
// reaches it only through the environment and is used as a quoted "$NAME", so no value can
// change what the script does or show up in the process list.
struct AgentScript {
  std::string text;
  std::vector<std::pair<std::string, std::string>> environment;
};

// The script for `response` and the proxy values (already checked: `with_proxy` means the
// address and port are set), with the appliance's paths as `context` places them. The proxy
// password is handed on in standard Base64.
AgentScript BuildAgentScript(const system::Context& context,
                             const cloud::RegistrationResponse& response, bool with_proxy,
                             const std::string& proxyIp, const std::string& proxyPort,
                             const std::string& userName, const std::string& password);

// Installs and configures the host agent after a valid registration on the appliance.
// Prints every outcome on the context's output and never fails its caller.
void AgentInstall(const system::Context& context,
                  const cloud::RegistrationResponse& registrationResponse,
                  const std::string& proxy_connectionType, const std::string& proxy_protocol,
                  const std::string& proxy_proxyIp, const std::string& proxy_proxyPort,
                  const std::string& proxy_userName, const std::string& proxy_password);

}  // namespace zelkora::agent
