#include "agent/agent_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace zelkora::agent {
namespace {

using test_support::FakeBin;
using test_support::TempDir;

constexpr const char* kNotInstalled = "dpkg-query: no packages found matching zelkora-agent\n";

// The real process runner: the agent's script runs in a real shell over fake programs.
const system::Context& System() {
  static const system::Context context = system::MakeSystemContext();
  return context;
}

// A call as the fake programs log it.
std::string Record(const std::vector<std::string>& argv) { return test_support::CallRecord(argv); }

class AgentInstallTest : public ::testing::Test {
 protected:
  AgentInstallTest() {
    paths.dpkg = fakes.dir() + "/dpkg";
    paths.configure = fakes.dir() + "/configure";
    paths.package_dir = packages.path();
    fakes.Rule("dpkg -l zelkora-agent", 1, "", kNotInstalled);
    fakes.Rule("dpkg -i *", 0, "Unpacking zelkora-agent ...\n", "dpkg noise on stderr\n");
    fakes.Rule("configure *", 0, "configured\n", "configure noise on stderr\n");
  }

  void AddPackage(const std::string& name) { test_support::WriteFile(packages / name, "deb"); }

  std::string Install(const cloud::RegistrationResponse& answer, const std::string& type = "direct",
                      const std::string& ip = "", const std::string& port = "",
                      const std::string& user = "", const std::string& password = "") {
    ::testing::internal::CaptureStdout();
    AgentInstall(System(), answer, type, "http", ip, port, user, password, paths);
    return ::testing::internal::GetCapturedStdout();
  }

  std::vector<std::string> ConfigureCalls() const {
    std::vector<std::string> calls;
    for (const auto& call : fakes.Calls())
      if (call.starts_with("configure")) calls.push_back(call);
    return calls;
  }

  FakeBin fakes{{"dpkg", "configure"}};
  TempDir packages;
  AgentPaths paths;
  cloud::RegistrationResponse response = [] {
    cloud::RegistrationResponse r;
    r.ApiKey = "key-1";
    r.ApiSecret = "secret-1";
    r.ApiServer = "api.example";
    return r;
  }();
};

TEST_F(AgentInstallTest, InstallsAndConfiguresTheAgent) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  const std::string deb = packages / "zelkora-agent_2.1.0_amd64.deb";
  EXPECT_EQ(Install(response), "Installing Agent\n" + deb +
                                   "\nUnpacking zelkora-agent ...\nInstallation completed\n"
                                   "configured\nAgent registration done\n\n");
  EXPECT_EQ(fakes.Calls(),
            (std::vector<std::string>{
                Record({"dpkg", "-l", "zelkora-agent"}), Record({"dpkg", "-i", deb}),
                Record({"configure", "-K", "key-1", "-S", "secret-1", "-s", "api.example"})}));
}

TEST_F(AgentInstallTest, PassesProxySettingsAsTheConnectionTypeSays) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  const std::vector<std::string> base = {"configure", "-K", "key-1",      "-S",
                                         "secret-1",  "-s", "api.example"};
  struct Case {
    std::string name, type, user, password;
    std::vector<std::string> extra;
  } cases[] = {
      {"direct", "direct", "u", "p", {}},
      {"anything but proxy", "Proxy", "u", "p", {}},
      {"proxy without credentials",
       "proxy",
       "",
       "",
       {"-m", "proxy", "-x", "10.0.0.9", "-p", "3128"}},
      {"proxy without password", "proxy", "u", "", {"-m", "proxy", "-x", "10.0.0.9", "-p", "3128"}},
      {"proxy without user", "proxy", "", "p", {"-m", "proxy", "-x", "10.0.0.9", "-p", "3128"}},
      {"proxy with credentials",
       "proxy",
       "ops",
       "s3cret!",
       {"-m", "proxy", "-x", "10.0.0.9", "-p", "3128", "-U", "ops", "-P", "czNjcmV0IQ=="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ConfigureCalls().size();
    const std::string out = Install(response, c.type, "10.0.0.9", "3128", c.user, c.password);
    EXPECT_TRUE(out.ends_with("Agent registration done\n\n")) << out;
    auto calls = ConfigureCalls();
    ASSERT_EQ(calls.size(), before + 1);
    std::vector<std::string> expected = base;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(calls.back(), Record(expected));
  }
}

TEST_F(AgentInstallTest, HandsEveryValueOnUnchangedAsOneArgument) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  TempDir witness;
  const std::string marker = witness / "ran";
  cloud::RegistrationResponse r;
  r.ApiKey = "key with blanks and 'single' \"double\" quotes";
  r.ApiSecret = "sec;ret && touch " + marker + " | `touch " + marker + "`";
  r.ApiServer = "$(touch " + marker + ") ${HOME} \\ *";
  const std::string user = "o'brien; touch " + marker;
  const std::string password = "pa\"ss $(id)\nline";
  const std::string out =
      Install(r, "proxy", "10.0.0.9 ; touch " + marker, "31'28", user, password);
  EXPECT_TRUE(out.ends_with("Agent registration done\n\n")) << out;
  EXPECT_EQ(ConfigureCalls(), (std::vector<std::string>{Record(
                                  {"configure", "-K", r.ApiKey, "-S", r.ApiSecret, "-s",
                                   r.ApiServer, "-m", "proxy", "-x", "10.0.0.9 ; touch " + marker,
                                   "-p", "31'28", "-U", user, "-P", "cGEic3MgJChpZCkKbGluZQ=="})}));
  EXPECT_FALSE(test_support::Exists(marker));
}

