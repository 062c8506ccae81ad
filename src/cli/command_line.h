#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// A small command-line parser with the behaviour operators know from Kubernetes-era tools:
// nested commands found word by word, GNU-style long and one-letter options that may be mixed
// with positional arguments, options inherited by sub-commands, required options, a value for
// an option written without one, generated help and usage, a `help` command, a `--help`/`-h`
// option on every command and a `--version`/`-v` option on a root that carries a version.
namespace zelkora::cli {

// One text option. Switch-like options are text options with a no-option value.
struct OptionSpec {
  std::string name;    // long name, without "--"
  char shorthand = 0;  // one-letter form, 0 for none
  std::string usage;   // help line
  std::string default_value;
  std::string no_option_value;    // value of "--name" alone; empty: the option needs a value
  bool persistent = false;        // inherited by sub-commands
  bool required = false;          // must be given whenever the command runs
  std::string* target = nullptr;  // receives the default when declared, then each value given
};

struct Command {
  using Action = std::function<int(const std::vector<std::string>& args)>;

  std::string use;  // name, then optionally a description of the arguments
  std::string short_help;
  std::string long_help;  // empty: the short help stands in
  std::string version;    // root only; empty: no --version option
  Action action;          // empty: the command only groups others and prints its help
  std::vector<OptionSpec> options;
  // False: a word that is neither an option nor its value is refused before the action runs
  // ("unknown command"), so that a forgotten option name cannot pass unnoticed.
  bool takes_words = true;
  // Runs when named, but no help, usage or suggestion lists it (for the program's own tools).
  bool hidden = false;

  // Maintained by CommandLine::Add.
  Command* parent = nullptr;
  std::vector<Command*> children;  // in the order added

  std::string Name() const;  // first word of `use`
};

// An option value that the parser took from the command line: the option's long name, the
// index of the argument it stood in (in the `args` given to CommandLine::Run) and the offset in
// that argument where it starts ("--key=v" at 6, "-kv" at 2, a value of its own at 0).
struct TakenValue {
  std::string option;
  std::size_t argument = 0;
  std::size_t offset = 0;
};

// Told every value taken, once a command line's options have been parsed without error and
// before help, version or an action runs. The program masks secrets in its visible command line
// from exactly this, so the masking and the parser cannot disagree.
using ValuesTaken = std::function<void(const std::vector<TakenValue>&)>;

// Owns a tree of commands and runs one command line against it.
class CommandLine {
 public:
  // Adds `command` under `parent` (nullptr: a root, or a command kept outside the tree) and
  // declares its options, which sets every option's target to its default. The reference
  // stays valid for the lifetime of this object.
  Command& Add(Command* parent, Command command);

  // Hangs a command added earlier under `parent`.
  void Attach(Command& parent, Command& child);

  // Finds the command named by `args` under `root`, parses its options and runs its action.
  // Help and version go to `out`; errors, usage after an error and the answer to an unknown
  // help topic go to `err`. Returns 1 for a rejected command line, 0 after help or version,
  // otherwise the action's status. `values_taken`, when given, hears the values taken.
  int Run(Command& root, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
          const ValuesTaken& values_taken = {});

 private:
  std::deque<Command> commands_;
};

}  // namespace zelkora::cli
