/*
 * Takes a gateway out of one namespace by running kubectl and helm as child processes and judging
 * each result by its success, its output and its error text. UninstallK8SGateway sets the order:
 * version-info config map, gateway release or registration secret, webprobe, third-party releases,
 * install claim, validator pod. Only the second step can stop the run; what the others fail to
 * remove or look up is gathered in a LeftBehind, which LeftBehindLine turns into the closing
 * message. Apart from that path, DeleteSolvaneGatewayUninstallJob clears a job's service account,
 * role and binding through one table-driven lookup and delete. The argument builders run nothing
 * themselves.
 */
#include "k8s/k8s_uninstall.h"

#include <utility>

#include "k8s/cloud_native.h"
#include "k8s/helm_environment.h"
#include "k8s/helm_errors.h"
#include "k8s/install_claim.h"
#include "k8s/resource_names.h"
#include "k8s/validator_pod.h"
#include "settings/defaults.h"
#include "system/properties.h"
#include "system/text.h"

namespace zelkora::k8s {

namespace {

// "kubectl get deployments -o name" puts this before each name; ThirdPartyReleases cuts it off to
// get a helm release name.
constexpr const char* kDeploymentPrefix = "deployment.apps/";
// Searched for anywhere in kubectl's error text. It separates "already gone" from a real failure,
// so with a different wording here, absent objects would be counted as failures.
constexpr const char* kNotFound = "Error from server (NotFound):";

// One row per kind of the deregistration job's objects.
struct KindRow {
  ObjectKind kind;
  // The resource word kubectl gets, for the lookup and the deletion alike.
  const char* argument;
  bool name_carries_namespace;  // cluster-wide objects are told apart by their namespace
  // Printed on its own, without kubectl's error text.
  const char* lookup_failed;
  // Printed with the command error after it.
  const char* delete_failed;
};

// A kind added to ObjectKind needs a row here: Row falls back to the first row, so the lookup and
// the deletion would address a service account instead.
constexpr KindRow kKinds[] = {
    {ObjectKind::service_account, "sa", false, "Failed to get service account",
     "Failed to delete sa"},
    {ObjectKind::roles, "roles", false, "Failed to get roles", "Failed to delete roles"},
    {ObjectKind::role_binding, "rolebinding", false, "Failed to get rolebinding",
     "Failed to delete rolebinding"},
    {ObjectKind::cluster_role_binding, "clusterrolebinding", true,
     "Failed to get clusterrolebinding", "Failed to delete clusterrolebinding"},
};

const KindRow& Row(ObjectKind kind) {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[0];  // unreachable: every kind has a row
}

// With name "job" and namespace "prod", a cluster role binding is "job-prod" and the other kinds
// are plain "job". Lookup and deletion both build the name here, so they cannot disagree about the
// object.
std::string ObjectName(const KindRow& row, const std::string& name, const std::string& ns) {
  return row.name_carries_namespace ? name + "-" + ns : name;
}

// The helm runs of the removal go through here, so they share the child environment that
// HelmCommand sets.
system::CommandResult RunHelm(const system::Context& context, std::vector<std::string> arguments) {
  return context.Run(HelmCommand(std::move(arguments)));
}

// The lookup comes first so that an absent object is a success with no delete command run. A
// failed lookup says nothing about the object, so nothing is deleted and the result is false.
bool DeleteObject(const system::Context& context, ObjectKind kind, const std::string& name,
                  const std::string& ns) {
  const KindRow& row = Row(kind);
  switch (JudgeLookup(context.Execute("kubectl", GetObjectArguments(kind, name, ns)))) {
    case Lookup::absent:
      return true;
    case Lookup::failed:
      context.out() << row.lookup_failed << std::endl;
      return false;
    case Lookup::present:
      break;
  }
  auto deleted = context.Execute("kubectl", DeleteObjectArguments(kind, name, ns));
  if (!deleted.ok()) {
    context.out() << row.delete_failed << " " << *deleted.error << std::endl;
    return false;
  }
  return true;
}

}  // namespace

system::CommandSpec HelmCommand(std::vector<std::string> arguments) {
  system::CommandSpec command;
  command.program = "helm";
  command.arguments = std::move(arguments);
  command.environment = HelmOciEnvironment();
  return command;
}

std::vector<std::string> DeleteConfigMapArguments(const std::string& ns) {
  return {"delete", "cm", kVersionInfoConfigMap, "-n", ns};
}

std::vector<std::string> DeleteSecretArguments(const std::string& ns) {
  return {"delete", "secret", kRegistrationSecret, "-n", ns};
}

// The "-o name" output has one "deployment.apps/<name>" per line, the form ThirdPartyReleases
// parses.
std::vector<std::string> ThirdPartyDeploymentsArguments(const std::string& ns) {
  return {"get", "deployments", "-n", ns, "-o", "name", "--selector", kThirdPartySelector};
}

std::vector<std::string> HelmUninstallArguments(const std::string& release, const std::string& ns) {
  return {"uninstall", release, "-n", ns};
}

// "-q" reduces the listing to bare release names, one per line, which ListsWebprobe compares as
// whole lines.
std::vector<std::string> HelmListArguments(const std::string& ns) {
  return {"list", "-q", "-n", ns};
}

std::vector<std::string> GetObjectArguments(ObjectKind kind, const std::string& name,
                                            const std::string& ns) {
  const KindRow& row = Row(kind);
  // The namespace goes along for the cluster-wide kind too; kubectl ignores it there.
  return {"get", row.argument, ObjectName(row, name, ns), "-n", ns};
}

std::vector<std::string> DeleteObjectArguments(ObjectKind kind, const std::string& name,
                                               const std::string& ns) {
  const KindRow& row = Row(kind);
  return {"delete", row.argument, ObjectName(row, name, ns), "-n", ns};
}

// A failed command is absent only when its text carries kNotFound; a refused connection, for
// example, is failed. A command that succeeds but prints nothing is absent too.
Lookup JudgeLookup(const system::CommandResult& lookup) {
  if (!lookup.ok())
    return lookup.error->find(kNotFound) != std::string::npos ? Lookup::absent : Lookup::failed;
  return lookup.output.empty() ? Lookup::absent : Lookup::present;
}

// Compares whole lines: a release called "webprobe-test" is not taken for the webprobe.
bool ListsWebprobe(const std::string& helm_list) {
  for (const auto& line : system::SplitLines(helm_list))
    if (line == kWebprobeRelease) return true;
  return false;
}

// Each deployment's name is taken as the name of its helm release:
// "deployment.apps/a\ndeployment.apps/b\n" gives "a" and "b".
std::vector<std::string> ThirdPartyReleases(const std::string& deployment_list) {
  std::string names = deployment_list;
  const std::string prefix = kDeploymentPrefix;
  // After an erase the following text has moved to `at`, so the search resumes there and not past
  // it.
  for (auto at = names.find(prefix); at != std::string::npos; at = names.find(prefix, at))
    names.erase(at, prefix.size());
  std::vector<std::string> releases;
  for (auto& line : system::SplitLines(names))
    if (!line.empty()) releases.push_back(std::move(line));
  return releases;
}

// Can be run again after a fatal stop: a config map, secret or release that is already gone is
// reported and passed over, so the second run reaches the steps the first one missed.
OrFatal<LeftBehind> UninstallK8SGateway(const system::Context& context, const K8GatewayEnv& env) {
  const std::string& ns = env.NameSpace;
  context.out() << "Uninstalling the Zelkora Gateway in K8S environment. Please wait..."
                << std::endl;

  LeftBehind left;
  auto config_map = context.Execute("kubectl", DeleteConfigMapArguments(ns));
  if (!config_map.ok()) {
    context.out() << "Unable to delete configmap kestro-version-info " << *config_map.error
                  << std::endl;
    // A config map that was never there is not left behind.
    if (config_map.error->find(kNotFound) == std::string::npos)
      left.left.push_back(std::string("configmap ") + kVersionInfoConfigMap);
  }

  // The cloud-native gateway is not ours to remove; only the registration we handed it is.
  const bool cloud_native = CloudNativeMode(context);
  // Exactly one of the two commands runs. The branches below must test the same cloud_native
  // value, because kubectl and helm word a missing object differently: kNotFound fits the first,
  // ReleaseNotFound the second.
  auto removed = cloud_native ? context.Execute("kubectl", DeleteSecretArguments(ns))
                              : RunHelm(context, HelmUninstallArguments(kGatewayRelease, ns));
  if (removed.ok()) {
    context.out() << removed.output << std::endl;
  } else if (cloud_native ? removed.error->find(kNotFound) != std::string::npos
                          : ReleaseNotFound(*removed.error)) {
    // Already gone (removed by hand, or by an earlier removal that stopped later on): the rest
    // of the gateway is still removed.
    context.out() << (cloud_native ? std::string("secret ") + kRegistrationSecret
                                   : std::string("helm release ") + kGatewayRelease)
                  << " not found in namespace " << ns << ", nothing to remove" << std::endl;
  } else {
    // The fatal result carries the command error alone; a config map already noted in `left` is
    // dropped with it, though its failure has been printed.
    return Fatal(*removed.error);
  }

  // Both calls hand back their failures instead of stopping, so a webprobe that will not go does
  // not keep the third-party releases from being tried.
  left.Add(UninstallWebprobe(context, ns));
  left.Add(UninstallThirdPartyApps(context, ns));
  // What an interrupted install left: its claim, the answer it kept, a validator pod.
  if (auto released = ReleaseInstallClaim(context, ns); !released) {
    // One status covers the claim and the kept answer together, so a failure is listed under the
    // claim's config map only.
    context.out() << "Unable to delete the install claim " << released.error().message << std::endl;
    left.left.push_back(std::string("configmap ") + kInstallClaim);
  }
  if (!DeleteZelkoraCollectorValidatorPod(context, ns))
    left.left.push_back(std::string("pod ") + kValidatorPodName);
  return left;
}

LeftBehind UninstallWebprobe(const system::Context& context, const std::string& ns) {
  auto list = RunHelm(context, HelmListArguments(ns));
  if (!list.ok()) {
    context.out() << "Failed to get helm status " << *list.error << std::endl;
    // The first list is `left`, the second `unchecked`. Without a listing nobody knows whether the
    // release exists, so it is named as unchecked.
    return {{}, {std::string("helm release ") + kWebprobeRelease}};
  }
  if (!ListsWebprobe(list.output)) return {};
  auto removed = RunHelm(context, HelmUninstallArguments(kWebprobeRelease, ns));
  if (removed.ok()) return {};
  context.out() << "Failed to uninstall webprobe helm chart " << *removed.error << std::endl;
  // Gone between the listing and the removal: nothing is left.
  if (ReleaseNotFound(*removed.error)) return {};
  return {{std::string("helm release ") + kWebprobeRelease}, {}};
}

LeftBehind UninstallThirdPartyApps(const system::Context& context, const std::string& ns) {
  auto list = context.Execute("kubectl", ThirdPartyDeploymentsArguments(ns));
  if (!list.ok()) {
    context.out() << "failed to get third party apps. Error : " << *list.error << std::endl;
    // No release names are known without the list, so one general entry stands for them all.
    return {{}, {"third party app releases"}};
  }
  LeftBehind left;
  // If "b" of "a", "b" and "c" fails for a reason other than absence, "c" is still uninstalled and
  // `left` holds "helm release b".
  for (const auto& release : ThirdPartyReleases(list.output)) {
    auto removed = RunHelm(context, HelmUninstallArguments(release, ns));
    if (removed.ok()) continue;
    context.out() << "failed to uninstall third party app. Error : " << *removed.error << std::endl;
    // A deployment whose release helm does not know is not a release left behind.
    if (!ReleaseNotFound(*removed.error)) left.left.push_back("helm release " + release);
  }
  return left;
}

// Takes its argument by value so the names can be moved out of it. They are appended in order, so
// the closing line follows the order of removal.
void LeftBehind::Add(LeftBehind other) {
  for (auto& name : other.left) left.push_back(std::move(name));
  for (auto& name : other.unchecked) unchecked.push_back(std::move(name));
}

std::string JoinLeftBehind(const std::vector<std::string>& names) {
  return system::Join(names, ", ");
}

// With "a" left and "c" unchecked the line ends "was not completely uninstalled. Left behind: a.
// Could not check: c"; with only "c" unchecked it says "may not be". Two empty lists would also
// give "may not be", so callers should test empty() first.
std::string LeftBehindLine(const LeftBehind& left) {
  // Only what is known to be left is claimed to be left.
  std::string line = std::string("Zelkora Gateway in K8s environment ") +
                     (left.left.empty() ? "may not be" : "was not") + " completely uninstalled.";
  if (!left.left.empty()) line += " Left behind: " + JoinLeftBehind(left.left);
  // The opening sentence brings its own full stop, but the "Left behind" list does not, so one is
  // added only when that list was printed.
  if (!left.unchecked.empty())
    line += std::string(left.left.empty() ? "" : ".") +
            " Could not check: " + JoinLeftBehind(left.unchecked);
  return line;
}

bool DeleteServiceAccount(const system::Context& context, const std::string& name,
                          const std::string& ns) {
  return DeleteObject(context, ObjectKind::service_account, name, ns);
}

bool DeleteRoles(const system::Context& context, const std::string& name, const std::string& ns) {
  return DeleteObject(context, ObjectKind::roles, name, ns);
}

bool DeleteRoleBinding(const system::Context& context, const std::string& name,
                       const std::string& ns) {
  return DeleteObject(context, ObjectKind::role_binding, name, ns);
}

bool DeleteClusterRoleBinding(const system::Context& context, const std::string& name,
                              const std::string& ns) {
  return DeleteObject(context, ObjectKind::cluster_role_binding, name, ns);
}

// The results are not used: DeleteObject has printed any failure by then, and an object that is
// not there counts as gone. The binding is cluster-wide only when "iso_details" reads exactly
// "true"; any other value leads to the namespaced one.
void DeleteSolvaneGatewayUninstallJob(const system::Context& context, const std::string& ns) {
  DeleteServiceAccount(context, kJobServiceAccount, ns);
  DeleteRoles(context, kJobRole, ns);
  // Read now rather than taken from the start-up flag: the job's binding follows what the
  // appliance file says at the time of removal.
  if (system::GetProperty(context.HostPath(settings::kApplianceInfoFile), "iso_details",
                          context.environment) == "true")
    DeleteClusterRoleBinding(context, kJobBinding, ns);
  else
    DeleteRoleBinding(context, kJobBinding, ns);
}

}  // namespace zelkora::k8s