TEST(BuildAgentScript, KeepsSecretsOutOfTheScriptText) {
  cloud::RegistrationResponse r;
  r.ApiKey = "the-api-key";
  r.ApiSecret = "the-api-secret";
  r.ApiServer = "the-api-server";
  AgentScript script =
      BuildAgentScript(r, true, "the-proxy-ip", "the-port", "the-user", "the-password", {});
  for (const std::string secret :
       {"the-api-key", "the-api-secret", "the-api-server", "the-proxy-ip", "the-port", "the-user",
        "the-password", "dGhlLXBhc3N3b3Jk"}) {
    EXPECT_EQ(script.text.find(secret), std::string::npos) << secret;
  }
  bool base64_handed_on = false;
  for (const auto& [name, value] : script.environment) {
    EXPECT_NE(value, "the-password") << name;
    base64_handed_on = base64_handed_on || value == "dGhlLXBhc3N3b3Jk";
  }
  EXPECT_TRUE(base64_handed_on);
}

TEST_F(AgentInstallTest, InstallsEveryPackageFileThatMatches) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  AddPackage("zelkora-agent_2.2.0_amd64.deb");
  AddPackage("other-agent_1.0_amd64.deb");
  AddPackage("zelkora-agent_2.3.0_amd64.rpm");
  const std::string a = packages / "zelkora-agent_2.1.0_amd64.deb",
                    b = packages / "zelkora-agent_2.2.0_amd64.deb";
  const std::string out = Install(response);
  EXPECT_TRUE(out.starts_with("Installing Agent\n" + a + "\n" + b + "\n")) << out;
  EXPECT_EQ(fakes.Calls().at(1), Record({"dpkg", "-i", a, b}));
}

TEST_F(AgentInstallTest, ReportsEachWayItStops) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, int, std::string, std::string>> rules;
    bool package;
    std::string type, ip, port;
    std::string printed;  // with DEB for the package file
    size_t calls;
  } cases[] = {
      {"already installed",
       {{"dpkg -l zelkora-agent", 0, "ii  zelkora-agent 2.1.0\n", ""}},
       true,
       "direct",
       "",
       "",
       "Zelkora Agent is already installed \n",
       1},
      {"package database locked",
       {{"dpkg -l zelkora-agent", 2, "", "dpkg: error: database locked\n"}},
       true,
       "direct",
       "",
       "",
       "Zelkora Agent Installation failed due to Error: exit status 2: dpkg: error: database "
       "locked\n\n",
       1},
      {"proxy without port",
       {},
       true,
       "proxy",
       "10.0.0.9",
       "",
       "Installing Agent\nInvalid Proxy Details so skipping agent installation\n",
       1},
      {"proxy without address",
       {},
       true,
       "proxy",
       "",
       "3128",
       "Installing Agent\nInvalid Proxy Details so skipping agent installation\n",
       1},
      {"no package file", {}, false, "direct", "", "", "Installing Agent\nFile not found\n\n", 1},
      {"package tool fails",
       {{"dpkg -i *", 1, "dpkg: error processing archive\n", "bad\n"}},
       true,
       "direct",
       "",
       "",
       "Installing Agent\nDEB\ndpkg: error processing archive\nInstallation Failed\n\n",
       2},
      {"configure fails",
       {{"configure *", 3, "cannot reach api.example\n", "bad\n"}},
       true,
       "direct",
       "",
       "",
       "Installing Agent\nDEB\nUnpacking zelkora-agent ...\nInstallation completed\ncannot reach "
       "api.example\n"
       "Agent registration failed\n\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBin bin({"dpkg", "configure"});
    for (const auto& [pattern, status, out, err] : c.rules) bin.Rule(pattern, status, out, err);
    bin.Rule("dpkg -l zelkora-agent", 1, "", kNotInstalled);
    bin.Rule("dpkg -i *", 0, "Unpacking zelkora-agent ...\n");
    bin.Rule("configure *", 0, "configured\n");
    TempDir dir;
    if (c.package) test_support::WriteFile(dir / "zelkora-agent_1.0_all.deb", "deb");
    AgentPaths p{bin.dir() + "/dpkg", "/bin/sh", dir.path(), bin.dir() + "/configure"};
    ::testing::internal::CaptureStdout();
    AgentInstall(System(), response, c.type, "http", c.ip, c.port, "", "", p);
    std::string printed = c.printed;
    if (auto at = printed.find("DEB"); at != std::string::npos)
      printed.replace(at, 3, dir / "zelkora-agent_1.0_all.deb");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), printed);
    EXPECT_EQ(bin.Calls().size(), c.calls);
  }
}

TEST_F(AgentInstallTest, ReportsAPackageToolThatCannotStart) {
  paths.dpkg = packages / "no-such-dpkg";
  EXPECT_EQ(Install(response), "Zelkora Agent Installation failed due to Error: fork/exec " +
                                   paths.dpkg + ": No such file or directory: \n");
}

TEST_F(AgentInstallTest, ReportsAShellThatCannotStart) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  paths.shell = packages / "no-such-sh";
  EXPECT_EQ(Install(response), "Installing Agent\nZelkora Agent Failed with Error: fork/exec " +
                                   paths.shell + ": No such file or directory: \n");
}

}  // namespace
}  // namespace zelkora::agent
