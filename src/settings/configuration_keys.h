#pragma once

#include <span>
#include <string_view>

namespace zelkora::settings {

// Every key the install configuration file (--registration-config) knows, a nested key as its
// path joined by "." ("proxy.proxy-ip", "kestro.resources.limits.memory"). The parser reads
// exactly these; the operator's documentation is checked against them.
std::span<const std::string_view> ConfigurationKeys();

}  // namespace zelkora::settings
