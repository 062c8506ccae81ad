/*
 * Runs whole command lines through RunCommandLine and checks what comes back: the exit status,
 * both output streams and the action reached. RunCli is the common path: it puts recording actions
 * into a fresh Actions, passes the words in and returns an Outcome, which the tables compare with
 * their rows. The flag `iso` chooses between the tree of the appliance, which has the setup group,
 * and the one without it. Errors are checked as a message plus the usage taken from the program's
 * own help, and the help texts are fixed word for word by the constants in the middle.
 */
#include "cli/command_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelkora::cli {
namespace {

using Args = std::vector<std::string>;

// What one command line did: its exit status, its output, and the action that ran (if any)
// with the positional arguments and option values it saw.
struct Outcome {
  // -1 is a status no test here expects, so a result that was never filled in cannot pass.
  int status = -1;
  std::string out;
  std::string err;
  // Stays empty when no recording action ran; the tests for errors and help rely on that.
  std::string action;
  Args args;
  // Copied inside the action, so after an error or a help request it holds the plain defaults.
  Options options;
};

Outcome RunCli(const Args& args, bool iso = false) {
  Outcome outcome;
  // Builds an action that notes its name and what it was given, and succeeds with 0. `outcome` is
  // held by reference, which is valid because the actions do not outlive this function; the name
  // is copied, since the parameter ends with the call that builds the action.
  auto record = [&outcome](std::string name) {
    return [&outcome, name](Options& options, const Args& positional) {
      outcome.action = name;
      outcome.args = positional;
      outcome.options = options;
      return 0;
    };
  };
  Actions actions;
  // The recorded names are the command paths, so a row of the dispatch table can name its action
  // in the words typed.
  actions.install = record("install");
  actions.uninstall = record("uninstall");
  actions.setup_init = record("setup init");
  actions.node_add = record("setup node add");
  actions.node_token = record("setup node token");
  actions.update_hostname = record("setup updatehostname");
  std::ostringstream out;
  std::ostringstream err;
  // New options for each call: a value set by one command line cannot show up in the next.
  Options options;
  outcome.status = RunCommandLine(args, iso, options, actions, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

using Setting = std::pair<std::string Options::*, std::string>;

// The default option values with `settings` applied.
Options With(std::initializer_list<Setting> settings) {
  // Starts from the defaults, so a row lists only what differs from them.
  Options options;
  // A setting names a string member by pointer; on/off options are strings too, as in
  // {&Options::skip_prechecks, "true"}. Settings are applied in order, so the later of two for one
  // field stands.
  for (const auto& [field, value] : settings) options.*field = value;
  return options;
}

std::string Joined(const Args& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// The usage part of a command's help: what follows an error.
std::string UsageOf(const Args& command_path, bool iso) {
  Args args = command_path;
  args.push_back("--help");
  const std::string help = RunCli(args, iso).out;
  // The description above the usage is cut off, for an error does not repeat it, and the final
  // line break of the help stays in. If the text had no "Usage:", find would give npos and substr
  // would throw, which fails the test.
  return help.substr(help.find("Usage:"));
}

// One command line that must reach an action, with the positional words and the complete option
// values the action must see.
struct DispatchCase {
  Args args;
  bool iso;
  std::string action;
  Args positional;
  Options options;
};

// The letters belong to the command, not to the program: -u fills `url` for install but `nodeurl`
// for setup node add, -f fills `repoFile` for install and setup init but `reset` for setup node
// add, and -S fills `squidproxy` for install but `serviceCIDR` for the setup commands. A row for
// one command therefore says nothing about the same letter in another.
TEST(CommandTree, RunsOneActionWithTheOptionValuesGiven) {
  const std::vector<DispatchCase> cases = {
      // Every value form; the rest of the variables keep their defaults.
      {{"install", "--url", "U", "--key", "K"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}})},
      {{"install", "--url=U", "-k", "K"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}})},
      {{"install", "-uU", "-k=K"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}})},
      {{"install", "--url=", "--key", "K"},
       false,
       "install",
       {},
       With({{&Options::url, ""}, {&Options::key, "K"}})},
      {{"install", "-u", "first", "--url", "second", "-k", "K"},
       false,
       "install",
       {},
       With({{&Options::url, "second"}, {&Options::key, "K"}})},
      // A value that merely starts with "-" is taken; so is an option name after "=".
      {{"install", "-u", "U", "-k", "-eK"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "-eK"}})},
      {{"install", "-u", "U", "--key=-e"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "-e"}})},
      // Options before the command word belong to the command found.
      {{"--url", "U", "install", "-k", "K"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}})},
      {{"--url=U", "install", "-k", "K"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}})},
      {{"-k", "K", "install", "-uU"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}})},
      // The no-option value of --skip-prechecks: never the next word.
      {{"install", "-u", "U", "-k", "K", "--skip-prechecks"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}, {&Options::skip_prechecks, "true"}})},
      {{"install", "-u", "U", "-k", "K", "--skip-prechecks=false"},
       false,
       "install",
       {},
       With({{&Options::url, "U"}, {&Options::key, "K"}, {&Options::skip_prechecks, "false"}})},
      // -v of install is the collector's version, and -f takes a value there.
      {{"install", "-u", "U", "-k", "K", "-v", "15.2.1", "-f", "/run/pass"},
       false,
       "install",
       {},
       With({{&Options::url, "U"},
             {&Options::key, "K"},
             {&Options::kestroVersion, "15.2.1"},
             {&Options::repoFile, "/run/pass"}})},
      {{"install", "-u", "U",        "-k", "K",     "-n", "ns",          "-c", "cfg",      "-r",
        "https",   "-i", "10.1.1.1", "-p", "3128",  "-U", "pu",          "-P", "pp",       "-S",
        "enable",  "-e", "docker",   "-V", "2.0.1", "-R", "reg.example", "-a", "ru",       "-s",
        "rp",      "-t", "disable",  "-N", "gw",    "-C", "sc",          "-F", "conf.yaml"},
       false,
       "install",
       {},
       With({{&Options::url, "U"},
             {&Options::key, "K"},
             {&Options::namespace_, "ns"},
             {&Options::config, "cfg"},
             {&Options::protocol, "https"},
             {&Options::proxyIp, "10.1.1.1"},
             {&Options::proxyPort, "3128"},
             {&Options::userName, "pu"},
             {&Options::password, "pp"},
             {&Options::squidproxy, "enable"},
             {&Options::environment, "docker"},
             {&Options::helmChartVersion, "2.0.1"},
             {&Options::repository, "reg.example"},
             {&Options::repoUser, "ru"},
             {&Options::repoPass, "rp"},
             {&Options::thirdPartyApp, "disable"},
             {&Options::gatewayName, "gw"},
             {&Options::storageClass, "sc"},
             {&Options::registrationConfig, "conf.yaml"}})},
      {{"install",     "--url",
        "U",           "--key",
        "K",           "--namespace",
        "ns",          "--config",
        "cfg",         "--proxy-protocol",
        "https",       "--proxy-ip",
        "10.1.1.1",    "--proxy-port",
        "3128",        "--proxy-username",
        "pu",          "--proxy-password",
        "pp",          "--squid-proxy",
        "enable",      "--environment",
        "docker",      "--helmchart-version",
        "2.0.1",       "--kestro-version",
        "9",           "--repository",
        "reg.example", "--repo-user",
        "ru",          "--repo-password",
        "rp",          "--read-repopass-from-file",
        "rf",          "--third-party-app",
        "disable",     "--gateway-name",
        "gw",          "--storage-class",
        "sc",          "--registration-config",
        "conf.yaml"},
       false,
       "install",
       {},
       With({{&Options::url, "U"},
             {&Options::key, "K"},
             {&Options::namespace_, "ns"},
             {&Options::config, "cfg"},
             {&Options::protocol, "https"},
             {&Options::proxyIp, "10.1.1.1"},
             {&Options::proxyPort, "3128"},
             {&Options::userName, "pu"},
             {&Options::password, "pp"},
             {&Options::squidproxy, "enable"},
             {&Options::environment, "docker"},
             {&Options::helmChartVersion, "2.0.1"},
             {&Options::kestroVersion, "9"},
             {&Options::repository, "reg.example"},
             {&Options::repoUser, "ru"},
             {&Options::repoPass, "rp"},
             {&Options::repoFile, "rf"},
             {&Options::thirdPartyApp, "disable"},
             {&Options::gatewayName, "gw"},
             {&Options::storageClass, "sc"},
             {&Options::registrationConfig, "conf.yaml"}})},
      {{"uninstall"}, false, "uninstall", {}, Options{}},
      {{"uninstall", "-e", "docker", "--namespace=ns"},
       false,
       "uninstall",
       {},
       With({{&Options::environment, "docker"}, {&Options::namespace_, "ns"}})},
      // The appliance's commands.
      {{"setup", "init"}, true, "setup init", {}, Options{}},
      {{"setup", "init", "-E"}, true, "setup init", {}, With({{&Options::enable_ha, "true"}})},
      {{"setup", "init", "-E=false"},
       true,
       "setup init",
       {},
       With({{&Options::enable_ha, "false"}})},
      {{"setup", "init", "--enable-ha=no"},
       true,
       "setup init",
       {},
       With({{&Options::enable_ha, "no"}})},
      {{"setup", "init", "-EL", "10.0.0.9"},
       true,
       "setup init",
       {},
       With({{&Options::enable_ha, "true"}, {&Options::loadbalancer_ip, "10.0.0.9"}})},
      {{"setup", "init", "-R", "reg", "-a", "u", "-s", "p", "-f", "pf", "-c", "10.42.0.0/16", "-S",
        "10.43.0.0/16", "--loadbalancer-ip=10.0.0.9"},
       true,
       "setup init",
       {},
       With({{&Options::ha_repository, "reg"},
             {&Options::repoUser, "u"},
             {&Options::repoPass, "p"},
             {&Options::repoFile, "pf"},
             {&Options::clusterCIDR, "10.42.0.0/16"},
             {&Options::serviceCIDR, "10.43.0.0/16"},
             {&Options::loadbalancer_ip, "10.0.0.9"}})},
      {{"setup", "node", "add", "-u", "x", "-t", "y"},
       true,
       "setup node add",
       {},
       With({{&Options::nodeurl, "x"}, {&Options::token, "y"}})},
      {{"setup", "node", "add", "-u", "x", "-t", "y", "-f"},
       true,
       "setup node add",
       {},
       With({{&Options::nodeurl, "x"}, {&Options::token, "y"}, {&Options::reset, "true"}})},
      {{"setup", "node", "add", "-fu", "x", "-t", "y"},
       true,
       "setup node add",
       {},
       With({{&Options::nodeurl, "x"}, {&Options::token, "y"}, {&Options::reset, "true"}})},
      {{"setup", "node", "add", "--url", "x", "--token", "y", "--force", "-c", "c", "-S", "s"},
       true,
       "setup node add",
       {},
       With({{&Options::nodeurl, "x"},
             {&Options::token, "y"},
             {&Options::reset, "true"},
             {&Options::clusterCIDR, "c"},
             {&Options::serviceCIDR, "s"}})},
      {{"setup", "node", "token"}, true, "setup node token", {}, Options{}},
      {{"setup", "updatehostname", "gw-01"}, true, "setup updatehostname", {"gw-01"}, Options{}},
      {{"setup", "updatehostname", "a", "b"}, true, "setup updatehostname", {"a", "b"}, Options{}},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Outcome outcome = RunCli(c.args, c.iso);
    EXPECT_EQ(outcome.action, c.action);
    if (c.action.empty()) continue;
    EXPECT_EQ(outcome.status, 0);
    // A command line that parses prints nothing of its own, so with the silent recording actions
    // both streams stay empty.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    // Of the commands run here only updatehostname lets words through. It passes on two as well,
    // "a" and "b", so their number is for the action to judge.
    EXPECT_EQ(outcome.args, c.positional);
    // The whole struct is compared, so a value that also reached a second field is caught.
    EXPECT_TRUE(outcome.options == c.options);
  }
}

