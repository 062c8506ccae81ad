#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "system/environment.h"
#include "system/error.h"
#include "system/host_port.h"

namespace zelkora::cloud {

using std::chrono_literals::operator""s;

// A proxy that accepts the connection and then stays silent costs at most these.
inline constexpr std::chrono::milliseconds kProbeConnectTimeout = 10s;
inline constexpr std::chrono::milliseconds kProbeHandshakeTimeout = 10s;
// Writing the CONNECT request and reading the proxy's answer head, together.
inline constexpr std::chrono::milliseconds kProbeAnswerTimeout = 20s;
inline constexpr std::size_t kProbeMaxAnswerHead = 64 * 1024;

struct ProbeLimits {
  std::chrono::milliseconds connect = kProbeConnectTimeout;
  std::chrono::milliseconds handshake = kProbeHandshakeTimeout;
  std::chrono::milliseconds answer = kProbeAnswerTimeout;
};

// TLS settings for a connection to an HTTPS proxy: TLS 1.2 or later, the proxy's chain
// verified against the system's roots (trust_roots.h) for `serverName`, a host name (also sent
// as SNI) or an IP address (matched against the certificate's addresses).
struct TlsConfig {
  std::string serverName;
  bool tls12OrLater = true;
  bool verifyChain = true;
  bool verifyName = true;
};
TlsConfig getTlsConfig(const std::string& serverName);

using system::HostPort;
using system::SplitHostPort;

// True when `url` is a host name or an IPv4 or bracketed IPv6 address, with or without a port,
// that can stand in a CONNECT request line.
bool IsValidProbeTarget(std::string_view url);

// Asks the proxy at `proxyIp`:`proxyPort` (plain TCP for `protocol` "http", TLS otherwise) to
// open a tunnel to `url`: to the port it names, else to port 443. Succeeds when the proxy
// answers 200; otherwise the error is the line that tells why ("Proxy connection error", "Unable
// to connect to host https://<url>", "invalid response from proxy server. code: <code>"). The
// operator's roots are read from `environment`. The request is a CONNECT with a Host and a
// User-Agent header; credentials go only when both are given: Basic on the first CONNECT and,
// should the proxy refuse them with a 407 offering Digest, NTLM or Negotiate, in that scheme on a
// second attempt (whose first CONNECT fetches that scheme's challenge). A target that makes no URL
// gives the "Unable to connect to host" line once the proxy is found to be reachable. Nothing is
// sent through the tunnel.
Status ProbeProxyTunnel(const system::Environment& environment, const std::string& url,
                        const std::string& proxyIp, const std::string& proxyPort,
                        const std::string& protocol, const std::string& userName,
                        const std::string& password, const ProbeLimits& limits = {});

}  // namespace zelkora::cloud
