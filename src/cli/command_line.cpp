#include "cli/command_line.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/quote.h"
#include "system/error.h"
#include "system/text.h"

namespace zelkora::cli {
namespace {

// Least width of the name column under "Available Commands"; a longer child name widens the column
// for the whole list.
constexpr std::size_t kMinNamePadding = 11;
// Largest number of single-character edits between a typed word and a command name that still
// counts as a typo: "instal" is one edit from "install".
constexpr std::size_t kSuggestionDistance = 2;

// An option as one command sees it: its own, inherited from an ancestor, or one of the
// parser's own true/false switches (--help, --version).
struct Flag {
  OptionSpec option;
  // A switch accepts only truth values, which SetValue turns into "true" or "false"; other options
  // keep whatever text they are given.
  bool is_switch = false;
  bool inherited = false;
  // Starts as the option's default, so it can be read even when the option was not on the command
  // line.
  std::string value;
  // Set by SetValue even when the given value equals the default. The check for required options
  // relies on this and not on the value.
  bool changed = false;
};

// Names are unique because FlagsOf skips a name already present. Find and FindShort return
// pointers into `flags`, so nothing may be added to the vector while such a pointer is in use.
struct FlagSet {
  std::vector<Flag> flags;

  const Flag* Find(std::string_view name) const {
    auto it = std::find_if(flags.begin(), flags.end(),
                           [&](const Flag& f) { return f.option.name == name; });
    return it == flags.end() ? nullptr : &*it;
  }
  const Flag* FindShort(char c) const {
    // Zero marks an option without a shorthand; without this check a search for it would match the
    // first such option.
    if (c == 0) return nullptr;
    auto it = std::find_if(flags.begin(), flags.end(),
                           [&](const Flag& f) { return f.option.shorthand == c; });
    return it == flags.end() ? nullptr : &*it;
  }
  // The cast only takes away the const that std::as_const added, since the set itself is not const
  // in this overload.
  Flag* Find(std::string_view name) { return const_cast<Flag*>(std::as_const(*this).Find(name)); }
  Flag* FindShort(char c) { return const_cast<Flag*>(std::as_const(*this).FindShort(c)); }
  enum class Origin { kAny, kOwn, kInherited };

