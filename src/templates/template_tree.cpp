#include "templates/template_tree.h"

namespace zelkora::templates {

namespace {
const Tree* g_tree = nullptr;
}

void SetFileTpl(const Tree& tree) { g_tree = &tree; }

const Tree& FileTpl() { return g_tree != nullptr ? *g_tree : BuiltInTree(); }

Result<std::string> ReadTemplate(std::string_view path) {
  const auto& tree = FileTpl();
  auto it = tree.find(path);
  if (it == tree.end()) return Fail("open " + std::string(path) + ": file does not exist");
  return std::string(it->second);
}

}  // namespace zelkora::templates
