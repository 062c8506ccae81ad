// Writes the bash, zsh and fish completion scripts (the argument names the shell; bash without one)
// from the command tree itself: the commands, sub-commands and options are read from each
// command's help as the program prints it, so completion offers what the program accepts. The
// build fails rather than ship a script that lost part of the tree.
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
#include "k8s/readiness.h"
#include "system/text.h"

namespace {

using zelkora::cli::Actions;
using zelkora::cli::Options;
using zelkora::cli::RunCommandLine;

// The options whose value is a file name; each must exist somewhere in the tree.
const std::set<std::string> kFileOptions = {"config", "file", "read-repopass-from-file",
                                            "registration-config"};

// The parser's own help command: it takes command paths, not options of its own beyond --help.
constexpr const char* kHelpCommand = "help";

// The values some options take, offered by zsh and fish; a switch (a value only after "=") takes
// kSwitchValues. Each named option must exist somewhere in the tree.
const std::map<std::string, std::vector<std::string>> kOptionValues = {
    {"environment", {"k8s", "docker"}},
    {"output", {"json", "text"}},
    {"squid-proxy", {"enable", "disable"}},
    // The first name of the list; the dependencies' names are the cloud's.
    {"skip-check", {std::begin(zelkora::k8s::kFixedChecks), std::end(zelkora::k8s::kFixedChecks)}},
};
// WriteZsh and WriteFish get this list through ValuesOf when an option is `valued` but not
// `next_word`. An option named in kOptionValues takes its own list instead.
const std::vector<std::string> kSwitchValues = {"true", "false"};

// Parse fills one of these from one help line. Three combinations occur: neither flag set (no
// value at all), `valued` alone (a value only after "="), and both. `next_word` without `valued`
// cannot come out of Parse, as both are derived from the same type text.
struct Option {
  std::string name;       // long name, without "--"
  char shorthand = 0;     // 0 for none
  bool next_word = true;  // its value may be the next word (not a switch, no bare-form value)
  bool valued = false;    // takes a value at all (as the next word or after "=")
  std::string usage;      // its help line, without the default
};

// `children` and `child_help` run in parallel: Parse appends to both for each command line, and
// the writers read them by one index. The order is that of the help text. Loops are bounded by
// `children.size()`, so emptying `children` alone is enough to make a node a leaf.
struct Node {
  std::vector<std::string> children;
  std::vector<std::string> child_help;  // each child's short help
  std::vector<Option> options;
};

// Ends the build step with status 1. All calls happen while the tree is read and checked, before
// anything goes to standard output, so a failure leaves no half-written script there.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "completion: " << message << "\n";
  std::exit(1);
}

// A joined path is also the key of the tree: {"setup", "node"} becomes "setup node", and the
// root's empty path becomes "".
std::string Join(const std::vector<std::string>& words) {
  return zelkora::system::Join(words, " ");
}

// Runs the command line in this process with "--help" appended to its own copy of `path`,
// capturing both streams. `iso` chooses between the command tree of the appliance and that of
// another host; main asks for both to find the difference.
std::string Help(std::vector<std::string> path, bool iso) {
  path.push_back("--help");
  std::ostringstream out, err;
  Options options;
  // A refused path must stop the build here, since Parse would otherwise be given an empty or
  // partial text. The message shows the path with "--help" already on it.
  if (RunCommandLine(path, iso, options, Actions{}, out, err) != 0)
    Fail("help of '" + Join(path) + "' failed: " + err.str());
  return out.str();
}

