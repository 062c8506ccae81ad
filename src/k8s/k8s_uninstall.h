#pragma once

#include <string>
#include <vector>

#include "k8s/gateway_env.h"
#include "system/context.h"
#include "system/error.h"
#include "system/process.h"

namespace zelkora::k8s {

// Removes the Kubernetes gateway from `env.NameSpace`: the version-info config map, then the
// "solvane-gw" release (or, in the cloud-native mode, the registration secret), then the webprobe
// and third-party releases. A failed release or secret deletion is a fatal stop carrying the
// command error, and nothing after it runs.
// What a removal could not take away, as the closing line names them ("configmap
// kestro-version-info", "helm release webprobe", ...): what is known to be left, and apart from
// it what could not be looked for; both empty when everything went.
struct LeftBehind {
  std::vector<std::string> left;
  std::vector<std::string> unchecked;

  bool empty() const { return left.empty() && unchecked.empty(); }
  void Add(LeftBehind other);
  bool operator==(const LeftBehind&) const = default;
};

// Returns what is left behind, empty when everything went; each failure on the way was printed
// and the removal went on.
OrFatal<LeftBehind> UninstallK8SGateway(const system::Context& context, const K8GatewayEnv& env);

// Uninstalls the "webprobe" release when `helm list` shows it in `ns`. Prints its failures and
// returns what it could not remove (or could not look for).
LeftBehind UninstallWebprobe(const system::Context& context, const std::string& ns);

// Uninstalls the release of every deployment in `ns` labelled as a gateway third-party app, in
// the order kubectl lists them; a failure is printed and the next one is still tried. Returns
// what it could not remove (or could not look for).
LeftBehind UninstallThirdPartyApps(const system::Context& context, const std::string& ns);

// "a, b, c".
std::string JoinLeftBehind(const std::vector<std::string>& names);

// The closing line of a removal that left something: "... Left behind: a, b" and, apart from it,
// "Could not check: c".
std::string LeftBehindLine(const LeftBehind& left);

// Each deletes one object of its kind from `ns` and is true when the object is gone (deleted
// now, or not there). A lookup that fails for any reason but absence prints the kind's lookup
// message and deletes nothing. The cluster role binding's object is `name` + "-" + `ns`.
bool DeleteServiceAccount(const system::Context& context, const std::string& name,
                          const std::string& ns);
bool DeleteRoles(const system::Context& context, const std::string& name, const std::string& ns);
bool DeleteRoleBinding(const system::Context& context, const std::string& name,
                       const std::string& ns);
bool DeleteClusterRoleBinding(const system::Context& context, const std::string& name,
                              const std::string& ns);

// Clears what the deregistration job of an earlier removal may have left in `ns`: its service
// account, role, and binding (cluster-wide on the appliance image, as read from the appliance
// information file at call time). Each step runs whatever the one before returned.
void DeleteSolvaneGatewayUninstallJob(const system::Context& context, const std::string& ns);

// --- Argument vectors and judges, pure ---

// A helm run: `arguments` with HELM_EXPERIMENTAL_OCI=1 in the child's environment, so that no
// process-wide setting is needed for OCI charts.
system::CommandSpec HelmCommand(std::vector<std::string> arguments);

// kubectl arguments.
std::vector<std::string> DeleteConfigMapArguments(const std::string& ns);
std::vector<std::string> DeleteSecretArguments(const std::string& ns);
std::vector<std::string> ThirdPartyDeploymentsArguments(const std::string& ns);

// helm arguments.
std::vector<std::string> HelmUninstallArguments(const std::string& release, const std::string& ns);
std::vector<std::string> HelmListArguments(const std::string& ns);

// The deregistration job's object kinds.
enum class ObjectKind { service_account, roles, role_binding, cluster_role_binding };

// kubectl arguments to look up and to delete one object of `kind` named after `name`.
std::vector<std::string> GetObjectArguments(ObjectKind kind, const std::string& name,
                                            const std::string& ns);
std::vector<std::string> DeleteObjectArguments(ObjectKind kind, const std::string& name,
                                               const std::string& ns);

// What a lookup says about the object.
enum class Lookup { present, absent, failed };
Lookup JudgeLookup(const system::CommandResult& lookup);

// True when `helm_list` (one release per line) has a line that is exactly "webprobe".
bool ListsWebprobe(const std::string& helm_list);

// The release names of kubectl's deployment list, in order, empty lines skipped.
std::vector<std::string> ThirdPartyReleases(const std::string& deployment_list);

}  // namespace zelkora::k8s
