#include <iostream>
#include <string>
#include <vector>

#include "cli/execute.h"
#include "cli/scrub.h"
#include "installer_state.h"
#include "system/properties.h"
#include "templates/template_tree.h"

int main(int argc, char** argv) {
  using namespace zelkora;
  installer::SetIsoStatus(system::GetIsoStatus());
  const bool iso = system::GetIsoStatus();
  templates::SetFileTpl(templates::BuiltInTree());
  cli::Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  cli::ScrubSecretArguments(argc, argv);
  int status = cli::Execute(args, iso, options);
  std::cout.flush();
  return status;
}