  // Sorted by name, as help lists them and as missing required options are reported.
  std::vector<const Flag*> Sorted(Origin origin = Origin::kAny) const {
    std::vector<const Flag*> out;
    for (const Flag& f : flags) {
      // For kOwn the right-hand side is false, which keeps the flags that are not inherited, the
      // parser's own switches among them.
      if (origin == Origin::kAny || f.inherited == (origin == Origin::kInherited)) {
        out.push_back(&f);
      }
    }
    std::sort(out.begin(), out.end(),
              [](const Flag* a, const Flag* b) { return a->option.name < b->option.name; });
    return out;
  }
};

// Recurses up to the root, so a command "init" under "setup" under a root "app" reads "app setup
// init".
std::string CommandPath(const Command& command) {
  if (command.parent == nullptr) return command.Name();
  return CommandPath(*command.parent) + " " + command.Name();
}

// The options in force for `command`: its own, then those its ancestors pass down (the
// nearest wins). The parser adds --help and --version only when it runs or describes a
// command, not while it looks for one; that is why "-h install" at the root shows the root's
// help, as in the tools this parser imitates.
FlagSet FlagsOf(const Command& command, bool with_builtins) {
  FlagSet set;
  auto add = [&set](const OptionSpec& option, bool inherited, bool is_switch) {
    // The first option added under a name stays. That gives a command's own option precedence over
    // an ancestor's, and lets a declared "help" or "version" take the place of the built-in one.
    if (set.Find(option.name) != nullptr) return;
    set.flags.push_back(Flag{option, is_switch, inherited, option.default_value, false});
  };
  for (const OptionSpec& option : command.options) add(option, false, false);
  for (const Command* up = command.parent; up != nullptr; up = up->parent) {
    for (const OptionSpec& option : up->options) {
      if (option.persistent) add(option, true, false);
    }
  }
  if (with_builtins) {
    const std::string name = command.Name();
    // The letter h goes to --help only when no option in force uses it already; otherwise help has
    // just its long form. --version treats v the same way.
    OptionSpec help{.name = "help",
                    .shorthand = set.FindShort('h') ? '\0' : 'h',
                    .usage = "help for " + (name.empty() ? "this command" : name),
                    .default_value = "false",
                    .no_option_value = "true"};
    add(help, false, true);
    if (!command.version.empty()) {
      OptionSpec version{.name = "version",
                         .shorthand = set.FindShort('v') ? '\0' : 'v',
                         .usage = "version for " + (name.empty() ? "this command" : name),
                         .default_value = "false",
                         .no_option_value = "true"};
      add(version, false, true);
    }
  }
  return set;
}

// Knows exactly these spellings; a mixed one such as "tRUE" yields nothing, which SetValue reports
// as an error.
std::optional<bool> ParseSwitch(const std::string& text) {
  static const std::vector<std::string> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::vector<std::string> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return false;
  return std::nullopt;
}

// Takes effect at once: a repeated option overwrites the earlier value, so the last one wins, and
// targets already filled keep their values when a later word is rejected.
Status SetValue(Flag& flag, std::string value) {
  if (flag.is_switch) {
    const std::optional<bool> on = ParseSwitch(value);
    if (!on) {
      std::string shown = "--" + flag.option.name;
      if (flag.option.shorthand != 0)
        shown = std::string("-") + flag.option.shorthand + ", " + shown;
      return Fail("invalid argument " + QuoteText(value) + " for " + QuoteText(shown) +
                  " flag: strconv.ParseBool: parsing " + QuoteText(value) + ": invalid syntax");
    }
    // Execute compares with the text "true", so "1" or "T" has to be brought to that form first.
    value = *on ? "true" : "false";
  }
  flag.value = value;
  flag.changed = true;
  if (flag.option.target != nullptr) *flag.option.target = flag.value;
  return {};
}

// Where the words of a command line came from, and what was taken from them as values.
struct Tracking {
  // Parallel to the words given to ParseFlags. The two differ from the original command line
  // because Find has removed the command names.
  const std::vector<std::size_t>& positions;  // index in the original arguments, per word
  std::vector<TakenValue>& taken;

