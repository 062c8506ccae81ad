#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace zelkora::commands {

// Each action returns the process exit status.
using Args = std::vector<std::string>;
int RunInstall(cli::Options& options, const Args& args);
int RunUninstall(cli::Options& options, const Args& args);
int RunSetupInit(cli::Options& options, const Args& args);
int RunNodeAdd(cli::Options& options, const Args& args);
int RunNodeToken(cli::Options& options, const Args& args);
int RunUpdateHostname(cli::Options& options, const Args& args);

}  // namespace zelkora::commands
