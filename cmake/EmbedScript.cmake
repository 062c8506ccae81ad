# Run in script mode: writes OUTPUT from FILES (a ;-list of absolute paths under ROOT).
set(body "")
set(entries "")
set(index 0)
list(SORT FILES)
foreach(path IN LISTS FILES)
  file(RELATIVE_PATH rel ${ROOT} ${path})
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "static const char k_file_${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${rel}\", std::string_view(k_file_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from tpl/ at build time; do not edit.
#include \"templates/template_tree.h\"

namespace zelkora::templates {
namespace {
${body}}  // namespace

const std::map<std::string, std::string_view, std::less<>>& BuiltInTree() {
  static const std::map<std::string, std::string_view, std::less<>> tree = {
${entries}  };
  return tree;
}

}  // namespace zelkora::templates
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
