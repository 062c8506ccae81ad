// The setup commands' exit statuses as the command line ends with them, over scripted children.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/command_tree.h"
#include "commands/commands.h"
#include "support/fake_runner.h"

namespace zelkora::commands {
namespace {

using test_support::Exited;
using test_support::FakeContext;

// Runs the whole path from the argument list to the exit status, with the real RunSetupInit behind
// the parsed command.
TEST(SetupInitCommand, AFailedChartInstallEndsWithTheTimedLineAndStatusOne) {
  FakeContext fake;
  // The failing status query stands for a host without K3s, so the setup installs it first. The
  // chart install after it then fails, which is why the output ends with "Installed K3s".
  fake.runner.On("service", "k3s status", Exited(4, "Unit k3s.service could not be found.\n"))
      .On("helm", "install metallb *", Exited(1, "chart not found\n"));
  cli::Actions actions;
  actions.setup_init = [&](Options& options, const Args& args) {
    return RunSetupInit(fake.context, options, args);
  };
  Options options;
  std::ostringstream out, err;
  // Starts at a value that cannot be mistaken for the expected status.
  int status = -1;
  status = cli::RunCommandLine({"setup", "init", "-E", "-L", "10.0.0.50"}, true, options, actions,
                               out, err);
  const std::string printed = fake.Out();
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(printed.ends_with("Installed K3s\n")) << printed;
  // The line carries the current time, so only the shape of the time stamp is matched.
  EXPECT_TRUE(std::regex_match(
      err.str(), std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} exit status "
                            "1: chart not found\n")))
      << err.str();
}

}  // namespace
}  // namespace zelkora::commands
