#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "system/context.h"
#include "system/error.h"

namespace zelkora::docker {

// A service of the gateway's compose file and its container, as the engine reports it.
struct ServiceState {
  std::string name;
  bool exists = false;  // false: the service has no container
  std::string state;    // the engine's: "running", "restarting", "exited", "created", ...
  std::string health;   // "" without a health check, else "starting", "healthy", "unhealthy"
  int exit_code = 0;
  int restarts = 0;
  std::string image;
  std::vector<std::string> log;  // the last lines of a service that is not running, when read

  // Running, and healthy where it has a health check.
  bool Running() const {
    return exists && state == "running" && (health.empty() || health == "healthy");
  }
  // Ended or never started: it will not come up without the operator.
  bool Stopped() const {
    return !exists || state == "exited" || state == "dead" || state == "created";
  }
};

// Every service of `services` (the compose file's, in its order) with the state of its
// container among `containers` ("docker inspect" output: a JSON array), found by the compose
// service label.
std::vector<ServiceState> JudgeServices(const std::vector<std::string>& services,
                                        const nlohmann::json& containers);

// The services of the data directory's compose file and their containers, through the compose
// command `command` and "docker inspect"; with `logs`, the last lines of each service that is
// not running. The command error when the listing cannot be had.
Result<std::vector<ServiceState>> ReadServices(const system::Context& context,
                                               const std::string& command, bool logs);

// "kestro: running", "postgres: exited (exit code 1)", "nativebridge: running, unhealthy", then
// its log lines indented, each line starting with `indent`.
std::vector<std::string> ServiceLines(const ServiceState& service, const std::string& indent);

}  // namespace zelkora::docker

namespace zelkora::docker {

// Waits until every service of the data directory's compose file runs (healthy where it has a
// health check), at most `timeout`, reading the containers every three seconds (the compose
// command has no watch of its own): first through the compose command, then through docker's
// listing of the compose project's containers. Progress goes to the output. It ends early when
// a service's container has ended or was never started, or when `stopped` names a signal that
// came (0: none). On
// anything but success it prints each service that is not running with its last log lines, and
// the line that the gateway is installed but not running. Returns the install's exit status: 0
// running, 1 not running or unreadable, 128 + the signal that stopped it.
int WaitForServices(const system::Context& context, const std::string& command,
                    std::chrono::milliseconds timeout, const std::function<int()>& stopped);

}  // namespace zelkora::docker
