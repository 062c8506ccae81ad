#pragma once

#include <string>

namespace zelkora::k8s {

// True when helm's error says the release does not exist, whatever the command.
inline bool ReleaseNotFound(const std::string& helm_error) {
  return helm_error.find("release: not found") != std::string::npos;
}

}  // namespace zelkora::k8s
