/*
 * Checks how the agent package gets installed and configured on an appliance, mostly by running
 * the generated shell script for real. The fixture lays out a temporary root whose shell is the
 * machine's own and whose package tool and configure program are fakes that log their calls; tests
 * then compare the printed text and the logged argument lists. ChildRunner starts real processes,
 * while the tests built on FakeContext script the answer of each program instead and cover the
 * ways the installation stops around the script. Fake rules have to be in place before
 * AgentInstall is called.
 */
#include "agent/agent_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::agent {
namespace {

namespace fs = std::filesystem;
using test_support::Exited;
using test_support::FakeBin;
using test_support::FakeContext;
using test_support::Ok;
using test_support::TempDir;

// Together with exit status 1 this is the answer that lets the installation go ahead; another
// failure of the query, such as status 2, ends it with an error.
constexpr const char* kNotInstalled = "dpkg-query: no packages found matching zelkora-agent\n";

// A call as the fake programs log it.
std::string Record(const std::vector<std::string>& argv) { return test_support::CallRecord(argv); }

// Real children that find the fakes of `fakes`.
class ChildRunner final : public system::ProcessRunner {
 public:
  explicit ChildRunner(const FakeBin& fakes) : fakes_(fakes) {}
  system::CommandResult Run(const system::CommandSpec& command) override {
    // Works on a copy, because the command is const and its environment has to be rebuilt with the
    // fakes' variables in front.
    system::CommandSpec spec = command;
    // The command's own variables come last, so that they win.
    spec.environment = fakes_.ChildEnvironment();
    spec.environment.insert(spec.environment.end(), command.environment.begin(),
                            command.environment.end());
    return system::RunCommand(spec);
  }

 private:
  // Held by reference, so the fakes must outlive the runner. In the fixture they are a member, and
  // each ChildContext is a shorter-lived local.
  const FakeBin& fakes_;
};

// Real children over an appliance laid out under `root`: the agent's script runs in a real
// shell, which is what these tests are about.
struct ChildContext {
  ChildContext(const std::string& root, const FakeBin& fakes)
      : runner(fakes), context{runner, clock, root, environment, output} {}
  ChildRunner runner;
  system::SystemClock clock;
  system::CapturedOutput output;
  system::MapEnvironment environment;
  // Refers to the members above it and is therefore declared last: members are built in
  // declaration order, so the runner, clock, output and environment exist before the context is
  // bound to them.
  system::Context context;
};

// The appliance's shell (the real one), package tool and configure program (the fakes of
// `fakes`) at their fixed paths under `root`.
void PlantAppliance(const std::string& root, const FakeBin& fakes) {
  const std::pair<std::string, std::string> links[] = {
      {kShellProgram, "/bin/sh"},
      {kDpkgProgram, fakes.dir() + "/dpkg"},
      {kAgentConfigureProgram, fakes.dir() + "/configure"},
  };
  for (const auto& [fixed, target] : links) {
    // The fixed paths are absolute, so they are joined as strings. The path operator / would drop
    // the root on meeting an absolute right-hand side, and the link would land in the real file
    // system.
    const fs::path at = root + fixed;
    fs::create_directories(at.parent_path());
    // Throws when the link already exists, so an appliance can be planted only once per root.
    fs::create_symlink(target, at);
  }
}

class AgentInstallTest : public ::testing::Test {
 protected:
  AgentInstallTest() {
    PlantAppliance(root.path(), fakes);
    fakes.Rule("dpkg -l zelkora-agent", 1, "", kNotInstalled);
    // The fakes also write to standard error. Expected outputs in the tests leave those lines out,
    // which proves that only standard output reaches the user.
    fakes.Rule("dpkg -i *", 0, "Unpacking zelkora-agent ...\n", "dpkg noise on stderr\n");
    fakes.Rule("configure *", 0, "configured\n", "configure noise on stderr\n");
  }

  // Where a package file `name` lies on the appliance.
  std::string Package(const std::string& name) const {
    return root.path() + kAgentPackageDir + "/" + name;
  }
  void AddPackage(const std::string& name) { test_support::WriteFile(Package(name), "deb"); }