TEST(CommandTree, ActionStatusIsTheExitStatus) {
  Actions actions;
  actions.uninstall = [](Options&, const Args&) { return 1; };
  std::ostringstream out;
  std::ostringstream err;
  Options options;
  EXPECT_EQ(RunCommandLine({"uninstall"}, false, options, actions, out, err), 1);
  // The action would give 1; the 0 shows that -h printed the help instead of running it.
  EXPECT_EQ(RunCommandLine({"uninstall", "-h"}, false, options, actions, out, err), 0);
}

// One command line that must be refused. The usage expected after the message is that of the
// deepest command found, as `usage_of` names it: setup node --url x shows the usage of setup node.
struct ErrorCase {
  Args args;
  bool iso;
  std::string message;  // the first line on standard error
  Args usage_of;        // the command whose usage follows
};

// A recording action would leave its name in `action`, so an empty one shows that the refusal came
// first.
TEST(CommandTree, RejectsABadCommandLineBeforeAnyActionRuns) {
  // Where a line has several faults, the rows fix which one is told. An unknown option comes
  // before missing required ones, as in install -x, and before help. An unwanted word also comes
  // before missing options: install docker names docker, not key and url. The missing names are
  // listed in alphabetical order, and of several unwanted words the first is named, "a" out of a,
  // b and c.
  const std::vector<ErrorCase> cases = {
      {{"install"}, false, "Error: required flag(s) \"key\", \"url\" not set", {"install"}},
      {{"install", "-u", "U"}, false, "Error: required flag(s) \"key\" not set", {"install"}},
      {{"install", "--key", "K", "-F", "conf.yaml"},
       false,
       "Error: required flag(s) \"url\" not set",
       {"install"}},
      {{"install", "-u", "U", "-k", "K", "--bogus"},
       false,
       "Error: unknown flag: --bogus",
       {"install"}},
      {{"install", "-u", "U", "-k", "K", "--bogus=1"},
       false,
       "Error: unknown flag: --bogus",
       {"install"}},
      {{"install", "-x"}, false, "Error: unknown shorthand flag: 'x' in -x", {"install"}},
      {{"install", "-u", "U", "-k", "K", "-E"},
       false,
       "Error: unknown shorthand flag: 'E' in -E",
       {"install"}},
      {{"install", "-u", "U", "-k"},
       false,
       "Error: flag needs an argument: 'k' in -k",
       {"install"}},
      {{"install", "-u", "U", "--key"}, false, "Error: flag needs an argument: --key", {"install"}},
      {{"install", "---url"}, false, "Error: bad flag syntax: ---url", {"install"}},
      // An unknown option wins over a request for help, wherever it stands.
      {{"install", "-h", "--bogus"}, false, "Error: unknown flag: --bogus", {"install"}},
      {{"install", "--bogus", "--help"}, false, "Error: unknown flag: --bogus", {"install"}},
      {{"uninstall", "-u", "U"}, false, "Error: unknown shorthand flag: 'u' in -u", {"uninstall"}},
      {{"--bogus"}, false, "Error: unknown flag: --bogus", {}},
      {{"-vx"}, false, "Error: unknown shorthand flag: 'x' in -x", {}},
      {{"--version=maybe"},
       false,
       "Error: invalid argument \"maybe\" for \"-v, --version\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax",
       {}},
      {{"setup", "node", "add", "-u", "x"},
       true,
       "Error: required flag(s) \"token\" not set",
       {"setup", "node", "add"}},
      {{"setup", "node", "add", "-f"},
       true,
       "Error: required flag(s) \"token\", \"url\" not set",
       {"setup", "node", "add"}},
      {{"setup", "init", "-E", "-R"},
       true,
       "Error: flag needs an argument: 'R' in -R",
       {"setup", "init"}},
      {{"setup", "init", "-Ex"},
       true,
       "Error: unknown shorthand flag: 'x' in -x",
       {"setup", "init"}},
      {{"setup", "node", "--url", "x"}, true, "Error: unknown flag: --url", {"setup", "node"}},
      // A separate "true" or "false" after an option whose bare form has a value of its own
      // would be dropped as a positional argument and the bare form's value taken.
      {{"setup", "node", "add", "-u", "x", "-t", "y", "-f", "false"},
       true,
       "Error: \"false\" after -f is not taken as its value: write --force=false",
       {"setup", "node", "add"}},
      {{"setup", "init", "-E", "false"},
       true,
       "Error: \"false\" after -E is not taken as its value: write --enable-ha=false",
       {"setup", "init"}},
      {{"setup", "init", "--enable-ha", "false"},
       true,
       "Error: \"false\" after --enable-ha is not taken as its value: write --enable-ha=false",
       {"setup", "init"}},
      {{"install", "-u", "U", "-k", "K", "--skip-prechecks", "true"},
       false,
       "Error: \"true\" after --skip-prechecks is not taken as its value: write "
       "--skip-prechecks=true",
       {"install"}},
      // A command that takes no words refuses any, also after "--" and before a missing
      // required option, so that a forgotten option name is never passed over.
      {{"uninstall", "docker"},
       false,
       "Error: unknown command \"docker\" for \"zelkora-collector-start uninstall\"",
       {"uninstall"}},
      {{"install", "a", "--url", "U", "b", "-k", "K", "c"},
       false,
       "Error: unknown command \"a\" for \"zelkora-collector-start install\"",
       {"install"}},
      {{"install", "-u", "U", "-k", "K", "--", "-n", "ns"},
       false,
       "Error: unknown command \"-n\" for \"zelkora-collector-start install\"",
       {"install"}},
      {{"install", "docker"},
       false,
       "Error: unknown command \"docker\" for \"zelkora-collector-start install\"",
       {"install"}},
      {{"install", "-u", "U", "-k", "K", "--skip-prechecks", "later"},
       false,
       "Error: unknown command \"later\" for \"zelkora-collector-start install\"",
       {"install"}},
      {{"setup", "init", "-E", "yes"},
       true,
       "Error: unknown command \"yes\" for \"zelkora-collector-start setup init\"",
       {"setup", "init"}},
      {{"setup", "node", "add", "-u", "x", "-t", "y", "--force", "later"},
       true,
       "Error: unknown command \"later\" for \"zelkora-collector-start setup node add\"",
       {"setup", "node", "add"}},
      {{"setup", "node", "token", "now"},
       true,
       "Error: unknown command \"now\" for \"zelkora-collector-start setup node token\"",
       {"setup", "node", "token"}},
      // An option's value that is itself one of the command's options is a forgotten value; only
      // the option's name is shown, never what follows its "=".
      {{"install", "-u", "h", "-k", "-e", "docker"},
       false,
       "Error: flag needs an argument: 'k' in -k (\"-e\" is an option of its own: write "
       "--key=-e if it is the value)",
       {"install"}},
      {{"install", "--key", "--url", "--url", "-k"},
       false,
       "Error: flag needs an argument: --key (\"--url\" is an option of its own: write "
       "--key=--url if it is the value)",
       {"install"}},
      {{"install", "-u", "U", "-s", "--repo-user=secret", "-k", "K"},
       false,
       "Error: flag needs an argument: 's' in -s (\"--repo-user\" is an option of its own: write "
       "--repo-password=--repo-user if it is the value)",
       {"install"}},
      {{"uninstall", "-n", "-h"},
       false,
       "Error: flag needs an argument: 'n' in -n (\"-h\" is an option of its own: write "
       "--namespace=-h if it is the value)",
       {"uninstall"}},
  };
  // In the rows above, only true and false after a bare on/off option draw the advice to use "=":
  // -E false gets it, while -E yes is reported as an unknown command word. In a group of letters
  // the message shows what is left of the word, so -Ex reports 'x' in -x.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Outcome outcome = RunCli(c.args, c.iso);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.action, "");
    EXPECT_EQ(outcome.out, "");
    // The usage already ends in a line break and one more follows, so the error closes with a
    // blank line. The usage on the expected side comes from the same program; its wording is held
    // by the help test, not by this one.
    EXPECT_EQ(outcome.err, c.message + "\n" + UsageOf(c.usage_of, c.iso) + "\n");
  }
}

