#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelkora::system {

// A host and a port as written in "host:port" or "[ipv6]:port".
struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port" (the host without colons) or "[host]:port" (an IPv6 host, which has
// them). Nothing when the text has neither form or the port is empty.
std::optional<HostPort> SplitHostPort(std::string_view address);

// Opens a TCP connection to `address` ("host:port", an IPv6 host in brackets) and closes it at
// once. True when the connection opened within `timeout`. The host must be a numeric address:
// a name is never looked up, since a lookup could outlast the time limit.
bool TcpConnect(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace zelkora::system
