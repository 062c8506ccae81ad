#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelkora::system {

// `text` as a TCP port: 1 to 65535 written in at most five decimal digits, nothing else (no
// sign, no blank); nothing when it is not one.
std::optional<int> ParsePort(std::string_view text);

// An address as an operator or the cloud writes it, split into its host and its port:
// "registry.local:5000" gives "registry.local" and "5000", "[::1]:8443" gives "::1" and "8443",
// "[::1]" gives "::1" and no port. An address without a port of 1 to 65535 after a single colon
// (or after the bracket of an IPv6 address) is all host, so "::1" stays "::1" and "a:b" stays
// "a:b".
struct HostPort {
  std::string host;
  std::string port;  // "" when the address names none
};
HostPort SplitHostPort(std::string_view address);

}  // namespace zelkora::system
