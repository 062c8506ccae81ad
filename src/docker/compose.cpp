/*
 * Finds the installed compose command by running each form, the docker plugin before the
 * standalone program.
 */
#include "docker/compose.h"

namespace zelkora::docker {

std::string CheckDockerComposeCommand(const system::Context& context) {
  if (context.Execute("docker", {"compose", "version"}).ok()) return "docker compose";
  if (context.Execute("docker-compose", {"version"}).ok()) return "docker-compose";
  return "";
}

}  // namespace zelkora::docker
