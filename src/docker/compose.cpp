#include "docker/compose.h"

#include "system/process.h"

namespace zelkora::docker {

std::string CheckDockerComposeCommand() {
  if (system::ExecuteCommand("docker", {"compose", "version"}).ok()) return "docker compose";
  if (system::ExecuteCommand("docker-compose", {"version"}).ok()) return "docker-compose";
  return "";
}

}  // namespace zelkora::docker
