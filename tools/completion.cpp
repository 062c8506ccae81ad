// Writes the bash completion script from the command tree itself: the commands, sub-commands and
// options are read from each command's help as the program prints it, so completion offers what
// the program accepts. The build fails rather than ship a script that lost part of the tree.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_tree.h"
#include "system/text.h"

namespace {

using zelkora::cli::Actions;
using zelkora::cli::Options;
using zelkora::cli::RunCommandLine;

// The options whose value is a file name; each must exist somewhere in the tree.
const std::set<std::string> kFileOptions = {"config", "read-repopass-from-file",
                                            "registration-config"};

// The parser's own help command: it takes command paths, not options of its own beyond --help.
constexpr const char* kHelpCommand = "help";

struct Option {
  std::string name;       // long name, without "--"
  char shorthand = 0;     // 0 for none
  bool next_word = true;  // its value may be the next word (not a switch, no bare-form value)
};

struct Node {
  std::vector<std::string> children;
  std::vector<Option> options;
};

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "completion: " << message << "\n";
  std::exit(1);
}

std::string Join(const std::vector<std::string>& words, const char* separator = " ") {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : separator) + word;
  return out;
}

std::string Help(std::vector<std::string> path, bool iso) {
  path.push_back("--help");
  std::ostringstream out, err;
  Options options;
  if (RunCommandLine(path, iso, options, Actions{}, out, err) != 0)
    Fail("help of '" + Join(path) + "' failed: " + err.str());
  return out.str();
}

// Reads the sub-commands and options (the command's own and those it inherits) from its help.
Node Parse(const std::string& help, const std::string& where) {
  Node node;
  const std::regex option_line(R"(^  (?:-(\S), )?\s*--([a-z0-9-]+)(?: (\S+))?  )");
  const std::regex command_line(R"(^  ([a-z0-9-]+) +\S)");
  std::istringstream lines(help);
  std::string line, section;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      section.clear();
    } else if (line[0] != ' ') {
      section = line;
    } else if (section == "Available Commands:") {
      if (!std::regex_search(line, m, command_line)) Fail(where + ": unreadable command: " + line);
      node.children.push_back(m[1]);
    } else if (section == "Flags:" || section == "Global Flags:") {
      if (!std::regex_search(line, m, option_line)) {
        if (line.starts_with("    ")) continue;  // a usage text's further line
        Fail(where + ": unreadable option: " + line);
      }
      // "--name string": a value, also as the next word; "--name string[=\"true\"]": a value
      // only after "="; "--name" alone: a switch.
      const std::string type = m[3];
      node.options.push_back(Option{.name = m[2],
                                    .shorthand = m[1].matched ? m[1].str()[0] : '\0',
                                    .next_word = !type.empty() && !type.contains("[=")});
    }
  }
  if (node.options.empty()) Fail(where + ": no options found in its help");
  return node;
}

// Every command below `path`, found through the sub-commands each help lists.
void Walk(const std::vector<std::string>& path, std::map<std::string, Node>& tree) {
  const std::string key = Join(path);
  Node node = Parse(Help(path, /*iso=*/true), "'" + key + "'");
  tree[key] = node;
  for (const auto& child : node.children) {
    if (path.empty() && child == kHelpCommand) continue;
    auto below = path;
    below.push_back(child);
    Walk(below, tree);
  }
}

enum class Forms { kLong, kLongAndShort };

std::string Words(const std::vector<Option>& options, Forms forms, bool (*pick)(const Option&)) {
  std::vector<std::string> words;
  for (const auto& option : options) {
    if (!pick(option)) continue;
    words.push_back("--" + option.name);
    if (forms == Forms::kLongAndShort && option.shorthand != 0)
      words.push_back(std::string("-") + option.shorthand);
  }
  return Join(words);
}

const char* const kHead =
    R"(# bash completion for zelkora-collector-start                -*- shell-script -*-
# Written at build time from the program's command tree.
# shellcheck shell=bash

# The root's commands present on this host, one a line, as the program itself lists them (the
# appliance's `setup` only there): asked, never worked out here, so the two cannot disagree.
_zelkora_collector_start_present() {
  local program=${COMP_WORDS[0]}
  [[ $program == '~/'* ]] && program=$HOME/${program:2}
  "$program" %COMMANDS% </dev/null 2>/dev/null
}

