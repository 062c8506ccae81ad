#include <iostream>
#include <string>
#include <vector>

#include "cli/execute.h"
#include "installer_state.h"
#include "system/properties.h"
#include "templates/template_tree.h"

int main(int argc, char** argv) {
  using namespace zelkora;
  installer::SetIsoStatus(system::GetIsoStatus());
  const bool iso = system::GetIsoStatus();
  templates::SetFileTpl(templates::BuiltInTree());
  cli::Options options;
  int status = cli::Execute(std::vector<std::string>(argv + 1, argv + argc), iso, options);
  std::cout.flush();
  return status;
}
