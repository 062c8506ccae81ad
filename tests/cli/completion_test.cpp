// The bash completion script the package installs, run by a real bash: the completion function is
// called as bash calls it on <TAB>, inside a sandbox whose appliance information file is a
// fixture and whose PATH holds the program, which the script asks for the commands present.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  const Words root = {"help", "install", "status", "uninstall"};
  const Words node_add = {"--cluster-cidr", "--debug", "--force", "--help",
                          "--service-cidr", "--token", "--url"};

  const Case cases[] = {
      {{"in"}, false, {"install"}},
      {{""}, false, root},
      {{""}, true, {"help", "install", "setup", "status", "uninstall"}},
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

}  // namespace
}  // namespace zelkora::test_support
