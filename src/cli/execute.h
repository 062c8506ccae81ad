#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace zelkora::cli {

// Parses `args` (without the program name) against the command tree and runs the chosen
// command's action. `iso` decides whether the setup group exists. Returns the exit status:
// 1 for a rejected command line, otherwise the action's status (0 for help and version).
int Execute(const std::vector<std::string>& args, bool iso, Options& options);

}  // namespace zelkora::cli