  // `offset` is where the value begins inside its word: 7 for "--name=value" (two dashes, four
  // letters, the equals sign), 0 for a value that is a word of its own.
  void Took(const Flag& flag, std::size_t word, std::size_t offset) {
    taken.push_back({flag.option.name, positions[word], offset});
  }
};

// An option with a value of its own for the bare form (--force, --enable-ha) followed by a
// separate word that reads as a truth value in any spelling ("false", "FALSE", "0", "f"): that
// word would be a positional argument, ignored, and the bare form's value taken, the opposite of
// what "-f FALSE" says. Refused instead, pointing to the one spelling the commands act on.
Status RefuseSeparateSwitchValue(const Flag& flag, const std::string& written,
                                 const std::vector<std::string>& args, std::size_t next) {
  // The parser's own switches are let through, so the word after --help stays a positional
  // argument. An option without a no-option value is let through too, since it takes the next word
  // as its value anyway.
  if (flag.is_switch || flag.option.no_option_value.empty() || next >= args.size()) return {};
  const std::string& value = args[next];
  const std::string lower = system::AsciiLower(value);
  const bool on = lower == "1" || lower == "t" || lower == "true";
  const bool off = lower == "0" || lower == "f" || lower == "false";
  // Any other word after the bare form remains an ordinary positional argument.
  if (!on && !off) return {};
  // For "--enable-ha 0" the advice reads "write --enable-ha=false".
  return Fail(QuoteText(value) + " after " + written + " is not taken as its value: write --" +
              flag.option.name + "=" + (on ? "true" : "false"));
}

// The option a word names when it is one of `set`'s option names as written on a command line:
// "--name", "--name=..." or "-x" (without the value, which may be a secret); else "".
std::string OptionNamed(const FlagSet& set, const std::string& word) {
  if (word.starts_with("--")) {
    const std::string name = word.substr(2, word.find('=') - 2);
    return set.Find(name) != nullptr ? "--" + name : "";
  }
  if (word.size() == 2 && word[0] == '-' && set.FindShort(word[1]) != nullptr) return word;
  return "";
}

// The next word as the value of `flag` (written `written`), unless that word is itself one of the
// command's options: "-k -e docker" means a forgotten value far more often than a token "-e".
Status RefuseOptionAsValue(const FlagSet& set, const Flag& flag, const std::string& written,
                           const std::string& word) {
  const std::string named = OptionNamed(set, word);
  if (named.empty()) return {};
  return Fail("flag needs an argument: " + written + " (" + QuoteText(named) +
              " is an option of its own: write --" + flag.option.name + "=" + named +
              " if it is the value)");
}

// "--name", "--name=value" or "--name value"; `next` indexes the word after `word`.
Status ParseLong(FlagSet& set, const std::string& word, const std::vector<std::string>& args,
                 std::size_t& next, Tracking& tracking) {
  const std::size_t self = next - 1;
  std::string name = word.substr(2);
  if (name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + word);
  std::optional<std::string> inline_value;
  if (const auto eq = name.find('='); eq != std::string::npos) {
    inline_value = name.substr(eq + 1);
    name.resize(eq);
  }
  Flag* flag = set.Find(name);
  if (flag == nullptr) return Fail("unknown flag: --" + name);
  std::string value;
  if (inline_value) {
    value = *inline_value;
    tracking.Took(*flag, self, 2 + name.size() + 1);
  } else if (!flag->option.no_option_value.empty()) {
    if (Status refused = RefuseSeparateSwitchValue(*flag, word, args, next); !refused)
      return refused;
    value = flag->option.no_option_value;
  } else if (next < args.size()) {
    if (Status refused = RefuseOptionAsValue(set, *flag, word, args[next]); !refused)
      return refused;
    tracking.Took(*flag, next, 0);
    value = args[next++];
  } else {
    return Fail("flag needs an argument: " + word);
  }
  return SetValue(*flag, value);
}

// "-x", "-xvalue", "-x=value", "-x value" and runs of letters such as "-Ef".
Status ParseShort(FlagSet& set, const std::string& word, const std::vector<std::string>& args,
                  std::size_t& next, Tracking& tracking) {
  const std::size_t self = next - 1;
  std::string letters = word.substr(1);
  std::size_t at = 1;  // where `letters` starts in `word`
  while (!letters.empty()) {
    const char c = letters[0];
    Flag* flag = set.FindShort(c);
    if (flag == nullptr) {
      return Fail("unknown shorthand flag: " + QuoteChar(static_cast<unsigned char>(c)) + " in -" +
                  letters);
    }
    std::string rest = letters.substr(1);
    std::string value;
    if (letters.size() > 2 && letters[1] == '=') {
      value = letters.substr(2);
      tracking.Took(*flag, self, at + 2);
      rest.clear();
    } else if (!flag->option.no_option_value.empty()) {
      if (letters.size() == 1) {
        if (Status refused = RefuseSeparateSwitchValue(*flag, word, args, next); !refused)
          return refused;
      }
      value = flag->option.no_option_value;
    } else if (letters.size() > 1) {
      value = letters.substr(1);
      tracking.Took(*flag, self, at + 1);
      rest.clear();
    } else if (next < args.size()) {
      const std::string written =
          QuoteChar(static_cast<unsigned char>(c)) + " in -" + std::string(1, c);
      if (Status refused = RefuseOptionAsValue(set, *flag, written, args[next]); !refused)
        return refused;
      tracking.Took(*flag, next, 0);
      value = args[next++];
    } else {
      return Fail("flag needs an argument: " + QuoteChar(static_cast<unsigned char>(c)) + " in -" +
                  letters);
    }
    if (Status status = SetValue(*flag, value); !status) return status;
    letters = std::move(rest);
    ++at;
  }
  return {};
}

// Fills the options of `set` from `args`; returns the positional arguments.
Result<std::vector<std::string>> ParseFlags(FlagSet& set, const std::vector<std::string>& args,
                                            Tracking& tracking) {
  std::vector<std::string> positional;
  std::size_t next = 0;
  while (next < args.size()) {
    const std::string& word = args[next++];
    // A lone "-" and an empty word count as positional arguments, not as options.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      // After "--" even words that begin with a dash are positional; the "--" itself is dropped.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(next),
                        args.end());
      break;
    }
    Status status = word[1] == '-' ? ParseLong(set, word, args, next, tracking)
                                   : ParseShort(set, word, args, next, tracking);
    if (!status) return std::unexpected(status.error());
  }
  return positional;
}