  std::string Install(const cloud::RegistrationResponse& answer, const std::string& type = "direct",
                      const std::string& ip = "", const std::string& port = "",
                      const std::string& user = "", const std::string& password = "") {
    // The context is new for each call, so the returned text covers this run alone. The fakes'
    // call log belongs to the fixture and keeps growing from one call to the next.
    ChildContext child(root.path(), fakes);
    AgentInstall(child.context, answer, type, "http", ip, port, user, password);
    return child.output.OutText();
  }

  std::vector<std::string> ConfigureCalls() const {
    std::vector<std::string> calls;
    // Drops the package tool's calls from the log, leaving the configure calls in the order they
    // were made.
    for (const auto& call : fakes.Calls())
      if (call.starts_with("configure")) calls.push_back(call);
    return calls;
  }

  TempDir root;
  FakeBin fakes{{"dpkg", "configure"}};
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
  const std::string deb = Package("zelkora-agent_2.1.0_amd64.deb");
  // The script prints the package path it found, then each program's standard output followed by
  // its own verdict. The final blank line comes after the script's last line.
  EXPECT_EQ(Install(response), "Installing Agent\n" + deb +
                                   "\nUnpacking zelkora-agent ...\nInstallation completed\n"
                                   "configured\nAgent registration done\n\n");
  // Query, install, configure, in that order. For a direct connection configure gets just the key,
  // the secret and the server.
  EXPECT_EQ(fakes.Calls(),
            (std::vector<std::string>{
                Record({"dpkg", "-l", "zelkora-agent"}), Record({"dpkg", "-i", deb}),
                Record({"configure", "-K", "key-1", "-S", "secret-1", "-s", "api.example"})}));
}

TEST_F(AgentInstallTest, PassesProxySettingsAsTheConnectionTypeSays) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  const std::vector<std::string> base = {"configure", "-K", "key-1",      "-S",
                                         "secret-1",  "-s", "api.example"};
  // `extra` is what follows the base arguments. The type has to be exactly "proxy", so "Proxy"
  // adds nothing. Address and port are added for a proxy, but -U and -P only when both user and
  // password are given, and the password then goes out Base64-encoded.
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
    // The log already holds the calls of earlier cases, so each case counts first and then expects
    // exactly one more.
    const size_t before = ConfigureCalls().size();
    const std::string out = Install(response, c.type, "10.0.0.9", "3128", c.user, c.password);
    EXPECT_TRUE(out.ends_with("Agent registration done\n\n")) << out;
    auto calls = ConfigureCalls();
    // An assertion rather than an expectation, because back() below needs at least one call.
    ASSERT_EQ(calls.size(), before + 1);
    std::vector<std::string> expected = base;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(calls.back(), Record(expected));
  }
}

TEST_F(AgentInstallTest, HandsEveryValueOnUnchangedAsOneArgument) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  TempDir witness;
  // The values below embed `touch` on this path behind separators, backquotes and $(...). Had the
  // shell evaluated one of them instead of passing it on as data, the file would exist.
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
  // Quotes, blanks, `*`, `${HOME}` and backslashes must arrive literally, each value as one
  // argument. The password, which contains a newline, is compared in its Base64 form.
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
  FakeContext fake;
  // Called with the proxy flag true and both credentials set, so that every value the script can
  // take is in play.
  AgentScript script = BuildAgentScript(fake.context, r, true, "the-proxy-ip", "the-port",
                                        "the-user", "the-password");
  // The last entry is the password's Base64 form, which has to stay out of the text just as the
  // plain one does.
  for (const std::string secret :
       {"the-api-key", "the-api-secret", "the-api-server", "the-proxy-ip", "the-port", "the-user",
        "the-password", "dGodIBTmz6U2b8Ka"}) {
    EXPECT_EQ(script.text.find(secret), std::string::npos) << secret;
  }
  bool base64_handed_on = false;
  // The values travel in the environment instead. No variable may hold the plain password, and at
  // least one must hold the encoded form.
  for (const auto& [name, value] : script.environment) {
    EXPECT_NE(value, "the-password") << name;
    base64_handed_on = base64_handed_on || value == "dGodIBTmz6U2b8Ka";
  }
  EXPECT_TRUE(base64_handed_on);
}

