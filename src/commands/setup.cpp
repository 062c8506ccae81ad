// The appliance's setup commands. Each ends with status 0; the printed lines tell the outcome.
#include "appliance/bootstrap.h"
#include "appliance/hostname.h"
#include "commands/commands.h"

namespace zelkora::commands {

OrFatal<int> RunSetupInit(const system::Context& context, Options& options, const Args&) {
  auto done = appliance::SetupInit(context, options);
  if (!done) return std::unexpected(done.error());
  return 0;
}

OrFatal<int> RunNodeAdd(const system::Context& context, Options& options, const Args&) {
  appliance::SetupNodeAdd(context, options);
  return 0;
}

OrFatal<int> RunNodeToken(const system::Context& context, Options&, const Args&) {
  appliance::SetupNodeToken(context);
  return 0;
}

OrFatal<int> RunUpdateHostname(const system::Context& context, Options&, const Args& args) {
  appliance::UpdateHostname(context, args);
  return 0;
}

}  // namespace zelkora::commands