// While looking for the command, an option word whose value may follow as the next word:
// one without "=", unknown or without a no-option value.
bool MayTakeNextWord(const FlagSet& set, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  // Callers must stop at "--" before asking: here it would pass for an unknown option and swallow
  // the word after it.
  if (word.starts_with("--")) {
    const Flag* flag = set.Find(std::string_view(word).substr(2));
    return flag == nullptr || flag->option.no_option_value.empty();
  }
  if (word.size() == 2 && word[0] == '-') {
    const Flag* flag = set.FindShort(word[1]);
    return flag == nullptr || flag->option.no_option_value.empty();
  }
  // Plain words end up here, and so do runs such as "-Ef" or "-ofile", which are taken as complete
  // in themselves.
  return false;
}

// The words of `args` that can name sub-commands: not options, not option values, not
// after "--".
std::vector<std::string> CommandWords(const std::vector<std::string>& args, const FlagSet& set) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (MayTakeNextWord(set, word)) {
      // With at most one word left after the option, that word can only be its value and no
      // command word remains. In "--name x install" two are left, so "x" is skipped and "install"
      // is found.
      if (args.size() - (i + 1) <= 1) break;
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') words.push_back(word);
  }
  return words;
}

// The position in `args` of the first command word equal to `name`, or npos.
std::size_t CommandWordPosition(const std::vector<std::string>& args, const std::string& name,
                                const FlagSet& set) {
  // Must skip the same words as CommandWords, or an option's value could be removed in place of
  // the command: in "--name install install", where --name takes a value, the result is position
  // 2.
  for (std::size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& word = args[pos];
    if (word == "--") break;
    if (MayTakeNextWord(set, word)) {
      ++pos;
      continue;
    }
    if (!word.starts_with("-") && word == name) return pos;
  }
  return std::string::npos;
}

