// Commands whose flows this version does not carry yet. They say so and fail rather than
// return as if they had done their work.
#include <iostream>

#include "commands/commands.h"

namespace zelkora::commands {

namespace {
int NotSupported(const char* what) {
  std::cout << what << " is not supported by this version." << std::endl;
  return 1;
}
}  // namespace

OrFatal<int> RunSetupInit(const system::Context&, Options&, const Args&) {
  return NotSupported("setup init");
}
OrFatal<int> RunNodeAdd(const system::Context&, Options&, const Args&) {
  return NotSupported("setup node add");
}
OrFatal<int> RunNodeToken(const system::Context&, Options&, const Args&) {
  return NotSupported("setup node token");
}
OrFatal<int> RunUpdateHostname(const system::Context&, Options&, const Args&) {
  return NotSupported("setup updatehostname");
}

}  // namespace zelkora::commands
