#pragma once

#include <string>

namespace zelkora::system {

// "docker compose", "docker-compose" or "" for the compose command that answers "version".
std::string CheckDockerComposeCommand();

// True when `actual_ver` is at least kRequiredHelmVersion by the cursor rule.
inline constexpr const char* kRequiredHelmVersion = "v3.8.2";
bool CompareHelmVersion(const std::string& actual_ver);

}  // namespace zelkora::system
