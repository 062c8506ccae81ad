// Every option the README and the guides name must exist in the command tree, so the
// documents can never send an operator to an option the program rejects.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "cli/command_tree.h"
#include "settings/configuration_keys.h"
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

std::vector<std::string> Documents() {
  std::vector<std::string> documents = {std::string(ZC_SOURCE_DIR) + "/README.md"};
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(ZC_SOURCE_DIR) + "/docs"))
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  return documents;
}

// The configuration-file keys a document names: the first cell of a table row written as
// "| `a` → `b` |", and the keys of every ```yaml example, by their nesting.
std::vector<std::string> DocumentedConfigurationKeys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream lines(text);
  std::string line;
  bool in_yaml = false;
  std::vector<std::pair<std::size_t, std::string>> parents;  // indent, key
  const std::regex row(R"(^\| (`[a-z0-9_-]+`( → `[a-z0-9_-]+`)*) \|)");
  const std::regex cell("`([a-z0-9_-]+)`");
  const std::regex yaml_key(R"(^( *)([A-Za-z0-9_-]+):)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (line.starts_with("```")) {
      in_yaml = line == "```yaml";
      parents.clear();
      continue;
    }
    if (in_yaml) {
      if (!std::regex_search(line, m, yaml_key)) continue;
      const std::size_t indent = m[1].length();
      while (!parents.empty() && parents.back().first >= indent) parents.pop_back();
      std::string path;
      for (const auto& parent : parents) path += parent.second + ".";
      path += m[2].str();
      parents.emplace_back(indent, m[2].str());
      keys.push_back(path);
    } else if (std::regex_search(line, m, row)) {
      const std::string first = m[1];
      std::string path;
      for (std::sregex_iterator it(first.begin(), first.end(), cell), end; it != end; ++it)
        path += (path.empty() ? "" : ".") + (*it)[1].str();
      keys.push_back(path);
    }
  }
  return keys;
}

TEST(DocumentedOptions, EveryConfigurationKeyNamedInTheDocumentsExists) {
  std::set<std::string> known, prefixes;
  for (const auto key : settings::ConfigurationKeys()) {
    known.emplace(key);
    for (auto dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', dot + 1))
      prefixes.emplace(key.substr(0, dot));
  }
  std::set<std::string> documented;
  for (const auto& document : Documents())
    for (const auto& key : DocumentedConfigurationKeys(test_support::ReadFile(document))) {
      documented.insert(key);
      EXPECT_TRUE(known.contains(key) || prefixes.contains(key)) << key << " in " << document;
    }
  // The README's table is the operator's reference: every key stands in it.
  for (const auto& key : known) EXPECT_TRUE(documented.contains(key)) << key << " undocumented";
}

TEST(DocumentedOptions, EveryOptionNamedInTheDocumentsExists) {
  const std::string help = AllHelp();
  const auto documents = Documents();
  // Options of the programs the tool drives, which the guides mention by name.
  const std::set<std::string> others = {"--password-stdin", "--values", "--from-file"};
  const std::regex option("`(--[a-z][a-z-]*)");
  for (const auto& document : documents) {
    const std::string text = test_support::ReadFile(document);
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
      const std::string name = (*it)[1];
      if (others.contains(name)) continue;
      EXPECT_NE(help.find(name + " "), std::string::npos) << name << " in " << document;
    }
  }
}

}  // namespace
}  // namespace zelkora::cli
