#pragma once

// The appliance's own K3s: install it on this host, join this host to another, and print the
// command that joins further hosts.

#include <chrono>
#include <string>
#include <vector>

#include "appliance/ha_addons.h"
#include "settings/options.h"
#include "system/context.h"
#include "system/error.h"
#include "system/process.h"

namespace zelkora::appliance {

using std::chrono_literals::operator""s;

inline constexpr const char* kK3sSetupScript = "/var/voz/asserts_k3s/k3s_setup.sh";
inline constexpr const char* kK3sUninstallScript = "/usr/local/bin/k3s-uninstall.sh";
inline constexpr const char* kNodeTokenFile = "/var/lib/rancher/k3s/server/node-token";
// K3s gets this long to settle after its setup script; no readiness test follows.
inline constexpr std::chrono::milliseconds kK3sSettleWait = 30s;

// What `service k3s status` says about K3s.
enum class K3sState { installed, not_installed, unknown };

// `service` arguments of the presence probe.
std::vector<std::string> K3sStatusArguments();

// How `setup init` reads the probe: a failure naming the missing unit goes on to the output
// test (which a failure's output never passes), any other failure counts as installed, and a
// success counts as installed when the output names the K3s unit. Never unknown.
K3sState ReadK3sStateForInit(const system::CommandResult& status);

// How `setup node token` reads the probe: a failure naming the missing unit is not installed,
// any other failure is unknown, a success is installed.
K3sState ReadK3sStateForToken(const system::CommandResult& status);

// `sh` arguments of the setup script's install: the script, "init", "enableha" for the
// high-availability flavour, and both address ranges when both are given, "/16" appended to a
// range written without a prefix length.
std::vector<std::string> K3sInitArguments(bool high_availability, const std::string& clusterCIDR,
                                          const std::string& serviceCIDR);

// `sh` arguments of the setup script's join; both ranges, unchanged, only when both are given.
std::vector<std::string> K3sJoinArguments(const std::string& url, const std::string& token,
                                          const std::string& clusterCIDR,
                                          const std::string& serviceCIDR);

// `sudo` arguments of the K3s uninstall, and of reading the join token at `token_file`.
std::vector<std::string> K3sUninstallArguments();
std::vector<std::string> ReadTokenArguments(const std::string& token_file);

// The join command line printed by `setup node token`, without its line end. The token stands
// as read, a trailing newline included.
std::string JoinCommandLine(const std::string& clusterCIDR, const std::string& serviceCIDR,
                            const std::string& token);

// Runs the setup script for the flavour that `options.enable_ha` asks for, then waits
// kK3sSettleWait on the context's clock. Prints its progress; false when K3s was not installed.
bool InstallK3s(const system::Context& context, const settings::Options& options);

// Uninstalls K3s when `options.reset` is exactly "true"; prints the outcome either way.
void ResetK3s(const system::Context& context, const settings::Options& options);

// Joins this host to the cluster at `options.nodeurl` with `options.token`; true when joined.
bool AddNode(const system::Context& context, const settings::Options& options);

// Whether this process runs as root (its effective user id).
bool RunningAsRoot(const system::Context& context);

// Prints the command that joins another host to this one, with the token read from
// `token_file` through sudo and the address ranges from the K3s service environment file,
// read through sudo too unless the program runs as root. False when the token could not be read.
bool GetToken(const system::Context& context, const std::string& token_file = kNodeTokenFile);

// The actions of `setup init`, `setup node add` and `setup node token`: true when the command
// did what it was asked (for `setup init`, also when K3s was there already), false after the
// printed line of a failure (or, for `setup node add`, an empty --url or --token). Only a
// failed chart install of the high-availability steps is a fatal stop. `setup init` checks the
// options and registry credentials of the high-availability steps before installing anything.
OrFatal<bool> SetupInit(const system::Context& context, const settings::Options& options);
bool SetupNodeAdd(const system::Context& context, const settings::Options& options);
bool SetupNodeToken(const system::Context& context, const std::string& token_file = kNodeTokenFile);

}  // namespace zelkora::appliance
