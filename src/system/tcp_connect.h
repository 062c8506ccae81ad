#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "system/host_port.h"

namespace zelkora::system {

// Opens a TCP connection to `address` ("host:port", an IPv6 host in brackets) and closes it at
// once. True when the connection opened within `timeout`. The host must be a numeric address:
// a name is never looked up, since a lookup could outlast the time limit.
bool TcpConnect(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace zelkora::system
