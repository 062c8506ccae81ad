#include "commands/commands.h"

namespace zelkora::commands {

int RunInstall(cli::Options&, const Args&) { return 0; }

}  // namespace zelkora::commands