// Reads the sub-commands and options (the command's own and those it inherits) from its help.
Node Parse(const std::string& help, const std::string& where) {
  // A small state machine over the lines: an unindented line names the section, an empty line ends
  // it, and indented lines are read by the section they stand in. Indented lines under other
  // headings, such as examples, are passed over.
  Node node;
  // Groups: 1 shorthand, 2 long name, 3 type, 4 usage. One blank leads to a type and two or more
  // to the usage, which is how a missing type is told from a usage text. The lazy group 4 leaves a
  // quoted default at the end to the last group: "  -o, --output string   Format (default "text")"
  // gives "o", "output", "string", "Format". A default without quotes stays in the usage.
  const std::regex option_line(
      R"(^  (?:-(\S), )?\s*--([a-z0-9-]+)(?: (\S+))?  +(.*?)(?: \(default "[^"]*"\))?$)");
  // Exactly two blanks, a name, then a help text that may not be missing. A command without a
  // short help therefore fails the build, which keeps `child_help` as long as `children`.
  const std::regex command_line(R"(^  ([a-z0-9-]+) +(\S.*)$)");
  std::istringstream lines(help);
  std::string line, section;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      section.clear();
    } else if (line[0] != ' ') {
      // The whole line is kept, colon included, because the comparisons below are exact. An
      // unindented line of prose lands here too and simply matches no section.
      section = line;
    } else if (section == "Available Commands:") {
      if (!std::regex_search(line, m, command_line)) Fail(where + ": unreadable command: " + line);
      node.children.push_back(m[1]);
      node.child_help.push_back(m[2]);
    } else if (section == "Flags:" || section == "Global Flags:") {
      if (!std::regex_search(line, m, option_line)) {
        // This test has to follow the option pattern: an option without a shorthand is also
        // indented by more than four blanks, and testing the indent first would drop it.
        if (line.starts_with("    ")) continue;  // a usage text's further line
        Fail(where + ": unreadable option: " + line);
      }
      // "--name string": a value, also as the next word; "--name string[=\"true\"]": a value
      // only after "="; "--name" alone: a switch.
      const std::string type = m[3];
      // The sub-matches in `m` point into `line`, so they are copied into the Option here, before
      // the next getline overwrites the text. An unmatched group 3 gives an empty `type`, which
      // clears both flags.
      node.options.push_back(Option{.name = m[2],
                                    .shorthand = m[1].matched ? m[1].str()[0] : '\0',
                                    .next_word = !type.empty() && !type.contains("[="),
                                    .valued = !type.empty(),
                                    .usage = m[4]});
    }
  }
  // Help without a single option is taken as a sign that the section headings were not recognised,
  // and stops the build instead of giving a command with nothing to complete.
  if (node.options.empty()) Fail(where + ": no options found in its help");
  return node;
}

// Every command below `path`, found through the sub-commands each help lists.
void Walk(const std::vector<std::string>& path, std::map<std::string, Node>& tree) {
  // Depth first, with the appliance's tree so that its commands are included. The key "" is the
  // root and sorts first in the map; "setup" sorts before "setup node".
  const std::string key = Join(path);
  Node node = Parse(Help(path, /*iso=*/true), "'" + key + "'");
  tree[key] = node;
  for (const auto& child : node.children) {
    // The root's help command stays in the root's `children`, so it is still offered, but it is
    // not descended into. main adds its entry afterwards.
    if (path.empty() && child == kHelpCommand) continue;
    // A fresh copy for each child: siblings must all start from the same `path`.
    auto below = path;
    below.push_back(child);
    Walk(below, tree);
  }
}

// Bash offers the long names only, but must recognise either form among the words already typed,
// so its lists of value-taking options use kLongAndShort.
enum class Forms { kLong, kLongAndShort };

// `pick` is a plain function pointer, so only lambdas without captures fit. With kLongAndShort an
// option "output" with shorthand 'o' gives "--output -o"; one without a shorthand gives its long
// name alone.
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

// The text stops inside an open `case`: main writes one arm per command after it, and kTail begins
// with the default arm and closes the function. The three pieces form a valid script only in that
// order. %COMMANDS% is filled in by main.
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

// `_zelkora_collector_start_command` sets the caller's `children`, `options`, `valued` and `files`
// through bash's dynamic scoping, so these must stay declared local here. For "--config=fo" the
// words are "--config", "=", "fo" with the cursor on the third: `i + 2 == COMP_CWORD`, so
// `pending` is "--config" and "fo" is completed as a file name. With the cursor on "=" itself
// `cur` is emptied first, as "=" is no part of the value. A path without an arm returns 1 and
// nothing is offered.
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

// A word between single quotes for a shell of the POSIX family, zsh and fish alike: each quote
// closed, escaped and reopened. (fish reads '\'' the same way: ' closes, \' is a quote, ' opens.)
std::string Quoted(const std::string& text) {
  // For example, "it's" becomes 'it'\''s'. The outer quotes are added after the replacement, so
  // they are not escaped themselves.
  return "'" + zelkora::system::ReplaceAll(text, "'", "'\\''") + "'";
}

