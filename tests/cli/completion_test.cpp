// The bash, zsh and fish completion scripts the package installs, run by the real shells: bash's
// function called as bash calls it on <TAB>, zsh's through its completion system in an
// interactive zsh, fish's by fish's own `complete -C`; inside a sandbox whose appliance
// information file is a fixture and whose PATH holds the program, which the scripts ask for the
// commands present.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

using Words = std::vector<std::string>;

// Calls the completion function for the words of a command line (the last one the word being
// completed, as bash splits it: "--name=value" is "--name", "=", "value") in `dir`; returns
// COMPREPLY sorted, or the driver's failure.
Words Complete(Sandbox& box, const std::string& dir, const Words& words) {
  const std::string program = box.bin() + "/zelkora-collector-start";
  if (!Exists(program)) std::filesystem::create_symlink(ZC_BINARY, program);
  const std::string driver =
      "set -u; source \"$1\"; cd \"$2\"; shift 2\n"
      "[[ $(complete -p zelkora-collector-start) == "
      "'complete -F _zelkora_collector_start zelkora-collector-start' ]] || exit 3\n"
      "COMP_WORDS=(zelkora-collector-start \"$@\"); COMP_CWORD=$#\n"
      "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n"
      "_zelkora_collector_start || exit 4\n"
      "for reply in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$reply\"; done\n";
  Words argv = {"/bin/bash", "--norc", "--noprofile",        "-c",
                driver,      "bash",   ZC_COMPLETION_SCRIPT, dir};
  argv.insert(argv.end(), words.begin(), words.end());
  const RunResult run = box.Exec(argv);
  if (run.status != 0 || !run.err.empty())
    return {"status " + std::to_string(run.status) + ": " + run.err};
  Words replies;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) replies.push_back(line);
  std::ranges::sort(replies);
  return replies;
}

struct Case {
  Words words;
  bool appliance;
  Words expected;
};

