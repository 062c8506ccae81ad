#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "settings/options.h"
#include "system/error.h"
#include "version.h"

namespace zelkora::cli {

using settings::Options;

inline constexpr const char* kProgramName = "zelkora-collector-start";
inline constexpr const char* kProgramVersion = ZC_PROJECT_VERSION;
// The hidden command that lists the root's commands present on this host, one a line: the shell
// completion asks it, so that it offers exactly the commands the program has here.
inline constexpr const char* kCommandsCommand = "__commands";

// What each command runs: its exit status, or a fatal stop (written on `err` with the local
// date and time, status 1). main wires in the real flows; tests put recorders in their place.
struct Actions {
  using Action = std::function<OrFatal<int>(Options&, const std::vector<std::string>&)>;
  Action install;
  Action uninstall;
  Action setup_init;
  Action node_add;
  Action node_token;
  Action update_hostname;
  // Hears the values the parser took before anything runs (main masks the secrets among them).
  ValuesTaken values_taken;
  Action status;
  Action support_bundle;
};

// Builds the command tree (the `setup` group only when `iso`), binds every option to its
// variable in `options`, parses `args` (without the program name) and runs at most one action
// with the positional arguments; help, usage and errors go to `out` and `err`. Returns the exit
// status: 1 for a rejected command line or a fatal stop, otherwise the action's status (0 for
// help and version).
int RunCommandLine(const std::vector<std::string>& args, bool iso, Options& options,
                   const Actions& actions, std::ostream& out, std::ostream& err);

}  // namespace zelkora::cli