TEST_F(AgentInstallTest, InstallsEveryPackageFileThatMatches) {
  AddPackage("zelkora-agent_2.1.0_amd64.deb");
  AddPackage("zelkora-agent_2.2.0_amd64.deb");
  // Neither this file nor the .rpm below may be picked up: one has another package name, the other
  // another ending.
  AddPackage("other-agent_1.0_amd64.deb");
  AddPackage("zelkora-agent_2.3.0_amd64.rpm");
  const std::string a = Package("zelkora-agent_2.1.0_amd64.deb"),
                    b = Package("zelkora-agent_2.2.0_amd64.deb");
  const std::string out = Install(response);
  EXPECT_TRUE(out.starts_with("Installing Agent\n" + a + "\n" + b + "\n")) << out;
  // Index 0 is the query, index 1 the install. Both packages go into a single dpkg call, in name
  // order.
  EXPECT_EQ(fakes.Calls().at(1), Record({"dpkg", "-i", a, b}));
}

TEST_F(AgentInstallTest, ReportsEachWayTheScriptEnds) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, int, std::string, std::string>> rules;
    bool package;
    std::string printed;  // with DEB for the package file
    // How many fake programs ran in all: 1 means the query alone, 2 adds the install and 3 adds
    // configure. A failing step ends the script, so the later programs are not called.
    size_t calls;
  } cases[] = {
      {"no package file", {}, false, "Installing Agent\nFile not found\n\n", 1},
      {"package tool fails",
       {{"dpkg -i *", 1, "dpkg: error processing archive\n", "bad\n"}},
       true,
       "Installing Agent\nDEB\ndpkg: error processing archive\nInstallation Failed\n\n",
       2},
      {"configure fails",
       {{"configure *", 3, "cannot reach api.example\n", "bad\n"}},
       true,
       "Installing Agent\nDEB\nUnpacking zelkora-agent ...\nInstallation completed\ncannot reach "
       "api.example\n"
       "Agent registration failed\n\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir appliance;
    FakeBin bin({"dpkg", "configure"});
    PlantAppliance(appliance.path(), bin);
    // A case's own rules go in ahead of the general ones below. The expected failures depend on
    // the earlier of two matching rules winning.
    for (const auto& [pattern, status, out, err] : c.rules) bin.Rule(pattern, status, out, err);
    bin.Rule("dpkg -l zelkora-agent", 1, "", kNotInstalled);
    bin.Rule("dpkg -i *", 0, "Unpacking zelkora-agent ...\n");
    bin.Rule("configure *", 0, "configured\n");
    const std::string deb = appliance.path() + kAgentPackageDir + "/zelkora-agent_1.0_all.deb";
    if (c.package) test_support::WriteFile(deb, "deb");
    ChildContext child(appliance.path(), bin);
    AgentInstall(child.context, response, "direct", "http", "", "", "", "");
    std::string printed = c.printed;
    // The package path contains the temporary directory and is known only at run time, so it
    // replaces the DEB mark in the expected text.
    if (auto at = printed.find("DEB"); at != std::string::npos) printed.replace(at, 3, deb);
    EXPECT_EQ(child.output.OutText(), printed);
    EXPECT_EQ(bin.Calls().size(), c.calls);
  }
}

