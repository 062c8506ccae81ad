#include "k8s/cluster_probes.h"

#include "k8s/gateway_env.h"
#include "k8s/k8s_uninstall.h"

namespace zelkora::k8s {

namespace {

constexpr const char* kGatewayRelease = "solvane-gw";
constexpr const char* kVersionInfoConfigMap = "kestro-version-info";

Error CommandError(const system::CommandResult& result) { return Error{*result.error}; }

}  // namespace

Result<std::string> HelmVersion(const system::Context& context) {
  auto version = context.Execute("helm", {"version", "--short"}, HelmOciEnvironment());
  if (!version.ok()) return std::unexpected(CommandError(version));
  return version.output;
}

Result<bool> GatewayReleaseInstalled(const system::Context& context, const std::string& ns) {
  auto list = context.Execute("helm", HelmListArguments(ns), HelmOciEnvironment());
  if (!list.ok()) return std::unexpected(CommandError(list));
  return ListsGatewayRelease(list.output);
}

bool ListsGatewayRelease(const std::string& helm_list_output) {
  size_t start = 0;
  while (start <= helm_list_output.size()) {
    size_t end = helm_list_output.find('\n', start);
    if (end == std::string::npos) end = helm_list_output.size();
    if (helm_list_output.compare(start, end - start, kGatewayRelease) == 0) return true;
    start = end + 1;
  }
  return false;
}

Status KubernetesReachable(const system::Context& context) {
  auto version = context.Execute("kubectl", {"version"});
  if (!version.ok()) return std::unexpected(CommandError(version));
  return {};
}

Result<bool> NamespaceExists(const system::Context& context, const std::string& ns) {
  auto found = context.Execute("kubectl", {"get", "namespace", ns});
  if (found.ok()) return true;
  if (found.error->find("not found") != std::string::npos) return false;
  return std::unexpected(CommandError(found));
}

Result<bool> VersionInfoConfigMapExists(const system::Context& context, const std::string& ns) {
  auto found = context.Execute("kubectl", {"get", "configmap", kVersionInfoConfigMap, "-n", ns});
  if (!found.ok()) {
    if (found.error->find(std::string("configmaps \"") + kVersionInfoConfigMap + "\" not found") !=
        std::string::npos)
      return false;
    return std::unexpected(CommandError(found));
  }
  return found.output.find(kVersionInfoConfigMap) != std::string::npos;
}

}  // namespace zelkora::k8s