// The root refuses an unknown word in this form; a group answers with its own help, as the help
// table shows. The text ends with a pointer to --help instead of the usage.
TEST(CommandTree, UnknownCommandWordsAreRejectedWithAHint) {
  // The hints ignore case and allow for small slips. instal is one letter from install and three
  // from uninstall, so only install is offered; Install equals install but for its case and is two
  // letters from uninstall, so both are. For in, install is offered because it begins that way. A
  // word with quotes or a line break is shown escaped, which keeps the message on one line. In
  // instal -u U the unknown word is reported, not the option.
  const struct {
    Args args;
    bool iso;
    std::string err;
  } cases[] = {
      {{"bogus"},
       false,
       "Error: unknown command \"bogus\" for \"zelkora-collector-start\"\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      {{"completion"},
       false,
       "Error: unknown command \"completion\" for \"zelkora-collector-start\"\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      {{"instal", "-u", "U"},
       false,
       "Error: unknown command \"instal\" for \"zelkora-collector-start\"\n\n"
       "Did you mean this?\n\tinstall\n\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      {{"UNINSTAL"},
       false,
       "Error: unknown command \"UNINSTAL\" for \"zelkora-collector-start\"\n\n"
       "Did you mean this?\n\tuninstall\n\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      {{"in"},
       false,
       "Error: unknown command \"in\" for \"zelkora-collector-start\"\n\n"
       "Did you mean this?\n\tinstall\n\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      // Off the appliance the setup group does not exist, nor any hint of it.
      {{"setup", "init"},
       false,
       "Error: unknown command \"setup\" for \"zelkora-collector-start\"\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      {{"set"},
       true,
       "Error: unknown command \"set\" for \"zelkora-collector-start\"\n\n"
       "Did you mean this?\n\tsetup\n\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      // Commands are matched exactly; the root takes no positional arguments.
      {{"Install"},
       false,
       "Error: unknown command \"Install\" for \"zelkora-collector-start\"\n\n"
       "Did you mean this?\n\tinstall\n\tuninstall\n\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
      {{"say \"hi\"\n"},
       false,
       "Error: unknown command \"say \\\"hi\\\"\\n\" for \"zelkora-collector-start\"\n"
       "Run 'zelkora-collector-start --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Outcome outcome = RunCli(c.args, c.iso);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.action, "");
    EXPECT_EQ(outcome.out, "");
    // The complete text is compared, including the blank lines around the hint, which are absent
    // when there is no hint.
    EXPECT_EQ(outcome.err, c.err);
  }
}

// Compared character by character with the output, including the leading space, the order of the
// lines and the padding. The command column is as wide as the longest name, here support-bundle
// with 14 characters, plus one space, so a longer command name would shift the whole list.
constexpr const char* kRootHelp =
    R"( Zelkora cli utility helps to provision Zelkora gateway collector
Supported Environments:
1. docker
2. k8s

Usage:
  zelkora-collector-start [command]

Available Commands:
  help           Help about any command
  install        Provision Zelkora gateway in a kubernetes/Docker environment
  status         Show whether the Zelkora gateway is installed and how it runs
  support-bundle Write an archive for support about the Zelkora gateway, every secret removed
  uninstall      Uninstall Zelkora Gateway in Docker/K8S Environment

Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
  -h, --help                    help for zelkora-collector-start
  -v, --version                 version for zelkora-collector-start

Use "zelkora-collector-start [command] --help" for more information about a command.
)";

// The same text with one line more, setup, at its place in the alphabet between install and
// status. A change to the other lines of the root's help has to be made in both constants.
constexpr const char* kApplianceRootHelp =
    R"( Zelkora cli utility helps to provision Zelkora gateway collector
Supported Environments:
1. docker
2. k8s

Usage:
  zelkora-collector-start [command]

Available Commands:
  help           Help about any command
  install        Provision Zelkora gateway in a kubernetes/Docker environment
  setup          Setup Kubernetes environment and high availability
  status         Show whether the Zelkora gateway is installed and how it runs
  support-bundle Write an archive for support about the Zelkora gateway, every secret removed
  uninstall      Uninstall Zelkora Gateway in Docker/K8S Environment

Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
  -h, --help                    help for zelkora-collector-start
  -v, --version                 version for zelkora-collector-start

Use "zelkora-collector-start [command] --help" for more information about a command.
)";

// The options are sorted by their long names, and those without a letter are indented to line up.
// string[="true"] marks an option that may stand without a value and then takes "true"; plain
// string marks one that needs a value. The defaults printed here, such as "k8s" and "16.0.0", have
// to follow when the program's defaults change.
constexpr const char* kInstallHelp = R"(Onboard Zelkora gateway in kubernetes environment.
Prerequisites:
 1. Kubernetes needs to be installed and up and running.
 2. Helm 3 utility also needs to be installed.

Usage:
  zelkora-collector-start install [flags]

Flags:
  -c, --config string                    Initial discovery configuration
      --dry-run string[="true"]          Run every check, then print what the install would do without doing it (true/false) (default "false")
  -e, --environment string               environment to install zelkora gateway (k8s/docker) (default "k8s")
  -N, --gateway-name string              Gateway name to show in management profile
  -V, --helmchart-version string         Helm chart version to deploy in k8s environment
  -h, --help                             help for install
  -v, --kestro-version string            kestro version to deploy in docker environment (default "16.0.0")
  -k, --key string                       Gateway unique authentication token
  -n, --namespace string                 k3s namespace (default "default")
  -i, --proxy-ip string                  Proxy server ipaddress
  -P, --proxy-password string            Proxy server password
  -p, --proxy-port string                Proxy server port
  -r, --proxy-protocol string            Proxy server communication protocol
  -U, --proxy-username string            Proxy server username
  -f, --read-repopass-from-file string   Read repository password from file
  -F, --registration-config string       Registration configuration file
  -s, --repo-password string             Repository Password
  -a, --repo-user string                 Repository username
  -R, --repository string                Pull helm charts and images from custom repository
      --skip-check string                Skip single pre-checks, comma-separated: resources, repository, dns, cloud, dependencies, or a dependency by its name
      --skip-prechecks string[="true"]   Skip prechecks while gateway registration (true/false) (default "false")
  -S, --squid-proxy string               Enable squid proxy service (enable/disable)
  -C, --storage-class string             Storage class name for dynamic provisioning of persistent volumes
  -t, --third-party-app string           Enable or Disable thirdpartyapp integration
      --timeout string                   How long --wait waits, as 5m0s, 90s or 1h (default 5m0s)
  -u, --url string                       Zelkora url
      --wait string[="true"]             Wait until every part of the gateway runs, at most --timeout (true/false)

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
)";

// The two tables of options have their own column widths, so the description of --debug starts at
// a different column from those above it. Wording differs between commands too: the namespace is
// called k8s here and k3s for install, so lines cannot be copied across.
constexpr const char* kUninstallHelp = R"(Uninstall Zelkora Gateway in Docker/K8S Environment

Usage:
  zelkora-collector-start uninstall [flags]

Flags:
      --dry-run string[="true"]   Print what the uninstall would remove without removing it (true/false) (default "false")
  -e, --environment string        environment to uninstall zelkora gateway (default "k8s")
  -h, --help                      help for uninstall
  -n, --namespace string          k8s namespace (default "default")

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
)";

