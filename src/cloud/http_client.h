#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/context.h"
#include "system/error.h"
#include "version.h"

namespace zelkora::cloud {

using std::chrono_literals::operator""s;

// Limits of a request without a proxy URL: reaching the server (name lookup, TCP connect and,
// through an environment proxy, the CONNECT tunnel) and then the TLS handshake. The exchange
// as a whole has no limit. Idle connections are probed every kKeepAliveInterval.
inline constexpr std::chrono::milliseconds kConnectTimeout = 30s;
inline constexpr std::chrono::milliseconds kTlsHandshakeTimeout = 10s;
inline constexpr std::chrono::seconds kKeepAliveInterval = 30s;
// A direct exchange has no overall limit, but one on which nothing at all arrives for this long
// is given up: a peer that stalls must not hang the install for ever.
inline constexpr std::chrono::seconds kStallTimeout = 120s;
// With a proxy URL the whole exchange, body included, has one limit.
inline constexpr std::chrono::milliseconds kProxiedExchangeTimeout = 60s;

// Answers are read into memory; anything larger is refused rather than buffered.
inline constexpr std::size_t kMaxResponseBody = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxResponseHead = 64 * 1024;

inline constexpr const char* kUserAgent = "zelkora-collector-start/" ZC_PROJECT_VERSION;
inline constexpr const char* kBadProxyUrlMessage = "Failed to Parse Proxy url. Proxy won't work";

// What the tests change; production uses the defaults.
struct HttpSettings {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds tls_handshake_timeout = kTlsHandshakeTimeout;
  std::chrono::milliseconds proxied_exchange_timeout = kProxiedExchangeTimeout;
  std::chrono::seconds stall_timeout = kStallTimeout;
  std::size_t max_body = kMaxResponseBody;
  // Fixed name-to-address entries ("host:port:address[,address...]", IPv6 in brackets) for
  // the server's and a proxy's names.
  std::vector<std::string> resolve;
};

struct HttpResponse {
  long StatusCode = 0;
  std::string Status;  // code, blank and reason phrase: "401 Unauthorized"
  std::string Body;
  // Set when the head arrived but the body could not be read whole (too large, cut short,
  // timed out); Body then holds what did arrive and must not be trusted.
  std::optional<Error> BodyError;
};

// "content-type" -> "Content-Type": the first letter and each letter after a hyphen in upper
// case, the rest in lower case. A name holding anything but letters, digits and token
// punctuation is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// `url` as a debug line shows it: the value of every query parameter whose name speaks of a
// token, key, secret or password replaced by system::kMaskedSecret, and no fragment.
std::string UrlForLog(std::string_view url);

// One HTTPS request, made by libcurl. TLS 1.2 or later; certificates and host names are always
// verified against the system's roots (see trust_roots.h); every address of a name is tried.
// Without `proxyUrl` the environment's proxy variables apply (see proxy_url.h) with the connect
// and handshake limits; with it every request is tunnelled through that proxy, which gets the
// user name and password (even empty ones), and the whole exchange is limited. Credentials (these,
// or those of the environment's proxy URL) go as Basic on the first CONNECT; a proxy that refuses
// them with a 407 offering Digest, NTLM or Negotiate gets them in that scheme on a second
// attempt, within what is left of the limits. An unparsable `proxyUrl` prints
// kBadProxyUrlMessage and the request goes out directly, under the same overall limit. The limits
// hold whatever the name service does. Fails when no response head arrived; an error names the
// step that failed. The status text has its control characters replaced (system/printable_text.h).
Result<HttpResponse> doHttp(const system::Context& context, const std::string& url,
                            const std::string& method, const std::optional<std::string>& body,
                            const std::map<std::string, std::string>& headers,
                            const std::string& proxyUrl, const std::string& proxyUserName,
                            const std::string& proxyPassword, const HttpSettings& settings = {});

}  // namespace zelkora::cloud
