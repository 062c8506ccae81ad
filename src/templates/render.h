#pragma once

#include <map>
#include <string>
#include <string_view>

#include "system/error.h"
#include "templates/template_tree.h"

namespace zelkora::templates {

// Field name -> value. A template naming a field that is absent is an error.
using Values = std::map<std::string, std::string, std::less<>>;

// Renders the template subset the built-in files use: {{ .Field }}, {{$.Field}}, and
// {{if eq .Field "text"}} ... {{end}}. Values are inserted literally, never re-interpreted.
// `name` appears in error texts.
Result<std::string> Render(std::string_view name, std::string_view text, const Values& values);

// Renders `tplPath` of `tree` (its file name appears in error texts).
Result<std::string> RenderTemplate(const std::string& tplPath, const Values& values,
                                   const Tree& tree = BuiltInTree());

// Renders `tplPath` of `tree` into `destPath` (a new file 0755 & ~umask that replaces the old
// one whole). A failure leaves the destination untouched.
Status BakeFile(const std::string& tplPath, const Values& values, const std::string& destPath,
                const Tree& tree = BuiltInTree());

// The version list from tpl/versionInfo of `tree`; a missing key reads as "". An error when the
// list itself is missing.
Result<std::map<std::string, std::string>> GetVersionInfo(const Tree& tree = BuiltInTree());

}  // namespace zelkora::templates