// A group has no option of its own but -h, and its list leaves out the help command that the root
// shows. --version is absent too, since a group does not know it.
constexpr const char* kSetupHelp = R"(Setup Kubernetes environment and high availability

Usage:
  zelkora-collector-start setup [command]

Available Commands:
  init           Install Kubernetes in your hostmachine and configure high availability
  node           Kubernetes node options
  updatehostname Updates hostmachine name

Flags:
  -h, --help   help for setup

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")

Use "zelkora-collector-start setup [command] --help" for more information about a command.
)";

// Options shared with install by name or letter are not the same ones: --repository has a default
// here and none there, and -c and -S mean the cluster and service networks. The letters -a, -s and
// -f for the repository login do agree.
constexpr const char* kSetupInitHelp =
    R"(Install Kubernetes in your hostmachine and configure high availability

Usage:
  zelkora-collector-start setup init [flags]

Flags:
  -c, --cluster-cidr string              Cluster network CIDR for K3s pods
  -E, --enable-ha string[="true"]        Enable High availability(true/false) (default "false")
  -h, --help                             help for init
  -L, --loadbalancer-ip string           Ip for loadbalancer
  -f, --read-repopass-from-file string   Read repository password from file
  -s, --repo-password string             Repository Password
  -a, --repo-user string                 Repository username
  -R, --repository string                Pull helm charts and images from custom repository (default "registry.zelkora.com")
  -S, --service-cidr string              Service network CIDR for K3s services

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
)";

