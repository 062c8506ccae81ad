// Every option the README and the guides name must exist in the command tree, so the
// documents can never send an operator to an option the program rejects.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "cli/command_tree.h"
#include "support/harness.h"

namespace zelkora::cli {
namespace {

std::string AllHelp() {
  std::string help;
  const std::vector<std::vector<std::string>> paths = {{},
                                                       {"install"},
                                                       {"uninstall"},
                                                       {"setup", "init"},
                                                       {"setup", "node", "add"},
                                                       {"setup", "node", "token"},
                                                       {"setup", "updatehostname"}};
  for (auto args : paths) {
    args.push_back("--help");
    std::ostringstream out, err;
    Options options;
    RunCommandLine(args, true, options, Actions{}, out, err);
    help += out.str();
  }
  return help;
}

TEST(DocumentedOptions, EveryOptionNamedInTheDocumentsExists) {
  const std::string help = AllHelp();
  std::vector<std::string> documents = {std::string(ZC_SOURCE_DIR) + "/README.md"};
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(ZC_SOURCE_DIR) + "/docs"))
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  // Options of the programs the tool drives, which the guides mention by name.
  const std::set<std::string> others = {"--password-stdin", "--values", "--from-file"};
  const std::regex option("`(--[a-z][a-z-]*)");
  for (const auto& document : documents) {
    const std::string text = testing::ReadFile(document);
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (others.contains(name)) continue;
      EXPECT_NE(help.find(name + " "), std::string::npos) << name << " in " << document;
    }
  }
}

}  // namespace
}  // namespace zelkora::cli
