#include "k8s/cluster_probes.h"

#include <nlohmann/json.hpp>

#include "k8s/helm_environment.h"
#include "k8s/k8s_uninstall.h"
#include "k8s/resource_names.h"
#include "k8s/version_info.h"

namespace zelkora::k8s {

namespace {

// Call this only on a failed result, because the error is dereferenced without a test.
Error CommandError(const system::CommandResult& result) { return Error{*result.error}; }

}  // namespace

std::vector<std::string> GatewayReleaseStateArguments(const std::string& ns) {
  return {"list", "--all", "-f", std::string("^") + kGatewayRelease + "$", "-n", ns, "-o", "json"};
}

Result<std::optional<std::string>> GatewayReleaseState(const system::Context& context,
                                                       const std::string& ns) {
  auto list = context.Execute("helm", GatewayReleaseStateArguments(ns), HelmOciEnvironment());
  if (!list.ok()) return std::unexpected(CommandError(list));
  return GatewayReleaseStateFromList(list.output);
}

Result<std::optional<std::string>> GatewayReleaseStateFromList(const std::string& json) {
  // Blank text is not valid JSON, so it is answered before the parser sees it.
  if (json.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  auto list = ParseHelmReleaseList(json);
  if (!list) return std::unexpected(list.error());
  for (const auto& release : *list) {
    if (!release.is_object()) return Fail("helm release list: an entry is not a JSON object");
    // helm's filter is a pattern; only the name itself counts.
    auto name = release.find("name");
    // The type is tested before get, which throws on a value that is not a string.
    if (name == release.end() || !name->is_string() || name->get<std::string>() != kGatewayRelease)
      continue;
    auto status = release.find("status");
    // The release exists even when its status is missing, empty or not a string; returning nothing
    // here would read as no release at all.
    if (status == release.end() || !status->is_string() || status->get<std::string>().empty())
      return std::string("unknown");
    return status->get<std::string>();
  }
  return std::nullopt;
}

std::string UnfinishedReleaseLine(const std::string& state, const std::string& ns) {
  return std::string("Release \"") + kGatewayRelease + "\" in namespace \"" + ns + "\" is " +
         state +
         ": an earlier install or removal did not complete. Remove it with "
         "\"zelkora-collector-start uninstall -n " +
         ns + "\" and install again; a new activation token will be needed";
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
    // The match includes the config map's name, so a missing namespace, which is also "not found",
    // comes back as an error.
    if (found.error->find(std::string("configmaps \"") + kVersionInfoConfigMap + "\" not found") !=
        std::string::npos)
      return false;
    return std::unexpected(CommandError(found));
  }
  return found.output.find(kVersionInfoConfigMap) != std::string::npos;
}

}  // namespace zelkora::k8s