// The name column is 12 wide although token has only 5 letters: short names are padded to 11
// characters plus a space. In the list of setup, updatehostname with its 14 characters makes it
// 15.
constexpr const char* kSetupNodeHelp = R"(Kubernetes node options

Usage:
  zelkora-collector-start setup node [command]

Available Commands:
  add         Add new node to existing Kubernetes node
  token       Generate Kubernetes token to join nodes

Flags:
  -h, --help   help for node

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")

Use "zelkora-collector-start setup node [command] --help" for more information about a command.
)";

// --url and --token are required, as the error table shows, but the help does not mark them.
// --force is stored in `reset`, and its line shows no default.
constexpr const char* kNodeAddHelp = R"(Add new node to existing Kubernetes node

Usage:
  zelkora-collector-start setup node add [flags]

Flags:
  -c, --cluster-cidr string     Cluster network CIDR for K3s pods
  -f, --force string[="true"]   Uninstall k3s
  -h, --help                    help for add
  -S, --service-cidr string     Service network CIDR for K3s services
  -t, --token string            Master node token
  -u, --url string              Master node url

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
)";

// A command without options of its own still gets [flags] in its usage and the line for -h.
constexpr const char* kNodeTokenHelp = R"(Generate Kubernetes token to join nodes

Usage:
  zelkora-collector-start setup node token [flags]

