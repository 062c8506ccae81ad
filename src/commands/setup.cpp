// The appliance's setup commands. Each ends with status 1 after a failure's printed line, so
// that a script or provisioning tool running them can tell; 0 otherwise.
#include "appliance/bootstrap.h"
#include "appliance/hostname.h"
#include "commands/commands.h"

namespace zelkora::commands {

namespace {

int StatusOf(bool done) { return done ? 0 : 1; }

}  // namespace

OrFatal<int> RunSetupInit(const system::Context& context, Options& options, const Args&) {
  auto done = appliance::SetupInit(context, options);
  if (!done) return std::unexpected(done.error());
  return StatusOf(*done);
}

OrFatal<int> RunNodeAdd(const system::Context& context, Options& options, const Args&) {
  return StatusOf(appliance::SetupNodeAdd(context, options));
}

OrFatal<int> RunNodeToken(const system::Context& context, Options&, const Args&) {
  return StatusOf(appliance::SetupNodeToken(context));
}

OrFatal<int> RunUpdateHostname(const system::Context& context, Options&, const Args& args) {
  return StatusOf(appliance::UpdateHostname(context, args));
}

}  // namespace zelkora::commands
