#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "system/environment.h"

namespace zelkora::system {

// Parses properties text (key/value lines, escapes, continuations, ${} references resolved from
// the same text, then `environment`; an escaped "\$" is a plain dollar sign). Returns nothing
// when the text counts as unreadable: an unclosed "${", a circular reference or one nested more
// than 64 deep, a malformed escape, a value that expands to more than 64 KiB, or values that
// expand to more than 1 MiB together.
std::optional<std::map<std::string, std::string>> ParseProperties(std::string_view text,
                                                                  const Environment& environment);

// `value` written with the format's own escapes, so that a line "key=" + the result reads back
// as exactly `value`: a line break cannot start a new key, a leading blank is kept, a backslash
// stays one, "${" is no reference, and control characters and everything beyond ASCII are \u
// escapes (the gateway's own readers take these files as ISO-8859-1).
std::string EscapePropertyValue(std::string_view value);

// The value of `property` in the properties file at `path`; empty when the file is missing or
// unreadable or the key is absent. Reads the file afresh on every call; references outside the
// file are read from `environment`.
std::string GetProperty(const std::string& path, const std::string& property,
                        const Environment& environment);

}  // namespace zelkora::system