Flags:
  -h, --help   help for token

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
)";

// HOSTNAME in the usage line is text only: the parser does not hold the caller to one word, as the
// dispatch row with "a" and "b" shows.
constexpr const char* kUpdateHostnameHelp = R"(Updates hostmachine name

Usage:
  zelkora-collector-start setup updatehostname HOSTNAME [flags]

Flags:
  -h, --help   help for updatehostname

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
)";

// help is a command like the others and has a help text of its own, which help help, help -h and
// help install --help print.
constexpr const char* kHelpHelp = R"(Help provides help for any command in the application.
Simply type zelkora-collector-start help [path to command] for full details.

Usage:
  zelkora-collector-start help [command] [flags]

Flags:
  -h, --help   help for help

Global Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")
)";

// One request for help and the whole text expected on standard output. Status and error text need
// no field, since they are the same for these rows: 0 and nothing.
struct HelpCase {
  Args args;
  bool iso;
  const char* out;
};

TEST(CommandTree, PrintsHelpOnStandardOutput) {
  // -h wins over a missing option and over a stray word: install -u U -h extra prints the help and
  // does not report extra. help follows its words down the tree and here ignores what is left, so
  // help install extra equals help install. --version=false asks for nothing, and the root prints
  // its help as if called bare. setup help finds no such command below setup, so it ends like
  // setup bogus.
  const std::vector<HelpCase> cases = {
      {{}, false, kRootHelp},
      {{"--help"}, false, kRootHelp},
      {{"-h"}, false, kRootHelp},
      {{"help"}, false, kRootHelp},
      {{"--version=false"}, false, kRootHelp},
      // While the command is being looked for, -h is not yet known and takes "install" along.
      {{"-h", "install"}, false, kRootHelp},
      {{}, true, kApplianceRootHelp},
      {{"install", "--help"}, false, kInstallHelp},
      {{"install", "-h"}, false, kInstallHelp},
      {{"install", "-u", "U", "-h", "extra"}, false, kInstallHelp},
      {{"help", "install"}, false, kInstallHelp},
      {{"help", "install", "extra"}, false, kInstallHelp},
      {{"uninstall", "-h"}, false, kUninstallHelp},
      {{"help", "uninstall"}, false, kUninstallHelp},
      // Groups print their help when invoked, also with a word they do not know.
      {{"setup"}, true, kSetupHelp},
      {{"setup", "bogus"}, true, kSetupHelp},
      {{"setup", "help"}, true, kSetupHelp},
      {{"setup", "node"}, true, kSetupNodeHelp},
      {{"setup", "node", "bogus", "words"}, true, kSetupNodeHelp},
      {{"help", "setup", "node"}, true, kSetupNodeHelp},
      {{"setup", "init", "-h"}, true, kSetupInitHelp},
      // Help wins over missing required options.
      {{"setup", "node", "add", "-h"}, true, kNodeAddHelp},
      {{"setup", "node", "add", "-u", "x", "-f", "--help"}, true, kNodeAddHelp},
      {{"help", "setup", "node", "add"}, true, kNodeAddHelp},
      {{"setup", "node", "token", "--help"}, true, kNodeTokenHelp},
      {{"setup", "updatehostname", "-h"}, true, kUpdateHostnameHelp},
      {{"help", "help"}, false, kHelpHelp},
      {{"help", "-h"}, false, kHelpHelp},
      {{"help", "install", "--help"}, false, kHelpHelp},
  };
  for (const HelpCase& c : cases) {
    // The bare call appears once for each kind of host and has an empty label, so the appliance
    // rows carry a mark.
    SCOPED_TRACE(Joined(c.args) + (c.iso ? " (appliance)" : ""));
    const Outcome outcome = RunCli(c.args, c.iso);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.action, "");
    // Comparing a std::string with a C string compares the characters, not the addresses, so the
    // constants need no conversion.
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
}

