/*
 * Exercises the general command-line parser on small trees made up for the purpose. The fixture
 * adds a root with two handed-down options and one sub-command, and binds the options to its own
 * strings, so a test runs a word list and then looks at the status, both output streams, the
 * strings and the recorded arguments. Declaring an option already writes its default into the
 * bound string. The remaining tests cover a root that is itself the command, and the quoting of
 * odd letters in errors.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zelkora::cli {
namespace {

using Args = std::vector<std::string>;

// A small tree with what the program's own commands do not have: options that the root hands
// down to its sub-commands, a value name in back quotes, a usage text of two lines and a
// runnable command without sub-commands.
class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest() {
    Command root_spec;
    root_spec.use = "tool";
    root_spec.short_help = "A tool";
    root_spec.options = {
        {.name = "context",
         .shorthand = 'x',
         .usage = "Cluster `name` to use",
         .default_value = "main",
         .no_option_value = "",
         .persistent = true,
         .target = &context},
        {.name = "debug",
         .shorthand = 0,
         .usage = "Line one\nline two",
         .default_value = "",
         .no_option_value = "true",
         .persistent = true,
         .target = &debug},
    };
    // The pointer is used for each later Add and Run, so the command returned here must stay at
    // its address while the tree grows.
    root = &line.Add(nullptr, root_spec);

    Command get_spec;
    get_spec.use = "get [name]";
    get_spec.short_help = "Get things";
    // Returns 7 because the parser itself ends with 0 for help and 1 for errors; a 7 can only come
    // from this action.
    get_spec.action = [this](const Args& args) {
      ran = args;
      return 7;
    };
    get_spec.options = {{.name = "output",
                         .shorthand = 'o',
                         .usage = "Output format",
                         .default_value = "",
                         .no_option_value = "",
                         .persistent = false,
                         .required = false,
                         .target = &output}};
    line.Add(root, get_spec);
  }

  // Clears both streams, so each run is judged by its own output. The option strings are left
  // alone, and a test that runs several lines resets them itself.
  int Run(const Args& args) {
    out.str("");
    err.str("");
    return line.Run(*root, args, out, err, values_taken);
  }

  ValuesTaken values_taken;

  // The word "unset" is no default of any option, so it shows whether a string was written at all.
  std::string context = "unset";
  std::string debug = "unset";
  std::string output = "unset";
  // Lets a test tell an action that never ran from one that ran without arguments.
  Args ran = {"not run"};
  CommandLine line;
  Command* root = nullptr;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(CommandLineTest, DeclaringOptionsSetsTheirDefaults) {
  EXPECT_EQ(context, "main");
  EXPECT_EQ(debug, "");
  EXPECT_EQ(output, "");
}

// In "--context get get" the first get is the option's value and the second the command. --debug
// has a value for its bare form, so it leaves the next word alone, and after "--" even -x is a
// plain argument.
TEST_F(CommandLineTest, SubCommandsTakeTheOptionsTheirParentHandsDown) {
  const struct {
    Args args;
    std::string context;
    std::string debug;
    Args positional;
  } cases[] = {
      {{"get", "-x", "dev"}, "dev", "", {}},
      // Known while looking for the command: the root's option takes its value along.
      {{"-x", "dev", "get", "pod"}, "dev", "", {"pod"}},
      {{"--context", "get", "get"}, "get", "", {}},
      {{"--debug", "get", "pod"}, "main", "true", {"pod"}},
      {{"get", "--debug=no", "--", "-x"}, "main", "no", {"-x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " ...");
    // Put back by hand, so a value set in one case cannot pass for the result of the next.
    context = "main";
    debug = "";
    EXPECT_EQ(Run(c.args), 7);
    EXPECT_EQ(context, c.context);
    EXPECT_EQ(debug, c.debug);
    EXPECT_EQ(ran, c.positional);
  }
}

// A place is the index of the word, counted from 0, and the offset of the value within it. For
// --output=json the value follows the nine characters of "--output=", giving 3:9; -ojs gives
// offset 2 and -o=j3 offset 3. The bare --debug took no value from the line and is not reported.
TEST_F(CommandLineTest, ReportsWhereEachValueWasTaken) {
  std::vector<TakenValue> taken;
  values_taken = [&taken](const std::vector<TakenValue>& values) { taken = values; };
  auto where = [&] {
    std::vector<std::string> places;
    for (const auto& t : taken)
      places.push_back(t.option + "@" + std::to_string(t.argument) + ":" +
                       std::to_string(t.offset));
    return places;
  };
  EXPECT_EQ(Run({"-x", "ctx", "get", "--output=json", "-ojs", "-o=j3", "--debug", "-o", "j4",
                 "--context", "c2", "pod"}),
            7);
  EXPECT_EQ(where(), (std::vector<std::string>{"context@1:0", "output@3:9", "output@4:2",
                                               "output@5:3", "output@8:0", "context@10:0"}));
  // Of the four values given for output, the last one stands, though all four were reported.
  EXPECT_EQ(output, "j4");

  // A word that is an option's value is never an option itself, "--" included.
  EXPECT_EQ(Run({"get", "-o", "--", "-x", "dev"}), 7);
  EXPECT_EQ(where(), (std::vector<std::string>{"output@2:0", "context@4:0"}));
  EXPECT_EQ(context, "dev");

  // A rejected command line reports nothing.
  taken.clear();
  // The valid -o json comes before the unknown option, yet its value must not be reported either.
  EXPECT_EQ(Run({"get", "-o", "json", "--bogus"}), 1);
  EXPECT_TRUE(taken.empty());
}

// The word in back quotes replaces "string" as the value's name and loses its quotes, a second
// usage line is indented to the column of the first, and a default is shown only if it is not
// empty.
TEST_F(CommandLineTest, HelpListsInheritedOptionsAsGlobalFlags) {
  EXPECT_EQ(Run({"get", "--help"}), 0);
  EXPECT_EQ(out.str(), R"(Get things

Usage:
  tool get [name] [flags]

Flags:
  -h, --help            help for get
  -o, --output string   Output format

Global Flags:
  -x, --context name            Cluster name to use (default "main")
      --debug string[="true"]   Line one
                                line two
)");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(ran, Args{"not run"});
}

// The root has no action, so an empty line prints its help with status 0. Its options are sorted
// by long name together with help.
TEST_F(CommandLineTest, RootListsItsHandedDownOptionsAsItsOwn) {
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(), R"(A tool

Usage:
  tool [command]

Available Commands:
  get         Get things
  help        Help about any command

Flags:
  -x, --context name            Cluster name to use (default "main")
      --debug string[="true"]   Line one
                                line two
  -h, --help                    help for tool

Use "tool [command] --help" for more information about a command.
)");
}

// Without sub-commands there is no help command either, so the word "help" reaches the action like
// any other. The version text is what adds the -v option to the list.
TEST(CommandLine, ARootWithoutSubCommandsTakesPositionalArguments) {
  CommandLine line;
  Command option;
  option.use = "solo";
  option.version = "0.1";
  Args seen;
  option.action = [&seen](const Args& args) {
    seen = args;
    return 0;
  };
  Command& solo = line.Add(nullptr, option);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(line.Run(solo, {"a", "b"}, out, err), 0);
  EXPECT_EQ(seen, (Args{"a", "b"}));
  EXPECT_EQ(line.Run(solo, {"help"}, out, err), 0);
  EXPECT_EQ(seen, (Args{"help"}));
  EXPECT_EQ(line.Run(solo, {"-h"}, out, err), 0);
  EXPECT_EQ(out.str(), R"(Usage:
  solo [flags]

Flags:
  -h, --help      help for solo
  -v, --version   version for solo
)");
  EXPECT_EQ(err.str(), "");
}

// Inside the quotes a letter is escaped, while the word behind it is repeated byte for byte. Only
// the first byte of the two-byte letter is taken as the option: C3 is printed as the character
// U+00C3, which is C3 83 in UTF-8.
TEST(CommandLine, OddOptionLettersAreQuotedInErrors) {
  CommandLine line;
  Command option;
  option.use = "solo";
  option.action = [](const Args&) { return 0; };
  Command& solo = line.Add(nullptr, option);
  const struct {
    std::string word;
    std::string message;
  } cases[] = {
      {"-\x01", "Error: unknown shorthand flag: '\\x01' in -\x01\n"},
      {"-'", "Error: unknown shorthand flag: '\\'' in -'\n"},
      {"-\xC3\xA9", "Error: unknown shorthand flag: '\xC3\x83' in -\xC3\xA9\n"},
      {"--=x", "Error: bad flag syntax: --=x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(line.Run(solo, {c.word}, out, err), 1);
    EXPECT_TRUE(err.str().starts_with(c.message + "Usage:\n  solo [flags]\n")) << err.str();
  }
}

}  // namespace
}  // namespace zelkora::cli
