#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "system/error.h"

namespace zelkora::templates {

using Tree = std::map<std::string, std::string_view, std::less<>>;

// Every file under tpl/ as compiled into the program, keyed "tpl/<relative path>".
const Tree& BuiltInTree();

// The content of `path` ("tpl/regInfo.conf") from `tree`, or an error naming it. The built-in
// tree is made on first use: a command that reads no template never builds it.
Result<std::string> ReadTemplate(std::string_view path, const Tree& tree = BuiltInTree());

}  // namespace zelkora::templates
