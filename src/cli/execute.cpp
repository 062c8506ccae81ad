#include "cli/execute.h"

#include <iostream>

#include "cli/command_tree.h"

namespace zelkora::cli {

int Execute(const std::vector<std::string>& args, bool iso, Options& options) {
  return RunCommandLine(args, iso, options, Actions{}, std::cout, std::cerr);
}

}  // namespace zelkora::cli