// The usage shown here is not a part of the root's help: it lacks the lines for -h and -v, so it
// needs a text of its own.
TEST(CommandTree, HelpForAnUnknownTopicShowsTheRootUsage) {
  // The topic is resolved like a command line: `node` exists only below `setup`.
  const std::string usage = R"(Usage:
  zelkora-collector-start [command]

Available Commands:
  help           Help about any command
  install        Provision Zelkora gateway in a kubernetes/Docker environment
  setup          Setup Kubernetes environment and high availability
  status         Show whether the Zelkora gateway is installed and how it runs
  support-bundle Write an archive for support about the Zelkora gateway, every secret removed
  uninstall      Uninstall Zelkora Gateway in Docker/K8S Environment

Flags:
      --debug string[="true"]   Show every program run and every cloud request on standard error (true/false) (default "false")

Use "zelkora-collector-start [command] --help" for more information about a command.
)";
  // A topic is shown in backquotes unless it contains one itself; then it is put in double quotes,
  // as the last row shows.
  const struct {
    Args args;
    std::string first_line;
  } cases[] = {
      {{"help", "node", "add"}, "Unknown help topic [`node` `add`]\n"},
      {{"help", "bogus"}, "Unknown help topic [`bogus`]\n"},
      {{"help", "a`b"}, "Unknown help topic [\"a`b\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    // The appliance tree is used because the expected usage lists setup.
    const Outcome outcome = RunCli(c.args, true);
    // An unknown topic is told on the error stream but is no failure: the status is 0, unlike the
    // 1 for an unknown command.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.first_line + usage);
  }
  const Outcome off_appliance = RunCli({"help", "setup"}, false);
  EXPECT_EQ(off_appliance.status, 0);
  EXPECT_TRUE(off_appliance.err.starts_with("Unknown help topic [`setup`]\nUsage:\n"));
  // The first line names setup in any case, so the search is for the word with the padding it has
  // in the command list.
  EXPECT_EQ(off_appliance.err.find("setup       "), std::string::npos);
}