// Text made up of blanks alone becomes empty.
std::string TrimRight(std::string text) {
  const auto end = text.find_last_not_of(" \t\n\r\v\f");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string Pad(const std::string& text, std::size_t width) {
  // The size test comes first because the unsigned subtraction would wrap around for a text longer
  // than `width`.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// One line per option: the forms, the kind of value, then the usage text in one column.
std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::size_t width = 0;
  for (const Flag* flag : flags) {
    const OptionSpec& option = flag->option;
    // The six blanks of the second form are as wide as "  -x, ", so the long names line up whether
    // or not there is a shorthand.
    std::string left = option.shorthand != 0
                           ? std::string("  -") + option.shorthand + ", --" + option.name
                           : "      --" + option.name;
    // A `word` in back quotes inside the usage names the value.
    std::string usage = option.usage;
    std::string value_name = flag->is_switch ? "" : "string";
    if (const auto open = usage.find('`'); open != std::string::npos) {
      if (const auto close = usage.find('`', open + 1); close != std::string::npos) {
        value_name = usage.substr(open + 1, close - open - 1);
        // The closing quote goes first; erasing the opening one would shift it by one place.
        // "write to `file`" becomes "write to file" with the value name "file".
        usage.erase(close, 1);
        usage.erase(open, 1);
      }
    }
    if (!value_name.empty()) left += " " + value_name;
    if (!option.no_option_value.empty()) {
      if (!flag->is_switch) {
        // Shows the value that the bare form stands for, so the reader sees that the option may be
        // given without one.
        left += "[=\"" + option.no_option_value + "\"]";
      } else if (option.no_option_value != "true") {
        left += "[=" + option.no_option_value + "]";
      }
    }
    // One more than the longest left part, which keeps the padding below from going negative. The
    // lines are collected first because the width is known only after the last of them.
    width = std::max(width, left.size() + 1);
    if (flag->is_switch && option.default_value != "false") {
      usage += " (default " + option.default_value + ")";
    } else if (!flag->is_switch && !option.default_value.empty()) {
      usage += " (default " + QuoteText(option.default_value) + ")";
    }
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (auto& [left, usage] : lines) {
    // Continuation lines of a usage text line up under its first line.
    std::string indented;
    for (char c : usage) {
      indented += c;
      // Left part, padding and the two single blanks around the padding add up to width + 2
      // columns, which is where the usage text begins.
      if (c == '\n') indented += std::string(width + 2, ' ');
    }
    out += left + " " + std::string(width - left.size(), ' ') + " " + indented + "\n";
  }
  return out;
}

// `command` is set even when `error` is not empty: it is then the command the error is about. An
// empty `error` means the lookup succeeded.
struct Found {
  Command* command;
  std::vector<std::string> args;       // the words left for the command's own options
  std::vector<std::size_t> positions;  // where each of them stands in the command line
  std::string error;
};

// One run of a command line against a tree.
class Session {
 public:
  Session(Command& root, const Command* help, std::ostream& out, std::ostream& err,
          const ValuesTaken& values_taken)
      : root_(root), help_(help), out_(out), err_(err), values_taken_(values_taken) {}

  int Run(const std::vector<std::string>& args) {
    Found found = Find(args);
    if (!found.error.empty()) {
      // An unknown command gets a pointer to --help, unlike a bad option, for which Reject prints
      // the whole usage.
      err_ << "Error: " << found.error << "\n"
           << "Run '" << CommandPath(*found.command) << " --help' for usage.\n";
      return 1;
    }
    return Execute(*found.command, found.args, found.positions);
  }

 private:
  bool Runnable(const Command& command) const {
    // The help command has no action of its own; Execute serves it through HelpTopic, so it has to
    // count as runnable.
    return static_cast<bool>(command.action) || &command == help_;
  }

  bool IsAvailable(const Command& command) const {
    if (&command == help_ || command.hidden) return false;
    return Runnable(command) || HasAvailableChildren(command);
  }

  bool HasAvailableChildren(const Command& command) const {
    // Calls back into IsAvailable for each child, so a grouping command counts as available as
    // soon as something below it can run.
    return std::any_of(command.children.begin(), command.children.end(),
                       [this](const Command* child) { return IsAvailable(*child); });
  }

  // Exact match with regard to case; null when no child has the name.
  static Command* Child(const Command& command, const std::string& name) {
    for (Command* child : command.children) {
      if (child->Name() == name) return child;
    }
    return nullptr;
  }

  // Walks down from the root, one command word at a time; whatever does not name a
  // sub-command is left to the command found. Only the root rejects a stray word: a grouping
  // command below it shows its help instead.
  Found Find(std::vector<std::string> args) const {
    // Each kept word remembers its original index, so both vectors must lose the same element
    // below. From "setup init -f" the words left for "init" are "-f" with position 2.
    std::vector<std::size_t> positions(args.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    Command* command = &root_;
    while (true) {
      // Rebuilt at every level, because whether an option takes the next word depends on the
      // command reached so far.
      const FlagSet set = FlagsOf(*command, false);
      const std::vector<std::string> words = CommandWords(args, set);
      if (words.empty()) break;
      Command* next = Child(*command, words[0]);
      if (next == nullptr) break;
      if (const std::size_t pos = CommandWordPosition(args, words[0], set);
          pos != std::string::npos) {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(pos));
        positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(pos));
      }
      command = next;
    }
    std::string error;
    // A root without sub-commands skips this check, and its words become positional arguments.
    if (command->parent == nullptr && !command->children.empty()) {
      const std::vector<std::string> words = CommandWords(args, FlagsOf(*command, false));
      if (!words.empty()) {
        error = "unknown command " + QuoteText(words[0]) + " for " +
                QuoteText(CommandPath(*command)) + Suggestions(*command, words[0]);
      }
    }
    return Found{command, std::move(args), std::move(positions), std::move(error)};
  }

  std::string Suggestions(const Command& command, const std::string& typed) const {
    std::string out;
    const std::string lower = system::AsciiLower(typed);
    for (const Command* child : command.children) {
      if (!IsAvailable(*child)) continue;
      const std::string name = system::AsciiLower(child->Name());
      if (system::EditDistance(lower, name) <= kSuggestionDistance || name.starts_with(lower)) {
        out += "\t" + child->Name() + "\n";
      }
    }
    return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
  }

  int Execute(Command& command, const std::vector<std::string>& args,
              const std::vector<std::size_t>& positions) {
    FlagSet set = FlagsOf(command, true);
    std::vector<TakenValue> taken;
    Tracking tracking{positions, taken};
    auto positional = ParseFlags(set, args, tracking);
    if (!positional) return Reject(command, positional.error().message);
    if (values_taken_) values_taken_(taken);
    if (set.Find("help")->value == "true") {
      out_ << HelpText(command);
      return 0;
    }
    if (!command.version.empty() && set.Find("version")->value == "true") {
      const std::string name = command.Name();
      out_ << (name.empty() ? "" : name + " ") << "version " << command.version << "\n";
      return 0;
    }
    if (!Runnable(command)) {
      out_ << HelpText(command);
      return 0;
    }
    std::string missing;
    for (const Flag* flag : set.Sorted()) {
      if (!flag->option.required || flag->changed) continue;
      missing += (missing.empty() ? "\"" : ", \"") + flag->option.name + "\"";
    }
    if (!command.takes_words && !positional->empty())
      return Reject(command, "unknown command " + QuoteText(positional->front()) + " for " +
                                 QuoteText(CommandPath(command)));
    if (!missing.empty()) return Reject(command, "required flag(s) " + missing + " not set");
    if (&command == help_) return HelpTopic(*positional);
    return command.action(*positional);
  }

  int Reject(const Command& command, const std::string& message) {
    err_ << "Error: " << message << "\n" << UsageText(command, true) << "\n";
    return 1;
  }

  // The help command: help for the command that `words` name, or the root's usage for a
  // topic that names none (the parser's own options are not part of that usage).
  int HelpTopic(const std::vector<std::string>& words) {
    // Looks the topic up from the root as if it were a command line. Words left over after the
    // command found are ignored.
    const Found found = Find(words);
    if (!found.error.empty()) {
      err_ << "Unknown help topic " << BackquoteList(words) << "\n" << UsageText(root_, false);
      return 0;
    }
    out_ << HelpText(*found.command);
    return 0;
  }

  std::string HelpText(const Command& command) const {
    const std::string& text = command.long_help.empty() ? command.short_help : command.long_help;
    std::string out;
    if (!text.empty()) out = TrimRight(text) + "\n\n";
    if (Runnable(command) || !command.children.empty()) out += UsageText(command, true);
    return out;
  }

  std::string UsageText(const Command& command, bool with_builtins) const {
    const FlagSet set = FlagsOf(command, with_builtins);
    const bool has_children = HasAvailableChildren(command);
    std::string out = "Usage:";
    if (Runnable(command)) {
      // The root's `use` is printed as it stands; for any other command the path of its parents
      // goes in front.
      std::string line = command.parent == nullptr
                             ? command.use
                             : CommandPath(*command.parent) + " " + command.use;
      if (!set.flags.empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
      out += "\n  " + line;
    }
    if (has_children) {
      out += "\n  " + CommandPath(command) + " [command]";
      // Sorts a copy of the pointers, so the tree keeps the order in which commands were added.
      std::vector<const Command*> children(command.children.begin(), command.children.end());
      std::stable_sort(children.begin(), children.end(),
                       [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
      std::size_t padding = kMinNamePadding;
      for (const Command* child : children) padding = std::max(padding, child->Name().size());
      out += "\n\nAvailable Commands:";
      for (const Command* child : children) {
        if (!IsAvailable(*child) && child->Name() != "help") continue;
        out += "\n  " + Pad(child->Name(), padding) + " " + child->short_help;
      }
    }
    if (const auto own = set.Sorted(FlagSet::Origin::kOwn); !own.empty()) {
      out += "\n\nFlags:\n" + TrimRight(FlagUsages(own));
    }
    if (const auto inherited = set.Sorted(FlagSet::Origin::kInherited); !inherited.empty()) {
      out += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited));
    }
    if (has_children) {
      out += "\n\nUse \"" + CommandPath(command) +
             " [command] --help\" for more information about a command.";
    }
    return out + "\n";
  }

  Command& root_;
  const Command* help_;
  std::ostream& out_;
  std::ostream& err_;
  // A reference to the caller's callback, which must outlive the session; it may be empty.
  const ValuesTaken& values_taken_;
};

}  // namespace

// The first word of `use`: "help [command]" gives "help". Without a blank, find returns npos and
// substr keeps the whole text.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

Command& CommandLine::Add(Command* parent, Command command) {
  for (OptionSpec& option : command.options) {
    // Writing the default here means a target holds it even if its option is never given or
    // another command runs. The target must therefore outlive the command line's use of it.
    if (option.target != nullptr) *option.target = option.default_value;
  }
  // Parents and children refer to each other by address, so the container must not move its
  // elements when it grows.
  Command& added = commands_.emplace_back(std::move(command));
  // Links copied in with `command` are dropped; the tree is built through Attach alone.
  added.parent = nullptr;
  added.children.clear();
  if (parent != nullptr) Attach(*parent, added);
  return added;
}

// Sets both directions of the link, which lookup and option inheritance each need. The child
// should not have a parent yet, as nothing here removes it from an earlier parent's list.
void CommandLine::Attach(Command& parent, Command& child) {
  child.parent = &parent;
  parent.children.push_back(&child);
}

int CommandLine::Run(Command& root, const std::vector<std::string>& args, std::ostream& out,
                     std::ostream& err, const ValuesTaken& values_taken) {
  const Command* help = nullptr;
  for (const Command* child : root.children) {
    // Also finds the help command added by an earlier Run on the same root, so a second run does
    // not add another.
    if (child->Name() == "help" && !child->action) help = child;
  }
  if (help == nullptr && !root.children.empty()) {
    Command command;
    command.use = "help [command]";
    command.short_help = "Help about any command";
    command.long_help = "Help provides help for any command in the application.\nSimply type " +
                        root.Name() + " help [path to command] for full details.";
    help = &Add(&root, std::move(command));
  }
  return Session(root, help, out, err, values_taken).Run(args);
}

}  // namespace zelkora::cli
