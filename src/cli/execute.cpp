#include "cli/execute.h"

#include <iostream>

namespace zelkora::cli {

int Execute(const std::vector<std::string>& args, bool /*iso*/, Options& /*options*/) {
  if (!args.empty() && (args[0] == "--version" || args[0] == "-v")) {
    std::cout << "zelkora-collector-start version 1.7.0\n";
    return 0;
  }
  return 0;
}

}  // namespace zelkora::cli
