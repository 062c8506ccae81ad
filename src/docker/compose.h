#pragma once

#include <string>

namespace zelkora::docker {

// "docker compose", "docker-compose" or "" for the compose command that answers "version".
std::string CheckDockerComposeCommand();

}  // namespace zelkora::docker
