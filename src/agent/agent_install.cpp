/*
 * Puts the host agent on the appliance in a single shell run. AgentInstall first asks dpkg whether
 * the package is there, then checks the proxy details, and only then has BuildAgentScript turn the
 * registration response into a script and its environment. The two have to reach Context::Execute
 * together, because the script refers to variables that this environment supplies. Failures end in
 * a printed line and a plain return, so the caller gets no result to test.
 */
#include "agent/agent_install.h"

#include "crypto/base64.h"

namespace zelkora::agent {

namespace {

// Searched for as a substring of dpkg's error text. Another error text ends AgentInstall before
// anything is installed.
constexpr const char* kNotInstalled = "dpkg-query: no packages found matching zelkora-agent";

}  // namespace

AgentScript BuildAgentScript(const system::Context& context,
                             const cloud::RegistrationResponse& response, bool with_proxy,
                             const std::string& proxyIp, const std::string& proxyPort,
                             const std::string& userName, const std::string& password) {
  AgentScript script;
  script.environment = {
      {"ZELKORA_AGENT_PACKAGE_DIR", context.HostPath(kAgentPackageDir)},
      {"ZELKORA_AGENT_DPKG", context.HostPath(kDpkgProgram)},
      {"ZELKORA_AGENT_CONFIGURE", context.HostPath(kAgentConfigureProgram)},
      {"ZELKORA_AGENT_API_KEY", response.ApiKey},
      {"ZELKORA_AGENT_API_SECRET", response.ApiSecret},
      {"ZELKORA_AGENT_API_SERVER", response.ApiServer},
  };
  std::string configure =
      "\"$ZELKORA_AGENT_CONFIGURE\" -K \"$ZELKORA_AGENT_API_KEY\" -S \"$ZELKORA_AGENT_API_SECRET\""
      " -s \"$ZELKORA_AGENT_API_SERVER\"";
  if (with_proxy) {
    // Option and variable are added together; an option whose variable is unset would receive an
    // empty argument.
    script.environment.emplace_back("ZELKORA_AGENT_PROXY_IP", proxyIp);
    script.environment.emplace_back("ZELKORA_AGENT_PROXY_PORT", proxyPort);
    configure += " -m proxy -x \"$ZELKORA_AGENT_PROXY_IP\" -p \"$ZELKORA_AGENT_PROXY_PORT\"";
    // A user name without a password, or the reverse, adds neither option, and the proxy is
    // configured without credentials.
    if (!userName.empty() && !password.empty()) {
      script.environment.emplace_back("ZELKORA_AGENT_PROXY_USER", userName);
      script.environment.emplace_back("ZELKORA_AGENT_PROXY_PASSWORD",
                                      crypto::Base64Encode(password));
      configure += " -U \"$ZELKORA_AGENT_PROXY_USER\" -P \"$ZELKORA_AGENT_PROXY_PASSWORD\"";
    }
  }
  // In sh an unmatched glob stays as the literal pattern, so ls fails on it and the script stops
  // before dpkg; several matching packages go to one dpkg call. These branches exit 0, so a
  // missing package or a failed registration reaches AgentInstall as output text and not as an
  // error status.
  script.text =
      "set -- \"$ZELKORA_AGENT_PACKAGE_DIR\"/zelkora-agent_*.deb\n"
      "if ! ls \"$@\"; then\n"
      "  echo \"File not found\"\n"
      "  exit 0\n"
      "fi\n"
      "if ! \"$ZELKORA_AGENT_DPKG\" -i \"$@\"; then\n"
      "  echo \"Installation Failed\"\n"
      "  exit 0\n"
      "fi\n"
      "echo \"Installation completed\"\n"
      "if " +
      configure +
      "; then\n"
      "  echo \"Agent registration done\"\n"
      "else\n"
      "  echo \"Agent registration failed\"\n"
      "fi\n"
      "exit 0\n";
  return script;
}

void AgentInstall(const system::Context& context,
                  const cloud::RegistrationResponse& registrationResponse,
                  const std::string& proxy_connectionType, const std::string& /*proxy_protocol*/,
                  const std::string& proxy_proxyIp, const std::string& proxy_proxyPort,
                  const std::string& proxy_userName, const std::string& proxy_password) {
  auto query = context.Execute(context.HostPath(kDpkgProgram), {"-l", kAgentPackage});
  if (query.ok()) {
    context.out() << "Zelkora Agent is already installed " << std::endl;
    return;
  }
  if (query.error->find(kNotInstalled) == std::string::npos) {
    context.out() << "Zelkora Agent Installation failed due to Error: " << *query.error
                  << std::endl;
    return;
  }
  context.out() << "Installing Agent" << std::endl;

  const bool with_proxy = proxy_connectionType == "proxy";
  if (with_proxy && (proxy_proxyIp.empty() || proxy_proxyPort.empty())) {
    context.out() << "Invalid Proxy Details so skipping agent installation" << std::endl;
    return;
  }
  AgentScript script = BuildAgentScript(context, registrationResponse, with_proxy, proxy_proxyIp,
                                        proxy_proxyPort, proxy_userName, proxy_password);
  auto run = context.Execute(context.HostPath(kShellProgram), {"-c", script.text},
                             std::move(script.environment));
  if (!run.ok()) {
    context.out() << "Zelkora Agent Failed with Error: " << *run.error << std::endl;
    return;
  }
  context.out() << run.output << "\n" << std::flush;
}

}  // namespace zelkora::agent
