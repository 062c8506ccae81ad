#pragma once

#include <string>

#include "system/context.h"

namespace zelkora::docker {

// "docker compose", "docker-compose" or "" for the compose command that answers "version".
std::string CheckDockerComposeCommand(const system::Context& context);

}  // namespace zelkora::docker
