/*
 * Binds the command line to the process's standard output and standard error streams.
 */
#include "cli/execute.h"

#include <iostream>

namespace zelkora::cli {

int Execute(const std::vector<std::string>& args, bool iso, Options& options,
            const Actions& actions) {
  return RunCommandLine(args, iso, options, actions, std::cout, std::cerr);
}

}  // namespace zelkora::cli
