#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/registration.h"
#include "settings/install_settings.h"
#include "settings/options.h"
#include "system/context.h"
#include "system/error.h"

namespace zelkora::commands {

// Each action returns the process exit status, or the fatal stop that ended it.
using Args = std::vector<std::string>;
using settings::Options;
OrFatal<int> RunInstall(const system::Context& context, Options& options, const Args& args);
OrFatal<int> RunUninstall(const system::Context& context, Options& options, const Args& args);
OrFatal<int> RunStatus(const system::Context& context, Options& options, const Args& args);
OrFatal<int> RunSetupInit(const system::Context& context, Options& options, const Args& args);
OrFatal<int> RunNodeAdd(const system::Context& context, Options& options, const Args& args);
OrFatal<int> RunNodeToken(const system::Context& context, Options& options, const Args& args);
OrFatal<int> RunUpdateHostname(const system::Context& context, Options& options, const Args& args);

// Registers the gateway as both install flows do, with the discovery content of the settings
// file; on a failure prints "Error:  <reason>" and returns nothing. On the appliance image a
// valid registration then installs the host agent.
std::optional<cloud::RegistrationResponse> RegisterForInstall(const system::Context& context,
                                                              const settings::InstallSettings& s);

}  // namespace zelkora::commands
