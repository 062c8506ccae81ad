#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelkora::cloud {

// One host the gateway depends on, as the cloud lists it.
struct Dependency {
  std::string Name;
  std::string Type;
  std::string Hostname;  // the host that is probed
  bool Secure = false;
  std::int64_t Port = 0;
};

// The cloud's registration requirements.
struct DependencyResponse {
  std::vector<cloud::Dependency> Dependency;  // in probing order
  std::string RegistryUrl;                    // may be empty
};

}  // namespace zelkora::cloud
