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

// The text of every source file under src/.
std::string Sources() {
  std::string text;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(ZC_SOURCE_DIR) + "/src"))
    if (entry.path().extension() == ".cpp") text += test_support::ReadFile(entry.path());
  return text;
}

// Every environment variable the program reads by name is explained in the manual page, and
// every gateway setting in docs/settings.md: a variable added to the code and to no document
// would be a setting no operator can find.
TEST(DocumentedOptions, EveryEnvironmentVariableTheProgramReadsIsDocumented) {
  const std::string sources = Sources();
  const std::string page =
      test_support::ReadFile(std::string(ZC_SOURCE_DIR) + "/tools/manpage.cpp");
  const auto begin = page.find(".SH ENVIRONMENT");
  const auto end = page.find(".SH EXIT STATUS");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string environment = page.substr(begin, end - begin);
  const std::regex read(R"re((?:Value|Get)\("([A-Za-z_][A-Za-z0-9_]*)"\))re");
  std::set<std::string> names;
  for (std::sregex_iterator it(sources.begin(), sources.end(), read), stop; it != stop; ++it)
    names.insert((*it)[1]);
  EXPECT_TRUE(names.contains("app_version"));
  for (const auto& name : names)
    EXPECT_NE(environment.find(name), std::string::npos) << name << " not in the manual page";

  const std::string settings =
      test_support::ReadFile(std::string(ZC_SOURCE_DIR) + "/docs/settings.md");
  const std::regex binding(R"re(Binding\{"(ZELKORA_[A-Z_]+)")re");
  std::size_t bound = 0;
  for (std::sregex_iterator it(sources.begin(), sources.end(), binding), stop; it != stop; ++it) {
    ++bound;
    EXPECT_NE(settings.find("`" + (*it)[1].str() + "`"), std::string::npos)
        << (*it)[1] << " not in docs/settings.md";
  }
  EXPECT_GT(bound, 10u);
}

}  // namespace
}  // namespace zelkora::cli
