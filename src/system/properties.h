#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelkora::system {

// Parses properties text (key/value lines, escapes, continuations, ${} references resolved from
// the same text, then the environment). Returns nothing when the text counts as unreadable:
// an unclosed "${", a circular or over-deep reference, or a malformed escape.
std::optional<std::map<std::string, std::string>> ParseProperties(std::string_view text);

// The value of `property` in the properties file at `path`; empty when the file is missing or
// unreadable or the key is absent. Reads the file afresh on every call.
std::string GetProperty(const std::string& path, const std::string& property);

// True exactly when the appliance information file holds iso_details=true.
bool GetIsoStatus();

}  // namespace zelkora::system
