/*
 * Tests two decisions of the install: which registry the images come from and how to log in there,
 * and whether a registration lets the host agent step run. The first feeds ChooseRegistry plain
 * values. The second runs RegisterForInstall against a local HTTPS server whose answer each case
 * sets, with a fake runner that records the commands instead of a real host.
 */
#include "commands/install_k8s.h"

#include <gtest/gtest.h>

#include "commands/commands.h"
#include "support/fake_runner.h"
#include "support/network_env.h"
#include "support/tls_server.h"

namespace zelkora::commands {
namespace {

// With "registry.zelkora.com" the cloud's "mirror.example" wins and the given user and password
// are not used. "reg.local:5000" stays even when the cloud names a registry, and needs a login
// only if a user is set. A password goes before a password file when both are given.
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

TEST(RegisterForInstall, OnlyAValidRegistrationOnTheApplianceInstallsTheHostAgent) {
  test_support::TestCa ca;
  // The server's handler holds a reference to this string, so it is declared before the server and
  // must be set before each request.
  std::string answer;
  test_support::HttpsServer server{ca, [&answer](const test_support::HttpRequest&) {
                                     return test_support::Respond(200, "OK", answer);
                                   }};
  const std::string valid = "<registration><status>valid</status></registration>";
  const std::string refused = "<registration><status>invalid</status></registration>";
  const std::string agent = "/usr/bin/dpkg -l zelkora-agent";
  struct Case {
    bool iso;
    std::string answer;
    bool registered;
    std::vector<std::string> calls;
    // Only the end of the output is compared, so a case says nothing about what is printed before
    // it.
    std::string out_end;
  } cases[] = {
      {true,
       valid,
       true,
       {agent},
       "Registration Status  valid\nZelkora Agent is already installed \n"},
      {false, valid, true, {}, "Registration Status  valid\n"},
      {true,
       refused,
       false,
       {},
       "Registration Status  invalid\nError: \nError:  registration failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.iso ? "appliance, " : "") + c.answer);
    answer = c.answer;
    // The host's own facts: no root in front of its paths.
    test_support::FakeContext fake("", system::MapEnvironment(test_support::NetworkVariables(ca)));
    settings::InstallSettings s;
    s.options.iso = c.iso;
    s.options.url = "localhost:" + std::to_string(server.port());
    s.options.key = "token";
    s.connectionType = "direct";
    EXPECT_EQ(RegisterForInstall(fake.context, s).has_value(), c.registered);
    // Only a valid registration on the appliance asks dpkg about the agent. The two other cases
    // must not start a command.
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
    EXPECT_TRUE(fake.Out().ends_with(c.out_end)) << fake.Out();
  }
}

}  // namespace
}  // namespace zelkora::commands