// The values the option takes, for a shell to offer; empty when they are free text.
std::vector<std::string> ValuesOf(const Option& option) {
  // The table comes first, so an option named there keeps its own values even when it takes a
  // value only after "=". A bare switch reaches the end and yields nothing.
  if (auto it = kOptionValues.find(option.name); it != kOptionValues.end()) return it->second;
  if (option.valued && !option.next_word) return kSwitchValues;
  return {};
}

// Text inside an _arguments description or message, where "[", "]" and ":" are special.
std::string ZshText(const std::string& text) {
  // The backslash is escaped as well, so that one in a help text is not read as the escape of the
  // character after it. "a [b]: c" becomes "a \[b\]\: c".
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The root's function has the name of the completion file, as zsh expects of an autoloaded
// completion. The others are derived from the path: "setup node" gives
// "_zelkora_collector_start_setup_node". Hyphens in command names are kept, which zsh allows.
std::string ZshName(const std::string& path) {
  return path.empty() ? "_zelkora-collector-start"
                      : "_zelkora_collector_start_" + zelkora::system::ReplaceAll(path, " ", "_");
}

// The _arguments specifications of a command's options: each option excludes its other form.
std::vector<std::string> ZshSpecs(const std::vector<Option>& options) {
  // Each option yields one specification per form, in one of three shapes: no value, a value that
  // may be the next word, or an optional value after "=". The callers quote the result for the
  // shell.
  std::vector<std::string> specs;
  for (const auto& option : options) {
    // The list in front of a specification names what zsh stops offering once this option is on
    // the line, for example "(-o --output)". Naming the option itself keeps it from being offered
    // twice.
    const std::string exclusion =
        "(" + (option.shorthand ? std::string("-") + option.shorthand + " " : "") + "--" +
        option.name + ")";
    const std::string description = "[" + ZshText(option.usage) + "]";
    std::string action;
    // File names take precedence over a value list. With neither, `action` stays empty, and zsh
    // can only show the message for a free-text value.
    if (kFileOptions.contains(option.name)) {
      action = "_files";
    } else if (const auto values = ValuesOf(option); !values.empty()) {
      action = "(" + Join(values) + ")";
    }
    // The message is the option's name in words: "squid-proxy" is shown as "squid proxy".
    const std::string message = ZshText(zelkora::system::ReplaceAll(option.name, "-", " "));
    if (!option.valued) {
      if (option.shorthand) specs.push_back(exclusion + "-" + option.shorthand + description);
      specs.push_back(exclusion + "--" + option.name + description);
    } else if (option.next_word) {
      // In _arguments "+" after a short option allows the value in the same word or the next, and
      // "=" after a long one allows it after an equals sign or as the next word. A full entry
      // reads (-o --output)--output=[Format]:output:(json text).
      const std::string argument = ":" + message + ":" + action;
      if (option.shorthand)
        specs.push_back(exclusion + "-" + option.shorthand + "+" + description + argument);
      specs.push_back(exclusion + "--" + option.name + "=" + description + argument);
    } else {
      // A switch: alone, or with its value after "=" in the same word.
      if (option.shorthand) specs.push_back(exclusion + "-" + option.shorthand + description);
      // "=-" accepts the value only after the equals sign, and the doubled colon makes it
      // optional: (--name)--name=-[usage]::name:(true false). With a single colon zsh would treat
      // the value as required.
      specs.push_back(exclusion + "--" + option.name + "=-" + description + "::" + message + ":" +
                      action);
    }
  }
  return specs;
}

// `children` of `node` as _describe entries ("name:short help"), in an array `commands`.
std::string ZshCommands(const Node& node, const std::string& indent) {
  // _describe splits an entry at its first unescaped colon, so colons in the name are escaped
  // while those in the help text may stay. Both parts are then quoted as one word.
  std::string text = indent + "local -a commands=(\n";
  for (std::size_t i = 0; i < node.children.size(); ++i)
    text += indent + "  " +
            Quoted(zelkora::system::ReplaceAll(node.children[i], ":", "\\:") + ":" +
                   node.child_help[i]) +
            "\n";
  return text + indent + ")\n";
}

// The delimiter SH is needed because the script contains `)"`, which would end a plain raw string.
// `_zelkora_collector_start_keep_present` edits the `commands` array of its caller, so it can only
// be called where that array is declared. An entry is dropped by its name and colon, so a longer
// name with the same beginning is kept.
const char* const kZshHead =
    R"SH(#compdef zelkora-collector-start
# zsh completion for zelkora-collector-start. Written at build time from the program's command
# tree.

# The root's commands present on this host, one a line, as the program itself lists them (the
# appliance's `setup` only there): asked, never worked out here, so the two cannot disagree.
_zelkora_collector_start_present() {
  local program=${_zelkora_collector_start_program:-zelkora-collector-start}
  [[ $program == '~/'* ]] && program=$HOME/${program:2}
  "$program" %COMMANDS% </dev/null 2>/dev/null
}

# Drops from `commands` the appliance's commands that this host does not have.
_zelkora_collector_start_keep_present() {
  local -a present=(${(f)"$(_zelkora_collector_start_present)"})
  local word
  for word in %APPLIANCE_ONLY%; do
    (( ${present[(Ie)$word]} )) || commands=(${commands:#$word:*})
  done
}

)SH";

// The help command's topics: the command path so far, and the children of what it names.
const char* const kZshHelp = R"SH(
_zelkora_collector_start_help() {
  local curcontext=$curcontext state state_descr line ret=1
  typeset -A opt_args
  _arguments -C -S %SPECS% '*:: :->topic' && ret=0
  [[ $state == topic ]] || return ret
  local topic=${(j: :)words[1,CURRENT-1]}
  local -a commands appliance_only=(%APPLIANCE_ONLY%) present
  # A topic below a command of the appliance's exists only where the program has that command.
  if (( CURRENT > 1 && ${appliance_only[(Ie)${words[1]}]} )); then
    present=(${(f)"$(_zelkora_collector_start_present)"})
    (( ${present[(Ie)${words[1]}]} )) || return ret
  fi
  case $topic in
%TOPICS%  esac
  [[ -z $topic ]] && _zelkora_collector_start_keep_present
  _describe -t commands command commands && ret=0
  return ret
}
)SH";

// Writes the shared helpers, one function per command, the function for help topics and last a
// call of the root's function. When zsh autoloads the file, the first completion runs its body, so
// that closing call does the work of the first request and must come after all the definitions.
void WriteZsh(const std::map<std::string, Node>& tree,
              const std::vector<std::string>& appliance_only) {
  std::cout << zelkora::system::ReplaceAll(
      zelkora::system::ReplaceAll(kZshHead, "%COMMANDS%", zelkora::cli::kCommandsCommand),
      "%APPLIANCE_ONLY%", Join(appliance_only));
  for (const auto& [path, node] : tree) {
    if (path == kHelpCommand) continue;  // its topics: kZshHelp
    std::cout << ZshName(path) << "() {\n";
    // Saved before _arguments runs, because "*::" cuts `words` down to the sub-command and what
    // follows it. The functions called from here see this local through dynamic scoping and so run
    // the program the user typed.
    if (path.empty()) std::cout << "  local _zelkora_collector_start_program=${words[1]}\n";
    std::string specs;
    // Every specification goes on a continued line of its own, quoted, since brackets and
    // parentheses would otherwise be read by the shell.
    for (const auto& spec : ZshSpecs(node.options)) specs += " \\\n    " + Quoted(spec);
    // A command without sub-commands needs no states: _arguments completes its options alone, and
    // its status becomes the function's. -S stops offering options after "--".
    if (node.children.empty()) {
      std::cout << "  _arguments -S" << specs << "\n}\n\n";
      continue;
    }
    // -C makes _arguments change `curcontext`, so it is made local first. `ret` starts at 1 and
    // becomes 0 once something was offered. In the state `arguments` the first word must be found
    // in `commands` before its function is called; as the root's list has been filtered by then,
    // an appliance command absent from the host leads nowhere.
    std::cout << "  local curcontext=$curcontext state state_descr line ret=1\n"
              << "  typeset -A opt_args\n"
              << "  _arguments -C -S" << specs
              << " \\\n    ': :->command' '*:: :->arguments' && ret=0\n"
              << "  case $state in\n    command)\n"
              << ZshCommands(node, "      ")
              << (path.empty() ? "      _zelkora_collector_start_keep_present\n" : "")
              << "      _describe -t commands command commands && ret=0\n      ;;\n"
              << "    arguments)\n"
              << ZshCommands(node, "      ")
              << (path.empty() ? "      _zelkora_collector_start_keep_present\n" : "")
              << "      (( ${commands[(I)${words[1]//:/\\\\:}:*]} )) || return ret\n"
              << "      case ${words[1]} in\n";
    // One `case` arm for each sub-command hands over to its function, with `words` already
    // starting at that sub-command.
    for (const auto& child : node.children) {
      const std::string below = path.empty() ? child : path + " " + child;
      const std::string function =
          path.empty() && child == kHelpCommand ? "_zelkora_collector_start_help" : ZshName(below);
      std::cout << "        " << Quoted(child) << ") " << function << " && ret=0 ;;\n";
    }
    std::cout << "      esac\n      ;;\n  esac\n  return ret\n}\n\n";
  }
  // The arms of the `case` in kZshHelp, keyed by the path typed after "help": the root's '' lists
  // the top commands, 'setup' those below it. Leaves are left out, as no topic follows them.
  std::string topics;
  for (const auto& [path, node] : tree) {
    if (node.children.empty() || path == kHelpCommand) continue;
    topics += "    " + Quoted(path) + ")\n" + ZshCommands(node, "      ");
    // Cuts the 9 characters of "local -a " from the arm just appended, turning "local -a
    // commands=(" into "commands=(". rfind is used because the search must hit the newest arm.
    topics = topics.substr(0, topics.rfind("local -a ")) +
             topics.substr(topics.rfind("local -a ") + 9);  // `commands` is declared above
    topics += "      ;;\n";
  }
  // Needs the entry for the help command that main puts into the tree; `at` would throw without
  // it.
  std::string help_specs;
  for (const auto& spec : ZshSpecs(tree.at(kHelpCommand).options)) help_specs += " " + Quoted(spec);
  std::cout << zelkora::system::ReplaceAll(
                   zelkora::system::ReplaceAll(
                       zelkora::system::ReplaceAll(kZshHelp, "%SPECS%", help_specs), "%TOPICS%",
                       topics),
                   "%APPLIANCE_ONLY%", Join(appliance_only))
            << "\n"
            << "_zelkora-collector-start \"$@\"\n";
}

// File names are switched off for the whole command at the end, and WriteFish turns them on again
// for single options. A word such as "--config=a" is one token in fish and not in the valued list,
// so the word after it is not skipped. The path "!" equals no command path, so every condition
// fails and nothing is offered. WriteFish fills in the placeholders.
const char* const kFishHead =
    R"SH(# fish completion for zelkora-collector-start. Written at build time from the program's command
# tree.

# The root's commands present on this host, one a line, as the program itself lists them (the
# appliance's `setup` only there): asked, never worked out here, so the two cannot disagree.
function __zelkora_collector_start_present
    set -l program (commandline -opc)[1]
    string match -q -- '~/*' $program; and set program $HOME/(string sub -s 3 -- $program)
    command $program %COMMANDS% </dev/null 2>/dev/null
end

# The sub-commands of the command at path $argv[1] (its words joined by blanks, "" for the root;
# "help ..." for the help command's topics).
function __zelkora_collector_start_children
    switch "$argv[1]"
%CHILDREN%    end
end

# The options of the command at path $argv[1], long and short, whose value may be the next word.
function __zelkora_collector_start_valued
    switch "$argv[1]"
%VALUED%    end
end

# The command path of the words before the cursor; "!" when a word names no command there.
function __zelkora_collector_start_path
    set -l words (commandline -opc)
    set -e words[1]
    set -l path ''
    set -l skip 0
    set -l ended 0
    for word in $words
        if test $skip -eq 1
            set skip 0
            continue
        end
        if test $ended -eq 0; and string match -q -- '-?*' $word
            if test $word = --
                set ended 1
            else if contains -- $word (__zelkora_collector_start_valued $path)
                set skip 1
            end
            continue
        end
        set -l children (__zelkora_collector_start_children $path)
        if contains -- $word $children
            set path (string trim -- "$path $word")
        else if test (count $children) -gt 0
            echo '!'
            return
        end
    end
    echo $path
end

function __zelkora_collector_start_at
    test (__zelkora_collector_start_path) = "$argv[1]"
end

# True when the command at path $argv[1] offers $argv[2] (the appliance's only where it is).
function __zelkora_collector_start_offers
    __zelkora_collector_start_at $argv[1]; or return 1
    contains -- $argv[2] (__zelkora_collector_start_children $argv[1])
end

complete -c zelkora-collector-start -f
)SH";

