#pragma once

// A real Docker engine owned by one test: Debian's dockerd with its own data and exec roots, its
// own socket, its own managed containerd, and its own mount, network and process namespaces.
// Published container ports therefore bind inside the engine's network namespace, never on the
// host, and whatever the engine mounts or writes under /etc, /var and /run stays in the engine's
// overlays. When the object dies every process of the engine is gone and its files are removed;
// if the test process itself dies first, the kernel kills the engine's namespace with it.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/harness.h"

namespace zelkora::test_support {

class DockerEngine {
 public:
  // The client programs of Debian's docker.io and docker-compose packages.
  static constexpr const char* kDockerClient = "/usr/bin/docker";
  static constexpr const char* kComposeClient = "/usr/bin/docker-compose";
  // The only range the engine takes its networks from; nothing else on the machine uses it.
  static constexpr const char* kAddressPool = "198.18.0.0/16";

  // Starts the engine and waits for its API (bounded). When the engine cannot run here (not
  // root, a program missing, no answer in time) it is left stopped and skip_reason() says why.
  DockerEngine();
  ~DockerEngine();
  DockerEngine(const DockerEngine&) = delete;
  DockerEngine& operator=(const DockerEngine&) = delete;

  bool running() const { return skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  // The DOCKER_HOST value that reaches this engine.
  std::string host() const { return "unix://" + socket_; }

  // Runs the docker client against this engine with a private client configuration; the run is
  // killed after `limit`.
  RunResult Docker(const std::vector<std::string>& args,
                   std::chrono::seconds limit = std::chrono::seconds(60)) const;

  // Imports a one-program root file system (busybox-static) as an image under each of `names`.
  // Its command waits until it is stopped and ends at once on SIGTERM, so stopping a container
  // takes no stop timeout. Returns an error text, or "" on success.
  std::string ImportBusyboxImage(const std::vector<std::string>& names) const;

  // Names of the engine's containers, sorted; all of them or only the running ones.
  std::vector<std::string> ContainerNames(bool include_stopped = false) const;

  // What the engine wrote to its standard streams so far.
  std::string Log() const;

 private:
  void Start();
  void Stop();

  TempDir root_;
  std::string socket_;
  std::string cgroup_parent_;  // below each cgroup hierarchy's root; removed when stopped
  std::string skip_reason_;
  pid_t pid_ = -1;  // the namespace launcher; its child is the namespace's init
};

}  // namespace zelkora::test_support
