#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.h"

namespace zelkora::cli {

// Parses `args` (without the program name) against the command tree and runs the chosen
// command's action on the console. `iso` decides whether the setup group exists. Returns the
// exit status: 1 for a rejected command line or a fatal stop, otherwise the action's status
// (0 for help and version).
int Execute(const std::vector<std::string>& args, bool iso, Options& options,
            const Actions& actions);

}  // namespace zelkora::cli