// Writes the helper functions with their tables first, then one `complete` line per sub-command
// and option, each with a condition that calls those helpers.
void WriteFish(const std::map<std::string, Node>& tree,
               const std::vector<std::string>& appliance_only) {
  // The help command's topics are the tree again, below "help".
  std::map<std::string, const Node*> paths;
  // Each command is entered twice, as itself and below "help": "setup" also as "help setup", and
  // the root also as "help". The pointers refer to nodes in `tree`, which is not changed while
  // `paths` is in use.
  for (const auto& [path, node] : tree) {
    if (path == kHelpCommand) continue;
    paths[path] = &node;
    paths[path.empty() ? kHelpCommand : std::string(kHelpCommand) + " " + path] = &node;
  }
  std::string children, valued;
  for (const auto& [path, node] : paths) {
    // The blank after "help" matters: without it a command whose name merely begins with those
    // letters would count as a topic.
    const bool topic = path == kHelpCommand || path.starts_with(std::string(kHelpCommand) + " ");
    if (!node->children.empty()) {
      children += "        case " + Quoted(path) + "\n";
      if (path.empty() || path == kHelpCommand) {
        // The root's commands, those of the appliance only where the program has them.
        std::vector<std::string> always;
        // Splits the root's commands: those in `always` are printed unconditionally, the rest only
        // when the program on the host lists them.
        for (const auto& child : node->children)
          if (std::find(appliance_only.begin(), appliance_only.end(), child) ==
              appliance_only.end())
            always.push_back(child);
        children += "            set -l present (__zelkora_collector_start_present)\n";
        // printf repeats its format for each word, giving one command a line, which is how fish
        // splits the output into a list.
        children += "            printf '%s\\n' " + Join(always);
        for (const auto& word : appliance_only)
          children += "\n            contains -- " + word + " $present; and echo " + word;
        children += "\n";
      } else {
        // No check against the host is needed below the root: the path function gets here only
        // through the root's list, so a command the host lacks has already led to "!".
        children += "            printf '%s\\n' " + Join(node->children) + "\n";
      }
    }
    if (!topic) {
      const std::string words =
          Words(node->options, Forms::kLongAndShort, [](const Option& o) { return o.next_word; });
      // An arm without words would have printf print one empty line, which fish would take as an
      // element, so it is left out.
      if (!words.empty())
        valued += "        case " + Quoted(path) + "\n            printf '%s\\n' " + words + "\n";
    }
  }
  std::cout << zelkora::system::ReplaceAll(
      zelkora::system::ReplaceAll(
          zelkora::system::ReplaceAll(kFishHead, "%COMMANDS%", zelkora::cli::kCommandsCommand),
          "%CHILDREN%", children),
      "%VALUED%", valued);
  const std::string complete = "complete -c zelkora-collector-start -n ";
  for (const auto& [path, node] : paths) {
    const bool topic = path == kHelpCommand || path.starts_with(std::string(kHelpCommand) + " ");
    // The condition repeats path and name, for example __zelkora_collector_start_offers "setup
    // node" add. It is evaluated when the user completes, so an appliance command disappears on a
    // host without it.
    for (std::size_t i = 0; i < node->children.size(); ++i)
      std::cout << complete
                << Quoted("__zelkora_collector_start_offers \"" + path + "\" " + node->children[i])
                << " -a " << Quoted(node->children[i]) << " -d " << Quoted(node->child_help[i])
                << "\n";
    // The help command and its topics take only the help command's own options.
    for (const auto& option : topic ? tree.at(kHelpCommand).options : node->options) {
      // An option is tied to the exact command path. Inherited options are in each command's own
      // help and so get a line for each command.
      std::cout << complete << Quoted("__zelkora_collector_start_at \"" + path + "\"") << " -l "
                << option.name;
      if (option.shorthand) std::cout << " -s " << option.shorthand;
      // -r demands a value and -F brings file names back for it; -x demands a value and offers no
      // files. A switch gets neither, so it may stand alone.
      if (kFileOptions.contains(option.name))
        std::cout << " -r -F";
      else if (option.next_word)
        std::cout << " -x";
      // fish splits the argument of -a at blanks, so the whole list goes out as one quoted word.
      if (const auto values = ValuesOf(option); !values.empty())
        std::cout << " -a " << Quoted(Join(values));
      std::cout << " -d " << Quoted(option.usage) << "\n";
    }
  }
}

}  // namespace