# Sets, for the command at path $1 (its words joined by blanks, empty for the root): children
# (its sub-commands), options (its long options), valued (its options, long and short, whose
# value may be the next word) and files (those whose value is a file name).
_zelkora_collector_start_command() {
  case $1 in
)";

const char* const kTail = R"(    *) return 1 ;;
  esac
}

_zelkora_collector_start() {
  local cur=${COMP_WORDS[COMP_CWORD]} word path='' topic=0 ended=0 pending='' i
  local children options valued files appliance_only=%APPLIANCE_ONLY% present
  local -a listed
  COMPREPLY=()
  _zelkora_collector_start_command ''
  mapfile -t listed < <(_zelkora_collector_start_present)
  present=" ${listed[*]} " children=" $children "
  for word in $appliance_only; do
    [[ $present == *" $word "* ]] || children=${children/ $word / }
  done

  # The words before the cursor: commands lead down the tree, options are stepped over with
  # their values ("--name=value" arrives as "--name", "=", "value").
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((!ended)) && [[ $word == -?* ]]; then
      if [[ $word == -- ]]; then
        ended=1
      elif [[ $word == --* && ${COMP_WORDS[i + 1]} == = ]]; then
        if ((i + 1 == COMP_CWORD)); then
          pending=$word cur=''
          break
        elif ((i + 2 == COMP_CWORD)); then
          pending=$word
          break
        fi
        ((i += 2))
      elif [[ " $valued " == *" $word "* ]]; then
        if ((i + 1 == COMP_CWORD)); then
          pending=$word
          break
        fi
        ((++i))
      fi
    elif [[ " $children " == *" $word "* ]]; then
      if [[ -z $path && $word == %HELP% ]] && ((!topic)); then
        topic=1
        continue
      fi
      path=${path:+$path }$word
      _zelkora_collector_start_command "$path" || return 0
    elif [[ -n ${children// /} ]]; then
      return 0 # no such command here: nothing after it can be right
    fi
  done
  # The help command takes a command path; of options only its own --help.
  ((topic)) && options='--help' valued='' files=''

  if [[ -n $pending ]]; then
    if [[ " $files " == *" $pending "* ]]; then
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
  elif ((!ended)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -n ${children// /} ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$children" -- "$cur")
  elif ((!ended && !topic)) && [[ -z $cur ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
  return 0
}

complete -F _zelkora_collector_start zelkora-collector-start

# ex: filetype=sh
)";

}  // namespace

int main() {
  std::map<std::string, Node> tree;
  Walk({}, tree);

  // What exists only on the appliance: the root's sub-commands that its help off the appliance
  // does not list.
  const Node off_appliance = Parse(Help({}, /*iso=*/false), "root off the appliance");
  std::vector<std::string> appliance_only;
  for (const auto& child : tree.at("").children)
    if (std::find(off_appliance.children.begin(), off_appliance.children.end(), child) ==
        off_appliance.children.end())
      appliance_only.push_back(child);
  if (appliance_only.empty()) Fail("no command is reserved to the appliance");
  const auto& root = tree.at("").children;
  if (std::find(root.begin(), root.end(), kHelpCommand) == root.end())
    Fail("the root has no help command");

  std::set<std::string> files_seen;
  std::cout << zelkora::system::ReplaceAll(kHead, "%COMMANDS%", zelkora::cli::kCommandsCommand);
  for (const auto& [path, node] : tree) {
    for (const auto& option : node.options)
      if (kFileOptions.contains(option.name)) files_seen.insert(option.name);
    std::cout << "    '" << path << "')\n"
              << "      children='" << Join(node.children) << "'\n"
              << "      options='"
              << Words(node.options, Forms::kLong, [](const Option&) { return true; }) << "'\n"
              << "      valued='"
              << Words(node.options, Forms::kLongAndShort,
                       [](const Option& o) { return o.next_word; })
              << "'\n"
              << "      files='"
              << Words(node.options, Forms::kLongAndShort,
                       [](const Option& o) { return o.next_word && kFileOptions.contains(o.name); })
              << "'\n"
              << "      ;;\n";
  }
  for (const auto& name : kFileOptions)
    if (!files_seen.contains(name)) Fail("no command has the file option --" + name);
  std::string tail =
      zelkora::system::ReplaceAll(kTail, "%APPLIANCE_ONLY%", "'" + Join(appliance_only) + "'");
  std::cout << zelkora::system::ReplaceAll(tail, "%HELP%", kHelpCommand);
  return 0;
}
