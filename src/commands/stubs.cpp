// Commands whose flows are not built yet.
#include "commands/commands.h"

namespace zelkora::commands {

int RunSetupInit(cli::Options&, const Args&) { return 0; }
int RunNodeAdd(cli::Options&, const Args&) { return 0; }
int RunNodeToken(cli::Options&, const Args&) { return 0; }
int RunUpdateHostname(cli::Options&, const Args&) { return 0; }

}  // namespace zelkora::commands
