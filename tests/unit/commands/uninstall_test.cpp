// Who the uninstall runs as, played through the context: the Docker removal is root's alone, and a
// user the user database does not know is no one to act for.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/commands.h"
#include "support/fake_runner.h"

namespace zelkora::commands {
namespace {

using test_support::FakeContext;

TEST(UninstallCommand, RefusesWhoIsNotRootOrNotKnown) {
  struct Case {
    std::string name;
    uid_t user_id;
    std::optional<std::string> user_home;
    std::map<std::string, std::string> variables;
    std::string out;
  };
  const std::string not_root =
      "Requires superuser privilege.. Please run using the `sudo` command\n";
  const std::string unknown = "Error while getting user details\n";
  const Case cases[] = {
      {"not root", 1000, "/home/zc", {}, not_root},
      {"no such user", 0, std::nullopt, {}, unknown},
      {"no such user, HOME without USER", 0, std::nullopt, {{"HOME", "/home/zc"}}, unknown},
      {"no such user, USER without HOME", 0, std::nullopt, {{"USER", "zc"}}, unknown},
      {"no such user, USER and HOME stand in, not root",
       1000,
       std::nullopt,
       {{"USER", "zc"}, {"HOME", "/home/zc"}},
       not_root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake(test_support::Variables(c.variables));
    fake.user_id = c.user_id;
    fake.user_home = c.user_home;
    Options options;
    options.environment = "docker";
    EXPECT_EQ(RunUninstall(fake.context, options, {}).value(), 1);
    EXPECT_EQ(fake.Out(), c.out);
    EXPECT_TRUE(fake.runner.calls().empty());
  }
}

}  // namespace
}  // namespace zelkora::commands
