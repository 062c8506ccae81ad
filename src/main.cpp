#include <string>
#include <vector>

#include "appliance/appliance_info.h"
#include "cli/command_tree.h"
#include "cli/secret_mask.h"
#include "commands/commands.h"
#include "commands/support_bundle.h"
#include "system/context.h"

int main(int argc, char** argv) {
  using namespace zelkora;
  system::Context context = system::MakeSystemContext();
  // Copied before the parser's masking overwrites the secrets in argv.
  std::vector<std::string> args(argv + 1, argv + argc);

  auto bind = [&context](auto run) {
    return [&context, run](settings::Options& options, const std::vector<std::string>& positional) {
      if (options.debug == "true") context.debug->Enable(context.err());
      for (const std::string* secret :
           {&options.key, &options.password, &options.repoPass, &options.token})
        context.NoteSecret(*secret);
      return run(context, options, positional);
    };
  };
  const cli::Actions actions{bind(commands::RunInstall),      bind(commands::RunUninstall),
                             bind(commands::RunSetupInit),    bind(commands::RunNodeAdd),
                             bind(commands::RunNodeToken),    bind(commands::RunUpdateHostname),
                             cli::SecretMasker(argc, argv),   bind(commands::RunStatus),
                             bind(commands::RunSupportBundle)};
  settings::Options options;
  options.iso = appliance::GetIsoStatus(context);
  if (const std::string warning = appliance::ApplianceInfoWarning(context); !warning.empty())
    context.err() << warning << std::endl;
  int status =
      cli::RunCommandLine(args, options.iso, options, actions, context.out(), context.err());
  context.out().flush();
  return status;
}