// Reads and checks the tree in full before the first byte is written, then writes the script of
// the chosen shell to standard output.
int main(int argc, char** argv) {
  const std::string shell = argc > 1 ? argv[1] : "bash";
  if (shell != "bash" && shell != "zsh" && shell != "fish") Fail("no such shell: " + shell);
  std::map<std::string, Node> tree;
  Walk({}, tree);

  // What exists only on the appliance: the root's sub-commands that its help off the appliance
  // does not list.
  const Node off_appliance = Parse(Help({}, /*iso=*/false), "root off the appliance");
  std::vector<std::string> appliance_only;
  // A set difference that keeps the order of the root's help. Only the first level is compared, as
  // commands further down are reached through it.
  for (const auto& child : tree.at("").children)
    if (std::find(off_appliance.children.begin(), off_appliance.children.end(), child) ==
        off_appliance.children.end())
      appliance_only.push_back(child);
  // Finding no difference means the two trees were not told apart, and the scripts could no longer
  // hide what a host lacks.
  if (appliance_only.empty()) Fail("no command is reserved to the appliance");
  const auto& root = tree.at("").children;
  if (std::find(root.begin(), root.end(), kHelpCommand) == root.end())
    Fail("the root has no help command");
  // The help command's own help, for its options.
  tree[kHelpCommand] = Parse(Help({kHelpCommand}, /*iso=*/true), "'help'");
  // Its topics are built from the rest of the tree, so sub-commands read from its help must not
  // appear as well. Its `child_help` may stay, since the loops follow `children`.
  tree[kHelpCommand].children.clear();

  // The two option tables at the top are written by hand. Collecting which of their names occur in
  // the tree lets the loops below stop the build when an option was renamed or removed, where its
  // values or file names would otherwise silently vanish from completion.
  std::set<std::string> files_seen, values_seen;
  for (const auto& [path, node] : tree)
    for (const auto& option : node.options) {
      if (kFileOptions.contains(option.name)) files_seen.insert(option.name);
      if (kOptionValues.contains(option.name)) values_seen.insert(option.name);
    }
  for (const auto& name : kFileOptions)
    if (!files_seen.contains(name)) Fail("no command has the file option --" + name);
  for (const auto& [name, values] : kOptionValues)
    if (!values_seen.contains(name)) Fail("no command has the option --" + name);

  if (shell == "zsh") {
    WriteZsh(tree, appliance_only);
    return 0;
  }
  if (shell == "fish") {
    WriteFish(tree, appliance_only);
    return 0;
  }
  // Bash is what remains: the head, one arm per command and the tail.
  std::cout << zelkora::system::ReplaceAll(kHead, "%COMMANDS%", zelkora::cli::kCommandsCommand);
  for (const auto& [path, node] : tree) {
    if (path == kHelpCommand) continue;  // the help command's topics are handled in the script
    // Parse's patterns admit only lower-case letters, digits and hyphens in command and long
    // option names, so they stand between single quotes without Quoted. `options` is what is
    // offered; `valued` and `files` are looked up for words already typed, hence their short
    // forms.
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
  // The list is wrapped in quotes because it becomes one assignment, such as
  // appliance_only='setup'. In the zsh script the same list stands in a `for` and an array, where
  // it must stay separate words.
  std::string tail =
      zelkora::system::ReplaceAll(kTail, "%APPLIANCE_ONLY%", "'" + Join(appliance_only) + "'");
  std::cout << zelkora::system::ReplaceAll(tail, "%HELP%", kHelpCommand);
  return 0;
}
