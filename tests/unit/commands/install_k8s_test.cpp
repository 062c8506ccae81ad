#include "commands/install_k8s.h"

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "support/fake_runner.h"

namespace zelkora::commands {
namespace {

TEST(ChooseRegistry, TheCloudsRegistryReplacesOnlyTheDefaultAndCustomOnesNeedCredentials) {
  using Login = RegistryChoice::Login;
  struct Case {
    std::string name, repository, user, password, file, cloud;
    std::string chosen;
    Login login;
  } cases[] = {
      {"default, cloud names one", "registry.zelkora.com", "robot", "pw", "", "mirror.example",
       "mirror.example", Login::none},
      {"default, cloud names none", "registry.zelkora.com", "robot", "pw", "", "",
       "registry.zelkora.com", Login::none},
      {"custom without a user", "reg.local:5000", "", "pw", "", "mirror.example", "reg.local:5000",
       Login::none},
      {"custom with a password", "reg.local:5000", "robot", "pw", "/f", "", "reg.local:5000",
       Login::with_password},
      {"custom with a password file", "reg.local:5000", "robot", "", "/f", "", "reg.local:5000",
       Login::with_password_file},
      {"custom without either", "reg.local:5000", "robot", "", "", "", "reg.local:5000",
       Login::missing_credentials},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Options options;
    options.repository = c.repository;
    options.repoUser = c.user;
    options.repoPass = c.password;
    options.repoFile = c.file;
    cloud::DependencyResponse dependencies;
    dependencies.RegistryUrl = c.cloud;
    auto choice = ChooseRegistry(options, dependencies);
    EXPECT_EQ(choice.repository, c.chosen);
    EXPECT_EQ(choice.login, c.login);
  }
}

TEST(RegistrationSeamsFor, OnlyTheApplianceInstallsTheHostAgent) {
  for (bool iso : {false, true}) {
    test_support::FakeContext fake("/nonexistent-zc-test", iso);
    EXPECT_EQ(static_cast<bool>(RegistrationSeamsFor(fake.context).agent_install), iso);
  }
}

}  // namespace
}  // namespace zelkora::commands
