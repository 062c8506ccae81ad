#include "appliance/bootstrap.h"

#include <iostream>

#include "system/console.h"
#include "system/properties.h"

namespace zelkora::appliance {

namespace {

constexpr const char* kUnitNotFound = "Unit k3s.service could not be found.";
constexpr const char* kK3sUnitMarker = "k3s.service - Lightweight Kubernetes";

bool BothRanges(const std::string& clusterCIDR, const std::string& serviceCIDR) {
  return !clusterCIDR.empty() && !serviceCIDR.empty();
}

bool HighAvailability(const settings::Options& options) { return options.enable_ha == "true"; }

// Waits on the context's clock; a terminal shows the spinner meanwhile instead of a silent
// pause.
void SettleWait(const system::Context& context) {
  system::ShowSpinner("Waiting for K3s to start ", "", "", "green", [&] {
    context.clock.Sleep(kK3sSettleWait);
    return true;
  });
}

}  // namespace

std::vector<std::string> K3sStatusArguments() { return {"k3s", "status"}; }

K3sState ReadK3sStateForInit(const system::CommandResult& status) {
  if (!status.ok() && status.error->find(kUnitNotFound) == std::string::npos)
    return K3sState::installed;
  return status.output.find(kK3sUnitMarker) != std::string::npos ? K3sState::installed
                                                                 : K3sState::not_installed;
}

K3sState ReadK3sStateForToken(const system::CommandResult& status) {
  if (status.ok()) return K3sState::installed;
  return status.error->find(kUnitNotFound) != std::string::npos ? K3sState::not_installed
                                                                : K3sState::unknown;
}

std::vector<std::string> K3sInitArguments(bool high_availability, const std::string& clusterCIDR,
                                          const std::string& serviceCIDR) {
  std::vector<std::string> arguments = {kK3sSetupScript, "init"};
  if (high_availability) arguments.push_back("enableha");
  if (BothRanges(clusterCIDR, serviceCIDR)) {
    arguments.push_back(clusterCIDR + "/16");
    arguments.push_back(serviceCIDR + "/16");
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
  if (BothRanges(clusterCIDR, serviceCIDR))
    return "zelkora-collector-start setup node add --cluster-cidr " + clusterCIDR +
           " --service-cidr " + serviceCIDR + " -u https://{NodeIp}:6443 -t " + token;
  return "zelkora-collector-start setup node add -u https://{NodeIp}:6443 -t " + token;
}

bool InstallK3s(const system::Context& context, const settings::Options& options) {
  const bool high_availability = HighAvailability(options);
  if (high_availability && options.loadbalancer_ip.empty()) {
    std::cout << "LoadBalancer-Ip required" << std::endl;
    return false;
  }
  std::cout << "Installing K3s" << std::endl;
  auto script = context.Execute(
      "sh", K3sInitArguments(high_availability, options.clusterCIDR, options.serviceCIDR));
  if (!script.ok()) {
    if (high_availability)
      std::cout << "unable to install k3s" << std::endl;
    else
      std::cout << "unable to install k3s " << *script.error << std::endl;
    return false;
  }
  SettleWait(context);
  std::cout << "Installed K3s" << std::endl;
  return true;
}

void ResetK3s(const system::Context& context, const settings::Options& options) {
  if (options.reset != "true") return;
  auto uninstall = context.Execute("sudo", K3sUninstallArguments());
  std::cout << (uninstall.ok() ? "successfully uninstalled k3s" : "k3s is not found on machine")
            << std::endl;
}

void AddNode(const system::Context& context, const settings::Options& options) {
  std::cout << "Joining new node to existing node" << std::endl;
  auto join = context.Execute("sh", K3sJoinArguments(options.nodeurl, options.token,
                                                     options.clusterCIDR, options.serviceCIDR));
  std::cout << (join.ok() ? "Joined new node to existing node" : "unable to join node")
            << std::endl;
}

void GetToken(const system::Context& context, const std::string& token_file) {
  const std::string clusterCIDR =
      system::GetProperty(context.paths.k3s_service_env, "K3S_CLUSTER_CIDR");
  const std::string serviceCIDR =
      system::GetProperty(context.paths.k3s_service_env, "K3S_SERVICE_CIDR");
  auto token = context.Execute("sudo", ReadTokenArguments(token_file));
  if (!token.ok()) {
    std::cout << "unable to get token" << std::endl;
    return;
  }
  std::cout << "Update NodeIp with your Master-Ip and run following command" << std::endl;
  std::cout << JoinCommandLine(clusterCIDR, serviceCIDR, token.output) << std::endl;
}

OrFatal<void> SetupInit(const system::Context& context, const settings::Options& options,
                        const HaSeams& seams) {
  if (ReadK3sStateForInit(context.Execute("service", K3sStatusArguments())) ==
      K3sState::installed) {
    std::cout << "Kubernetes is already installed. Hence skipping kubernetes installation."
              << std::endl;
    return {};
  }
  if (!InstallK3s(context, options)) {
    std::cout << "Unable to install k3s" << std::endl;
    return {};
  }
  if (!HighAvailability(options)) return {};
  return RunHighAvailabilitySteps(context, options, seams);
}

void SetupNodeAdd(const system::Context& context, const settings::Options& options) {
  if (options.nodeurl.empty() || options.token.empty()) return;
  ResetK3s(context, options);
  AddNode(context, options);
}

void SetupNodeToken(const system::Context& context, const std::string& token_file) {
  switch (ReadK3sStateForToken(context.Execute("service", K3sStatusArguments()))) {
    case K3sState::unknown:
      std::cout << "Unable to get kubernetes status. Check kubernetes status and try again."
                << std::endl;
      return;
    case K3sState::not_installed:
      std::cout << "Kubernetes is not installed. Install kubernetes and try again." << std::endl;
      return;
    case K3sState::installed:
      GetToken(context, token_file);
      return;
  }
}

}  // namespace zelkora::appliance
