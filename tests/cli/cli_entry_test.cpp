/*
 * Runs the built command line program in a sandbox and checks its exit status, output streams and
 * error texts. Each test makes its own Sandbox, puts fake tools or an appliance information file
 * in it where needed, and then calls Cli(). Tests of refused command lines also read CallsText()
 * to see that no fake tool was run. The tables pair arguments with the exact text expected, so a
 * reworded message has to be changed here too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

// The line breaks and the column padding make this match a whole row of the command list, not the
// word "setup" somewhere else in the help.
const std::string kSetupLine =
    "\n  setup          Setup Kubernetes environment and high availability\n";

TEST(CliEntry, VersionHelpAndStatus) {
  Sandbox sandbox;
  const RunResult version = sandbox.Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zelkora-collector-start version 1.7.0\n");
  EXPECT_EQ(version.err, "");

  const RunResult short_version = sandbox.Cli({"-v"});
  EXPECT_EQ(short_version.status, 0);
  EXPECT_EQ(short_version.out, "zelkora-collector-start version 1.7.0\n");

  // No arguments at all counts as a request for help: the text goes to standard output and the
  // status is 0.
  const RunResult help = sandbox.Cli({});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(
      help.out.starts_with(" Zelkora cli utility helps to provision Zelkora gateway collector\n"
                           "Supported Environments:\n1. docker\n2. k8s\n\nUsage:\n  "
                           "zelkora-collector-start [command]\n"))
      << help.out;
  EXPECT_EQ(help.err, "");

  // An unknown help topic still exits with 0, but its message goes to standard error and standard
  // output stays empty.
  const RunResult topic = sandbox.Cli({"help", "nothing"});
  EXPECT_EQ(topic.status, 0);
  EXPECT_EQ(topic.out, "");
  EXPECT_TRUE(topic.err.starts_with("Unknown help topic [`nothing`]\nUsage:\n")) << topic.err;
}

TEST(CliEntry, RejectedCommandLinesExitWithStatusOneAndRunNothing) {
  Sandbox sandbox;
  // These stand in for the tools a command might start, so that a wrongly accepted line shows up
  // in CallsText() below.
  sandbox.Fake({"kubectl", "helm", "docker", "sudo", "sh", "hostnamectl"});
  const std::string config = sandbox.path() + "/registration.yaml";
  // The file exists and has content, so the case that passes it can fail only over the missing
  // key: --url was given, and the error names "key" alone.
  WriteFile(config, "config: initial\nproxy:\n  proxy-ip: 10.0.0.1\n  proxy-port: 3128\n");
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"install"}, "Error: required flag(s) \"key\", \"url\" not set\n"},
      {{"install", "--url", "https://cloud.example", "--registration-config", config},
       "Error: required flag(s) \"key\" not set\n"},
      {{"install", "-u", "u", "-k", "k", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"uninstall", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"uninstall", "-e"}, "Error: flag needs an argument: 'e' in -e\n"},
      {{"completion"}, "Error: unknown command \"completion\" for \"zelkora-collector-start\"\n"},
      {{"setup"}, "Error: unknown command \"setup\" for \"zelkora-collector-start\"\n"},
      // A forgotten option name: the word is refused, not passed over.
      {{"uninstall", "docker"},
       "Error: unknown command \"docker\" for \"zelkora-collector-start uninstall\"\n"},
      {{"uninstall", "--dry-run", "docker"},
       "Error: unknown command \"docker\" for \"zelkora-collector-start uninstall\"\n"},
      {{"install", "-u", "h", "-k", "-e", "docker"},
       "Error: flag needs an argument: 'k' in -k (\"-e\" is an option of its own: write "
       "--key=-e if it is the value)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunResult run = sandbox.Cli(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Only the beginning is compared, which leaves the text after the first line free to differ
    // between commands.
    EXPECT_TRUE(run.err.starts_with(c.first_line)) << run.err;
  }
  // One sandbox serves all the cases, so this single check after the loop covers every one of
  // them.
  EXPECT_EQ(sandbox.CallsText(), "");
}

// The commands act only on "true"; a separate word that the parser would read as a truth value
// in any spelling after a switch whose bare form has a value is refused, so "-f FALSE" never
// runs K3s's uninstall script and "--skip-prechecks False" never skips a check.
TEST(CliEntry, ASeparateTruthValueAfterASwitchIsRefusedInEverySpelling) {
  Sandbox sandbox;
  // Refused, a run ends at once; should a refusal stop working, `setup init` would go on into
  // the K3s settle wait of minutes: cut short, that fails within seconds.
  sandbox.LimitEachRun(std::chrono::seconds(20));
  // Without this marker `setup` is an unknown command, and its cases would fail with that error
  // instead of the one under test.
  sandbox.SetApplianceInfo("iso_details=true\n");
  sandbox.Fake({"kubectl", "helm", "docker", "sudo", "sh", "service"});
  const std::vector<std::string> node_add = {"setup",          "node", "add",   "-u",
                                             "https://m:6443", "-t",   "K10tok"};
  // Both options that install requires are present, so an error about missing flags cannot take
  // the place of the expected refusal.
  const std::vector<std::string> install = {"install", "-u", "cloud.example", "-k", "k"};
  const struct {
    std::vector<std::string> args;
    // `written` is the switch as typed and `advice` the form the error recommends, which uses the
    // long name and plain true or false: "-f" with "0" leads to "--force=false".
    std::string word, written, advice;
  } cases[] = {
      {node_add, "FALSE", "-f", "--force=false"},
      {node_add, "False", "-f", "--force=false"},
      {node_add, "0", "-f", "--force=false"},
      {node_add, "F", "--force", "--force=false"},
      {node_add, "TRUE", "-f", "--force=true"},
      {install, "False", "--skip-prechecks", "--skip-prechecks=false"},
      {install, "1", "--skip-prechecks", "--skip-prechecks=true"},
      {install, "fAlSe", "--skip-prechecks", "--skip-prechecks=false"},
      {{"setup", "init"}, "t", "-E", "--enable-ha=true"},
      {{"setup", "init"}, "False", "--enable-ha", "--enable-ha=false"},
      {{"setup", "init", "-L", "10.0.0.50"}, "f", "-E", "--enable-ha=false"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {c.written, c.word});
    SCOPED_TRACE(args[0] + " " + c.written + " " + c.word);
    const RunResult run = sandbox.Cli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: \"" + c.word + "\" after " + c.written +
                                    " is not taken as its value: write " + c.advice + "\n"))
        << run.err;
  }
  EXPECT_EQ(sandbox.CallsText(), "");
  // Any other word is no value of the switch either: the command takes no words.
  const RunResult yes = sandbox.Cli({"setup", "node", "add", "-u", "", "-t", "x", "-f", "yes"});
  EXPECT_EQ(yes.status, 1);
  EXPECT_EQ(yes.out, "");
  EXPECT_TRUE(yes.err.starts_with(
      "Error: unknown command \"yes\" for \"zelkora-collector-start setup node add\"\n"));
  EXPECT_EQ(sandbox.CallsText(), "");
}

TEST(CliEntry, SecretValuesAreMaskedInTheVisibleCommandLineExactlyAsParsed) {
  Sandbox sandbox;
  // A docker that records how its parent's command line looks to other users, then fails.
  const std::string docker = sandbox.bin() + "/docker";
  // The kernel separates the arguments in /proc/<pid>/cmdline with NUL bytes and ends the last one
  // with a NUL too. tr turns each into a space, which is why the expected strings below end in
  // one. $PPID is the process that started this script, and the exit status 1 appears again in the
  // program's message.
  WriteFile(docker,
            "#!/bin/sh\ntr '\\0' ' ' < /proc/$PPID/cmdline > \"$ZC_FAKE_DIR/parent\"\nexit 1\n");
  ASSERT_EQ(chmod(docker.c_str(), 0755), 0);
  const struct {
    std::vector<std::string> args;
    // In the first case "--" is the value of -N and does not end the options, so the -k after it
    // must still be masked. The second covers a value after "=", one attached to a short option
    // and one in a word of its own.
    std::string visible;
  } cases[] = {
      {{"install", "-u", "cloud.example", "-N", "--", "-k", "SECRET-1", "-e", "docker"},
       "install -u cloud.example -N -- -k ******** -e docker "},
      {{"install", "--url=cloud.example", "--key=SECRET-2", "-PSECRET-3", "-e", "docker", "-s",
        "SECRET-4"},
       "install --url=cloud.example --key=******** -P******** -e docker -s ******** "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.visible);
    const RunResult run = sandbox.Cli(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.starts_with("Unable to access Docker exit status 1")) << run.out;
    // The whole line is compared, so a masked value that should have stayed readable fails as well
    // as a secret that shows.
    EXPECT_EQ(ReadFile(sandbox.path() + "/parent"), std::string(ZC_BINARY) + " " + c.visible);
  }
}

TEST(CliEntry, SetupExistsOnlyOnTheApplianceImage) {
  const struct {
    std::optional<std::string> info;
    // Only the exact lower-case "true" makes an appliance; "TRUE", "yes", another key and an
    // absent file do not.
    bool appliance;
  } cases[] = {
      {std::nullopt, false},   {"iso_details=TRUE\n", false}, {"iso_details=yes\n", false},
      {"other=true\n", false}, {"iso_details=true\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.value_or("(no file)"));
    // A new sandbox for each case keeps the information file of one case from reaching the next,
    // which matters for the case that has none.
    Sandbox sandbox;
    if (c.info) sandbox.SetApplianceInfo(*c.info);

    const RunResult help = sandbox.Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    // Comparing the two truth values checks both directions: the row must be there on an appliance
    // and absent elsewhere.
    EXPECT_EQ(help.out.find(kSetupLine) != std::string::npos, c.appliance) << help.out;

    // The groups print their help and succeed.
    for (const std::string group : {"setup", "setup node"}) {
      // "setup node" has to reach the program as two arguments; the joined form serves only for
      // the usage text.
      std::vector<std::string> args = {"setup"};
      if (group == "setup node") args.push_back("node");
      const RunResult run = sandbox.Cli(args);
      if (c.appliance) {
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("\nUsage:\n  zelkora-collector-start " + group + " [command]\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "");
      } else {
        // Both groups give the same error here, since the first word is already unknown and "node"
        // is never named.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "Error: unknown command \"setup\" for \"zelkora-collector-start\"\n"
                  "Run 'zelkora-collector-start --help' for usage.\n");
      }
    }
  }
}

}  // namespace
}  // namespace zelkora::test_support