// The hidden command the shell completion asks: the commands present on this host, one a line,
// and no word of it in any help or hint.
TEST(CommandTree, AHiddenCommandListsTheCommandsPresentHere) {
  for (const bool iso : {false, true}) {
    SCOPED_TRACE(iso ? "appliance" : "elsewhere");
    const Outcome listed = RunCli({"__commands"}, iso);
    EXPECT_EQ(listed.status, 0);
    // In alphabetical order, as in the help, but without help itself. setup is listed on the
    // appliance alone.
    EXPECT_EQ(listed.out, iso ? "install\nsetup\nstatus\nsupport-bundle\nuninstall\n"
                              : "install\nstatus\nsupport-bundle\nuninstall\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(RunCli({"--help"}, iso).out.find("__commands"), std::string::npos);
    // __command is one letter short of the hidden name, the kind of slip that draws a hint for a
    // visible command, as instal does.
    EXPECT_EQ(RunCli({"__command"}, iso).err.find("__commands"), std::string::npos);
    // The hidden command takes no words; one that follows is an error.
    EXPECT_EQ(RunCli({"__commands", "setup"}, iso).status, 1);
  }
}

TEST(CommandTree, OnlyTheRootAnswersVersion) {
  // A word after a bare -v is dropped: -v extra prints the version and does not complain about
  // extra.
  for (const Args& args : {Args{"--version"}, Args{"-v"}, Args{"-v=true"}, Args{"-v", "extra"}}) {
    SCOPED_TRACE(Joined(args));
    const Outcome outcome = RunCli(args);
    EXPECT_EQ(outcome.status, 0);
    // The version is written out here, so raising it in the program means raising it here too.
    EXPECT_EQ(outcome.out, "zelkora-collector-start version 1.7.0\n");
    EXPECT_EQ(outcome.err, "");
  }
  // install has its own -v, which needs a value; the empty output below shows that no version was
  // printed.
  const Outcome install = RunCli({"install", "-u", "U", "-k", "K", "-v", "15.2.1"});
  EXPECT_EQ(install.action, "install");
  EXPECT_EQ(install.options.kestroVersion, "15.2.1");
  EXPECT_EQ(install.out, "");

  // --version is unknown below the root, so a group rejects it like a misspelt option.
  const Outcome setup = RunCli({"setup", "--version"}, true);
  EXPECT_EQ(setup.status, 1);
  EXPECT_TRUE(setup.err.starts_with("Error: unknown flag: --version\nUsage:\n"));
}

TEST(CommandTree, AFatalStopEndsWithTheTimedErrorOnStderrAndStatusOne) {
  Actions actions;
  // The return type is spelled out so that the result of Fatal becomes an OrFatal<int>; the other
  // actions here just return an int.
  actions.uninstall = [](Options&, const Args&) -> OrFatal<int> { return Fatal("exit status 1"); };
  std::ostringstream out;
  std::ostringstream err;
  Options options;
  // The stop is turned into a status and a printed line, and RunCommandLine still returns to its
  // caller, so the checks below can run.
  EXPECT_EQ(RunCommandLine({"uninstall"}, false, options, actions, out, err), 1);
  // The pattern below has to match the complete error text, so it also shows that no usage
  // follows, unlike after a bad command line. The time is the current one, hence digits only.
  EXPECT_EQ(out.str(), "");
  // "YYYY/MM/DD HH:MM:SS exit status 1"
  EXPECT_THAT(err.str(),
              ::testing::MatchesRegex(
                  "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} exit status 1\n"));
}

}  // namespace
}  // namespace zelkora::cli
