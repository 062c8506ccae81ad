#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/options.h"
#include "commands/commands.h"

namespace zelkora::cli {

inline constexpr const char* kProgramName = "zelkora-collector-start";
inline constexpr const char* kProgramVersion = "1.7.0";

// What each command runs; tests put recorders in place of the real flows.
struct Actions {
  using Action = std::function<int(Options&, const std::vector<std::string>&)>;
  Action install = commands::RunInstall;
  Action uninstall = commands::RunUninstall;
  Action setup_init = commands::RunSetupInit;
  Action node_add = commands::RunNodeAdd;
  Action node_token = commands::RunNodeToken;
  Action update_hostname = commands::RunUpdateHostname;
};

// Builds the command tree (the `setup` group only when `iso`), binds every option to its
// variable in `options`, parses `args` and runs at most one action with the positional
// arguments. Returns what Execute returns.
int RunCommandLine(const std::vector<std::string>& args, bool iso, Options& options,
                   const Actions& actions, std::ostream& out, std::ostream& err);

}  // namespace zelkora::cli
