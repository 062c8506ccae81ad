#pragma once

#include <string>

namespace zelkora::settings {

// The operator's proxy settings as the installers and the agent receive them.
struct ProxyDetails {
  std::string ConnectionType;  // "proxy" when ProxyIp is set, else "direct"
  std::string ProxyIp;
  std::string ProxyPort;
  std::string ProxyUsername;
  std::string ProxyPassword;
  std::string Protocol;  // "http" unless set
};

}  // namespace zelkora::settings
