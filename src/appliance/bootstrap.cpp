/*
 * Carries out the K3s setup commands by running external programs through the context and reading
 * their results. Small functions build argument lists or interpret a probe without touching the
 * host; the Setup functions at the end combine them with the steps that do. SetupInit probes the
 * service, checks what it can in advance, installs, and hands over to the high-availability steps
 * when those are asked for. SetupNodeAdd resets before it joins, and SetupNodeToken prints a join
 * command only after the probe says K3s is installed.
 */
#include "appliance/bootstrap.h"

#include <utility>

#include "settings/troubleshooting.h"
#include "system/console.h"
#include "system/properties.h"

namespace zelkora::appliance {

namespace {

// ServiceRanges takes the cluster and service ranges from this file, so the printed join command
// repeats what the K3s service on this host has in its environment.
constexpr const char* kK3sServiceEnvFile = "/etc/systemd/system/k3s.service.env";
// Both texts are matched as substrings of the probe's result, this one in the error and the next
// one in the output; a differently worded message changes the state that is read.
constexpr const char* kUnitNotFound = "Unit k3s.service could not be found.";
constexpr const char* kK3sUnitMarker = "k3s.service - Lightweight Kubernetes";

// The ranges count only as a pair: with just one given, the argument builders and JoinCommandLine
// leave both out.
bool BothRanges(const std::string& clusterCIDR, const std::string& serviceCIDR) {
  return !clusterCIDR.empty() && !serviceCIDR.empty();
}

bool HighAvailability(const settings::Options& options) { return options.enable_ha == "true"; }

// A range with its prefix length already written is the operator's own network size.
std::string WithPrefixLength(const std::string& range) {
  return range.find('/') == std::string::npos ? range + "/16" : range;
}

// Waits on the context's clock; a terminal shows the spinner meanwhile instead of a silent
// pause, a log a line.
void SettleWait(const system::Context& context) {
  system::ShowSpinner(
      context.output, "Waiting for K3s to start ", "", "", settings::TroubleshootingNote(), "green",
      [&] {
        // There is a single attempt because nothing is tested here: the wait ends after
        // kK3sSettleWait and reports success whatever state K3s is in.
        system::WaitProgress(context.output, "Waiting for K3s to start", 1).Attempt(1);
        context.clock.Sleep(kK3sSettleWait);
        return true;
      });
}

// The address ranges of the K3s service: the environment file read as the token is, through
// sudo, when this process may not read it itself.
std::pair<std::string, std::string> ServiceRanges(const system::Context& context, bool as_root) {
  const std::string path = context.HostPath(kK3sServiceEnvFile);
  if (as_root)
    return {system::GetProperty(path, "K3S_CLUSTER_CIDR", context.environment),
            system::GetProperty(path, "K3S_SERVICE_CIDR", context.environment)};
  auto read = context.Execute("sudo", ReadTokenArguments(path));
  // A failed read gives two empty ranges instead of an error, so GetToken still prints a join
  // command, only without the range options.
  if (!read.ok()) return {};
  auto properties = system::ParseProperties(read.output, context.environment);
  if (!properties) return {};
  return {(*properties)["K3S_CLUSTER_CIDR"], (*properties)["K3S_SERVICE_CIDR"]};
}

}  // namespace

std::vector<std::string> K3sStatusArguments() { return {"k3s", "status"}; }

K3sState ReadK3sStateForInit(const system::CommandResult& status) {
  // Failures other than the missing unit count as installed, because a failing status can also
  // come from a K3s that is present but stopped, and setup must not install over it.
  if (!status.ok() && status.error->find(kUnitNotFound) == std::string::npos)
    return K3sState::installed;
  return status.output.find(kK3sUnitMarker) != std::string::npos ? K3sState::installed
                                                                 : K3sState::not_installed;
}

K3sState ReadK3sStateForToken(const system::CommandResult& status) {
  if (status.ok()) return K3sState::installed;
  // The same failure that SetupInit takes for an installed K3s is unknown here: reading a token
  // calls for a definite answer, so SetupNodeToken stops and asks the operator to check.
  return status.error->find(kUnitNotFound) != std::string::npos ? K3sState::not_installed
                                                                : K3sState::unknown;
}

std::vector<std::string> K3sInitArguments(bool high_availability, const std::string& clusterCIDR,
                                          const std::string& serviceCIDR) {
  std::vector<std::string> arguments = {kK3sSetupScript, "init"};
  if (high_availability) arguments.push_back("enableha");
  if (BothRanges(clusterCIDR, serviceCIDR)) {
    arguments.push_back(WithPrefixLength(clusterCIDR));
    arguments.push_back(WithPrefixLength(serviceCIDR));
  }
  return arguments;
}

std::vector<std::string> K3sJoinArguments(const std::string& url, const std::string& token,
                                          const std::string& clusterCIDR,
                                          const std::string& serviceCIDR) {
  std::vector<std::string> arguments = {kK3sSetupScript, "join", url, token};
  if (BothRanges(clusterCIDR, serviceCIDR)) {
    arguments.push_back(clusterCIDR);
    arguments.push_back(serviceCIDR);
  }
  return arguments;
}

std::vector<std::string> K3sUninstallArguments() { return {"sh", kK3sUninstallScript}; }

std::vector<std::string> ReadTokenArguments(const std::string& token_file) {
  return {"cat", token_file};
}

std::string JoinCommandLine(const std::string& clusterCIDR, const std::string& serviceCIDR,
                            const std::string& token) {
  // {NodeIp} is printed literally for the operator to replace. The token comes last, so a newline
  // at its end cannot split the options from the command.
  if (BothRanges(clusterCIDR, serviceCIDR))
    return "zelkora-collector-start setup node add --cluster-cidr " + clusterCIDR +
           " --service-cidr " + serviceCIDR + " -u https://{NodeIp}:6443 -t " + token;
  return "zelkora-collector-start setup node add -u https://{NodeIp}:6443 -t " + token;
}

bool InstallK3s(const system::Context& context, const settings::Options& options) {
  const bool high_availability = HighAvailability(options);
  // Refused before the setup script runs, so a missing address leaves the host unchanged.
  if (high_availability && options.loadbalancer_ip.empty()) {
    context.out() << "LoadBalancer-Ip required" << std::endl;
    return false;
  }
  context.out() << "Installing K3s" << std::endl;
  auto script = context.Execute(
      "sh", K3sInitArguments(high_availability, options.clusterCIDR, options.serviceCIDR));
  if (!script.ok()) {
    if (high_availability)
      context.out() << "unable to install k3s" << std::endl;
    else
      context.out() << "unable to install k3s " << *script.error << std::endl;
    return false;
  }
  SettleWait(context);
  context.out() << "Installed K3s" << std::endl;
  return true;
}

void ResetK3s(const system::Context& context, const settings::Options& options) {
  if (options.reset != "true") return;
  auto uninstall = context.Execute("sudo", K3sUninstallArguments());
  context.out() << (uninstall.ok() ? "successfully uninstalled k3s" : "k3s is not found on machine")
                << std::endl;
}

bool AddNode(const system::Context& context, const settings::Options& options) {
  context.out() << "Joining new node to existing node" << std::endl;
  auto join = context.Execute("sh", K3sJoinArguments(options.nodeurl, options.token,
                                                     options.clusterCIDR, options.serviceCIDR));
  context.out() << (join.ok() ? "Joined new node to existing node" : "unable to join node")
                << std::endl;
  return join.ok();
}

// The effective id is used because it, and not the real id, decides which files the process may
// read.
bool RunningAsRoot(const system::Context& context) { return context.effective_user_id() == 0; }

bool GetToken(const system::Context& context, const std::string& token_file) {
  // The ranges are read first but cannot stop the command; only a failed token read does.
  const auto [clusterCIDR, serviceCIDR] = ServiceRanges(context, RunningAsRoot(context));
  auto token = context.Execute("sudo", ReadTokenArguments(token_file));
  if (!token.ok()) {
    context.out() << "unable to get token" << std::endl;
    return false;
  }
  context.out() << "Update NodeIp with your Master-Ip and run following command" << std::endl;
  context.out() << JoinCommandLine(clusterCIDR, serviceCIDR, token.output) << std::endl;
  return true;
}

OrFatal<bool> SetupInit(const system::Context& context, const settings::Options& options) {
  // The probe comes before any check of options, so a host that already has K3s succeeds without
  // them unless high availability is asked for.
  if (ReadK3sStateForInit(context.Execute("service", K3sStatusArguments())) ==
      K3sState::installed) {
    context.out() << "Kubernetes is already installed. Hence skipping kubernetes installation."
                  << std::endl;
    // An earlier high-availability run may have stopped after K3s (a refused login, a failed
    // chart): what it left undone is done now.
    if (!HighAvailability(options)) return true;
    return CompleteHighAvailability(context, options);
  }
  // What the high-availability steps will need and can be checked without changing the host is
  // checked now: a failure after the install would leave K3s that a second run skips.
  Result<RegistryCredentials> credentials = RegistryCredentials{};
  // An empty load balancer address is left to InstallK3s, which prints its own message and returns
  // before running the script.
  if (HighAvailability(options) && !options.loadbalancer_ip.empty()) {
    credentials = ReadRegistryCredentials(options);
    if (!credentials) {
      context.out() << credentials.error().message << std::endl;
      return false;
    }
  }
  if (!InstallK3s(context, options)) {
    context.out() << "Unable to install k3s" << std::endl;
    return false;
  }
  if (!HighAvailability(options)) return true;
  // A false or a fatal error from these steps is returned unchanged; K3s stays installed, and a
  // later run goes through CompleteHighAvailability.
  return RunHighAvailabilitySteps(context, options, *credentials);
}

bool SetupNodeAdd(const system::Context& context, const settings::Options& options) {
  // The parser insists on both options but takes an empty value; a join without either cannot
  // work, and a silent failure would leave the operator guessing.
  if (options.nodeurl.empty() || options.token.empty()) {
    context.out() << "Error: --url and --token need a value" << std::endl;
    return false;
  }
  // The reset has to come before the join, or it would remove the K3s just joined. Its result is
  // only printed, so the join is tried even after a failed uninstall.
  ResetK3s(context, options);
  return AddNode(context, options);
}

bool SetupNodeToken(const system::Context& context, const std::string& token_file) {
  switch (ReadK3sStateForToken(context.Execute("service", K3sStatusArguments()))) {
    case K3sState::unknown:
      context.out() << "Unable to get kubernetes status. Check kubernetes status and try again."
                    << std::endl;
      return false;
    case K3sState::not_installed:
      context.out() << "Kubernetes is not installed. Install kubernetes and try again."
                    << std::endl;
      return false;
    case K3sState::installed:
      return GetToken(context, token_file);
  }
  // The three states return inside the switch; this line gives the function a defined result for a
  // value outside the enumeration.
  return false;
}

}  // namespace zelkora::appliance
