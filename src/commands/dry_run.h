#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/registration_response.h"
#include "docker/docker_gateway.h"
#include "k8s/gateway_env.h"
#include "k8s/gateway_install.h"
#include "settings/install_settings.h"
#include "settings/options.h"
#include "system/context.h"
#include "system/error.h"

// The plan mode of install and uninstall (--dry-run). The flows run their checks as always and,
// where the first step that changes something would start, hand the very records they would
// act on to these printers instead: what is printed is what the install would use.
namespace zelkora::commands {

// Whether --dry-run asks for a plan. Only "true" and "false" are taken: any other spelling is
// refused rather than read as "false", which would change what the operator only meant to see.
Result<bool> DryRunRequested(const settings::Options& options);

// True when the flows run in plan mode (the value checked by DryRunRequested before).
inline bool DryRun(const settings::Options& options) { return options.dry_run == "true"; }

// What a value stands for while the cloud has not answered yet.
inline constexpr const char* kFromTheRegistration = "(from the registration)";

// The registration answer of a plan: every field reads kFromTheRegistration.
cloud::RegistrationResponse PendingRegistration();

// A value as the plans show it: "(secret)" for a secret that is set, "(empty)" for an empty
// value, else the text with control characters written as escapes.
std::string PlanValue(const std::string& value, bool secret);

// Prints a plan of `steps` in the plans' own form, for the `command` ("install").
void PrintPlanSteps(const system::Context& context, const std::string& command,
                    const std::vector<std::string>& steps);

// Prints the Kubernetes install's plan for `env` (its registration pending) and returns 0; a
// registration request that cannot be made prints the registration's own error line first.
int PrintKubernetesPlan(const system::Context& context, const settings::InstallSettings& s,
                        const k8s::K8GatewayEnv& env, const k8s::PreparedInstall& prepared);

// What laying down the Docker data directory from `env` would write (directories with a slash,
// files with their permission bits), found by doing it, without the secrets, in a private
// directory beside the place the install writes to (inside the data directory when it is there,
// else in the home directory) and removing it again: the install's own refusal of the data
// directory, the file system's free space and rights are met as the install would meet them. The
// failure is printed as the install prints it ("Error:  <why>", naming the data directory, and
// "Zelkora gateway installation failed!") and gives nothing.
std::optional<std::vector<std::string>> RehearseDataDirectory(const system::Context& context,
                                                              const docker::DockerGatewayEnv& env);

// Prints the Docker install's plan from the rehearsal of `env` (its registration pending) and
// returns 0; 1 when the rehearsal failed.
int PlanDockerInstall(const system::Context& context, const settings::InstallSettings& s,
                      const docker::DockerGatewayEnv& env);

// Prints the plan of an install on a host whose registered gateway is not running: its start
// from the data directory as it stands, with the compose command `command`. Returns 0.
int PlanRegisteredGatewayStart(const system::Context& context, const std::string& command);

// Prints what `uninstall` would remove from the namespace `ns` (Kubernetes) or from the home
// directory (Docker), having only looked. A lookup that fails is named with its error, and makes
// the result false, as the removal itself would not get through; so does a missing compose
// command.
bool PrintKubernetesRemovalPlan(const system::Context& context, const std::string& ns);
bool PrintDockerRemovalPlan(const system::Context& context);

}  // namespace zelkora::commands