TEST(Completion, CompletesCommandsOptionsAndFiles) {
  Sandbox box;
  TempDir work;
  WriteFile(work / "gateway.yaml", "gateway-name: gw\n");
  WriteFile(work / "notes with space.txt", "");
  WriteFile(work / "sub/inner.yaml", "");
  const Words files = {"gateway.yaml", "notes with space.txt", "sub"};
  const Words root = {"help", "install", "status", "support-bundle", "uninstall"};
  const Words node_add = {"--cluster-cidr", "--debug", "--force", "--help",
                          "--service-cidr", "--token", "--url"};

  const Case cases[] = {
      {{"in"}, false, {"install"}},
      {{""}, false, root},
      {{""}, true, {"help", "install", "setup", "status", "support-bundle", "uninstall"}},
      {{"se"}, false, {}},
      {{"se"}, true, {"setup"}},
      {{"status", ""}, false, {"--debug", "--environment", "--help", "--namespace", "--output"}},
      {{"setup", ""}, false, {}},
      {{"setup", ""}, true, {"init", "node", "updatehostname"}},
      {{"setup", "node", ""}, true, {"add", "token"}},
      {{"help", ""}, false, root},
      {{"help", "setup", "n"}, true, {"node"}},
      {{"un", ""}, false, {}},
      {{"install", "--pro"},
       false,
       {"--proxy-ip", "--proxy-password", "--proxy-port", "--proxy-protocol", "--proxy-username"}},
      {{"install", "-u", "cloud", "--reg"}, false, {"--registration-config"}},
      {{"--ver"}, false, {"--version"}},
      // The root's --debug is offered on every command.
      {{"uninstall", ""},
       false,
       {"--debug", "--dry-run", "--environment", "--help", "--namespace"}},
      // File names after the options that take one, in every form of writing the option.
      {{"install", "--registration-config", ""}, false, files},
      {{"install", "--registration-config", "="}, false, files},
      {{"install", "--registration-config", "=", "ga"}, false, {"gateway.yaml"}},
      {{"install", "-F", "n"}, false, {"notes with space.txt"}},
      {{"install", "--config", "sub/"}, false, {"sub/inner.yaml"}},
      {{"install", "--read-repopass-from-file", ""}, false, files},
      {{"setup", "init", "-f", "g"}, true, {"gateway.yaml"}},
      // A value that is not a file completes to nothing; -f of `setup node add` is --force,
      // which takes no separate value.
      {{"install", "--url", ""}, false, {}},
      {{"install", "--gateway-name", "g"}, false, {}},
      {{"install", "--skip-prechecks", "=", ""}, false, {}},
      {{"setup", "node", "add", "-f", ""}, true, node_add},
      // A value that looks like a command is stepped over with its option.
      {{"install", "-n", "install", "--reg"}, false, {"--registration-config"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& word : c.words) line += "[" + word + "]";
    SCOPED_TRACE(line + (c.appliance ? " on the appliance" : ""));
    box.SetApplianceInfo(c.appliance ? "iso_details=true\n" : "");
    EXPECT_EQ(Complete(box, work.path(), c.words), c.expected);
  }
}

// The script offers `setup` exactly where the program has it: it asks the program.
TEST(Completion, OffersSetupExactlyWhereTheProgramHasIt) {
  struct Info {
    const char* content;  // nullptr: no file
    bool appliance;
  };
  const Info infos[] = {
      {nullptr, false},
      {"iso_details=true\n", true},
      {"APPLIANCE_MODEL=gw\r\niso_details = true\r\n", true},
      {"  iso_details:true", true},
      {"iso_details true\n", true},
      {"iso_details=false\niso_details=true\n", true},
      {"iso_details=tr\\\n   ue\n", true},
      {"iso_details=TRUE\n", false},
      {"iso_details=yes\n", false},
      {"iso_details=true \n", false},
      {"# iso_details=true\n", false},
      {"! iso_details=true\n", false},
      {"iso_details=true\niso_details=false\n", false},
      {"model=a\\\niso_details=true\n", false},
      // Forms a second reading of the file once took otherwise than the program.
      {"iso_details=\\u0074rue\n", true},
      {"iso\\_details=true\n", true},
      {"iso_details=true\\", true},
  };
  for (const Info& info : infos) {
    SCOPED_TRACE(info.content == nullptr ? "(no file)" : info.content);
    Sandbox box;
    if (info.content != nullptr) box.SetApplianceInfo(info.content);
    const RunResult help = box.Cli({"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const bool listed = help.out.find("\n  setup ") != std::string::npos;
    EXPECT_EQ(listed, info.appliance);
    EXPECT_EQ(Complete(box, box.home(), {"se"}), listed ? Words{"setup"} : Words{});
  }
}

enum class Shell { zsh, fish };

// The matches `shell` offers for the words of a command line (the last one the word being
// completed) in `dir`: values without what the word holds up to its "=", and without the "="
// fish offers after an option that takes one; or the driver's failure.
std::set<std::string> CompleteIn(Shell shell, Sandbox& box, const std::string& dir,
                                 const Words& words) {
  const std::string program = box.bin() + "/zelkora-collector-start";
  if (!Exists(program)) std::filesystem::create_symlink(ZC_BINARY, program);
  Words argv = {"timeout", "60"};
  if (shell == Shell::zsh) {
    // Found through fpath under the name the package gives it.
    const std::string functions = box.path() + "/zsh-functions";
    std::filesystem::create_directories(functions);
    std::filesystem::copy_file(ZC_ZSH_COMPLETION_SCRIPT, functions + "/_zelkora-collector-start",
                               std::filesystem::copy_options::overwrite_existing);
    argv.insert(argv.end(),
                {"zsh", "-f", ZC_ZSH_DRIVER, functions, dir, "zelkora-collector-start"});
    argv.insert(argv.end(), words.begin(), words.end());
  } else {
    std::string line = "zelkora-collector-start";
    for (const auto& word : words) line += " " + word;
    argv.insert(argv.end(), {"fish", "--no-config", "-c",
                             "source $argv[1]; and cd $argv[2]; and complete -C$argv[3]",
                             ZC_FISH_COMPLETION_SCRIPT, dir, line});
  }
  const RunResult run = box.Exec(argv);
  if (run.status != 0 || !run.err.empty())
    return {"status " + std::to_string(run.status) + ": " + run.err};
  const std::string& current = words.back();
  const std::string typed = current.substr(0, current.find('=') + 1);
  std::set<std::string> matches;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('\t'));  // fish: the match, a tab, its description
    if (!typed.empty() && line.starts_with(typed)) line.erase(0, typed.size());
    if (line.size() > 1 && line.ends_with('=')) line.pop_back();
    matches.insert(line);
  }
  return matches;
}

TEST(Completion, ZshAndFishOfferTheCommandsOptionsAndValuesOfTheSameTree) {
  Sandbox box;
  TempDir work;
  WriteFile(work / "gateway.yaml", "gateway-name: gw\n");
  WriteFile(work / "notes.txt", "");
  using Set = std::set<std::string>;
  const Set node_add = {"--cluster-cidr", "--debug", "--force", "--help",
                        "--service-cidr", "--token", "--url"};
  const struct {
    Words words;
    bool appliance;
    Set expected;
  } cases[] = {
      {{""}, false, {"help", "install", "status", "support-bundle", "uninstall"}},
      {{""}, true, {"help", "install", "setup", "status", "support-bundle", "uninstall"}},
      // (fish falls back to fuzzy matches: "se" would find support-bundle.)
      {{"set"}, false, {}},
      {{"set"}, true, {"setup"}},
      {{"install", "--wait="}, false, {"false", "true"}},
      {{"setup", ""}, true, {"init", "node", "updatehostname"}},
      {{"help", "setup", "node", ""}, true, {"add", "token"}},
      {{"help", "setup", ""}, false, {}},
      {{"setup", "node", "add", "--"}, true, node_add},
      {{"uninstall", "--"},
       false,
       {"--debug", "--dry-run", "--environment", "--help", "--namespace"}},
      {{"install", "--dry"}, false, {"--dry-run"}},
      // The values the options take, in every form of writing the option.
      {{"install", "--environment", ""}, false, {"docker", "k8s"}},
      {{"uninstall", "-e", ""}, false, {"docker", "k8s"}},
      {{"install", "--environment=d"}, false, {"docker"}},
      {{"install", "--squid-proxy", ""}, false, {"disable", "enable"}},
      {{"install", "--dry-run="}, false, {"false", "true"}},
      {{"install", "--skip-prechecks="}, false, {"false", "true"}},
      {{"setup", "init", "--enable-ha="}, true, {"false", "true"}},
      {{"--debug="}, false, {"false", "true"}},
      {{"status", "-o", ""}, false, {"json", "text"}},
      {{"status", "--output="}, false, {"json", "text"}},
      // File names after the options that take one; a value is stepped over with its option.
      {{"install", "--registration-config", "ga"}, false, {"gateway.yaml"}},
      {{"install", "-F", "no"}, false, {"notes.txt"}},
      {{"install", "-n", "install", "--reg"}, false, {"--registration-config"}},
  };
  for (const Shell shell : {Shell::zsh, Shell::fish}) {
    for (const auto& c : cases) {
      std::string line = shell == Shell::zsh ? "zsh: " : "fish: ";
      for (const auto& word : c.words) line += "[" + word + "]";
      SCOPED_TRACE(line + (c.appliance ? " on the appliance" : ""));
      box.SetApplianceInfo(c.appliance ? "iso_details=true\n" : "");
      EXPECT_EQ(CompleteIn(shell, box, work.path(), c.words), c.expected);
    }
  }
}

}  // namespace
}  // namespace zelkora::test_support