// What is printed for each answer of the package tool and the shell, and which of the two run.
TEST(AgentInstall, ReportsEachWayItStops) {
  const std::string root = "/zc-appliance-root";
  // The result of a program that could not be started at all, with the full path under the root in
  // its message.
  const auto not_started = [&](const std::string& fixed) {
    return system::CommandResult{
        system::kFailedToExecute,
        "fork/exec " + root + fixed + ": No such file or directory: ", false};
  };
  // A result the flow does not reach is left as Ok(); `programs` proves that it was not asked for.
  // The proxy cases stop after "Installing Agent" but before the shell, since both an address and
  // a port are needed.
  struct Case {
    std::string name;
    system::CommandResult query;  // of the package tool
    system::CommandResult script;
    std::string type, ip, port;
    std::string printed;
    std::vector<std::string> programs;  // at the appliance's fixed paths
  } cases[] = {
      {"already installed",
       Ok("ii  zelkora-agent 2.1.0\n"),
       Ok(),
       "direct",
       "",
       "",
       "Zelkora Agent is already installed \n",
       {kDpkgProgram}},
      {"package database locked",
       Exited(2, "dpkg: error: database locked\n"),
       Ok(),
       "direct",
       "",
       "",
       "Zelkora Agent Installation failed due to Error: exit status 2: dpkg: error: database "
       "locked\n\n",
       {kDpkgProgram}},
      {"package tool cannot start",
       not_started(kDpkgProgram),
       Ok(),
       "direct",
       "",
       "",
       "Zelkora Agent Installation failed due to Error: fork/exec " + root + kDpkgProgram +
           ": No such file or directory: \n",
       {kDpkgProgram}},
      {"proxy without port",
       Exited(1, kNotInstalled),
       Ok(),
       "proxy",
       "10.0.0.9",
       "",
       "Installing Agent\nInvalid Proxy Details so skipping agent installation\n",
       {kDpkgProgram}},
      {"proxy without address",
       Exited(1, kNotInstalled),
       Ok(),
       "proxy",
       "",
       "3128",
       "Installing Agent\nInvalid Proxy Details so skipping agent installation\n",
       {kDpkgProgram}},
      {"shell cannot start",
       Exited(1, kNotInstalled),
       not_started(kShellProgram),
       "direct",
       "",
       "",
       "Installing Agent\nZelkora Agent Failed with Error: fork/exec " + root + kShellProgram +
           ": No such file or directory: \n",
       {kDpkgProgram, kShellProgram}},
      {"script ran",
       Exited(1, kNotInstalled),
       Ok("Installation completed\nAgent registration done\n"),
       "proxy",
       "10.0.0.9",
       "3128",
       "Installing Agent\nInstallation completed\nAgent registration done\n\n",
       {kDpkgProgram, kShellProgram}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake(root);
    fake.runner.On(root + kDpkgProgram, "-l zelkora-agent", c.query);
    fake.runner.On(root + kShellProgram, "-c *", c.script);
    AgentInstall(fake.context, {}, c.type, "http", c.ip, c.port, "", "");
    EXPECT_EQ(fake.Out(), c.printed);
    std::vector<std::string> programs;
    // Only program paths are compared here; the arguments are already tied down by the patterns of
    // the two rules above.
    for (const auto& call : fake.runner.calls()) programs.push_back(call.program);
    std::vector<std::string> expected;
    for (const auto& fixed : c.programs) expected.push_back(root + fixed);
    EXPECT_EQ(programs, expected);
  }
}

TEST(BuildAgentScript, FindsTheAppliancesProgramsAndPackagesUnderTheRoot) {
  FakeContext fake("/zc-appliance-root");
  AgentScript script = BuildAgentScript(fake.context, {}, false, "", "", "", "");
  // Copied into a map for lookup by name. A missing variable reads as an empty string and so fails
  // its comparison.
  std::map<std::string, std::string> environment(script.environment.begin(),
                                                 script.environment.end());
  EXPECT_EQ(environment["ZELKORA_AGENT_PACKAGE_DIR"], "/zc-appliance-root/opt/zelkora");
  EXPECT_EQ(environment["ZELKORA_AGENT_DPKG"], "/zc-appliance-root/usr/bin/dpkg");
  EXPECT_EQ(environment["ZELKORA_AGENT_CONFIGURE"],
            "/zc-appliance-root/opt/zelkora/agent/bin/configure");
}

}  // namespace
}  // namespace zelkora::agent
