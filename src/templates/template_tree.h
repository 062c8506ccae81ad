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

// The tree the helpers read from: the built-in one, which is made on first use (a command that
// reads no template never builds it), unless tests hand over another.
void SetFileTpl(const Tree& tree);
const Tree& FileTpl();

// The content of `path` ("tpl/regInfo.conf") from FileTpl, or an error naming it.
Result<std::string> ReadTemplate(std::string_view path);

}  // namespace zelkora::templates
