#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "system/environment.h"
#include "system/error.h"

namespace zelkora::cloud {

// A proxy address as "scheme://[userinfo@]host[:port][/...]".
struct ProxyUrl {
  std::string scheme;    // lower case
  std::string userinfo;  // as written, without the "@"
  std::string host;      // IPv6 without brackets
  int port = 0;          // the scheme's usual port when none is written

  // "scheme://host:port", without credentials: what the HTTP client is given.
  std::string Address() const;
  // The user name and the password in `userinfo` ("user:password", or a user name alone), with
  // their %-escapes decoded; a "%" not followed by two hexadecimal digits stands for itself.
  std::string User() const;
  std::string Password() const;
};

// Parses `text`; nothing when it has no scheme, no host, a port that is not a decimal number
// of at most 65535, or a character that cannot stand in a URL.
std::optional<ProxyUrl> ParseProxyUrl(std::string_view text);

// The standard proxy variables for HTTPS requests: HTTPS_PROXY before https_proxy and NO_PROXY
// before no_proxy, each the first that is set and not empty.
struct ProxyEnvironment {
  std::string https_proxy;
  std::string no_proxy;
};
ProxyEnvironment ReadProxyEnvironment(const system::Environment& environment);

// The proxy the environment names for an HTTPS request to `host`:`port`, or nothing for a
// direct connection. "localhost" and loopback addresses always go direct; NO_PROXY holds "*"
// or a comma-separated list of host names ("example.com" also covers its subdomains,
// ".example.com" only them), IP addresses and CIDR ranges, each optionally with ":port".
// A name's final dot is ignored on both sides. A proxy value without a scheme means http. An
// unusable value is an error.
Result<std::optional<ProxyUrl>> EnvironmentProxyFor(const ProxyEnvironment& environment,
                                                    std::string_view host, int port);

}  // namespace zelkora::cloud
