/*
 * Looks a path up in the given tree and returns the text as a separate string.
 */
#include "templates/template_tree.h"

namespace zelkora::templates {

Result<std::string> ReadTemplate(std::string_view path, const Tree& tree) {
  auto it = tree.find(path);
  if (it == tree.end()) return Fail("open " + std::string(path) + ": file does not exist");
  return std::string(it->second);
}

}  // namespace zelkora::templates
