// install and uninstall for the environment "docker" end to end: the real binary in the sandbox,
// the real docker and docker-compose clients, a real Docker engine of the test's own, and a
// local HTTPS cloud that accepts the registration. Nothing is pulled: the gateway's images are
// made from busybox-static on the spot under the names the compose file asks for.
#include "support/docker_engine.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

const std::string kRepository = "registry.test";
const std::string kKestroVersion = "17.0.0";
const std::string kImages = kRepository + "/zelkora-registry/gateway-cluster-images/";

const std::string kRegistrationAnswer =
    "<registration><status>valid</status><client_id>client-7</client_id><uuId>uuid-7</uuId>"
    "<api_server>api.gateway.test</api_server><api_key>key-7</api_key><api_secret>secret-7</"
    "api_secret>"
    "<managed_server>managed.gateway.test</managed_server></registration>";

const std::string kUninstalled =
    "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n"
    "Successfully deleted data directiry\n"
    "Successfully Uninstalled Zelkora Gateway in Docker environment.\n";

// The program in the sandbox, killed if it outlives `limit` seconds.
RunResult RunBounded(Sandbox& sandbox, const std::vector<std::string>& args, int limit = 60) {
  std::vector<std::string> argv = {"/usr/bin/timeout", "-k", "5", std::to_string(limit), ZC_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return sandbox.Exec(argv);
}

TEST(DockerEngineEndToEnd, InstallStartsTheGatewayAndUninstallRemovesIt) {
  DockerEngine engine;
  if (!engine.running()) GTEST_SKIP() << engine.skip_reason();
  if (!Exists(DockerEngine::kComposeClient)) GTEST_SKIP() << "no docker-compose on this machine";
  ASSERT_EQ(engine.ImportBusyboxImage(
                {kImages + "vendor-images/docker.io/library/postgres:13.2-alpine",
                 kImages + "solvane-nativebridge:1.4.0", kImages + "kestro:" + kKestroVersion,
                 kImages + "squid-proxy:1.0.0"}),
            "");

  TestCa ca;
  HttpsServer cloud(ca, [](const HttpRequest&) { return Respond(200, "OK", kRegistrationAnswer); });

  Sandbox sandbox;
  // Debian's clients first on PATH, ahead of anything in /usr/local.
  std::filesystem::create_symlink(DockerEngine::kDockerClient, sandbox.bin() + "/docker");
  std::filesystem::create_symlink(DockerEngine::kComposeClient, sandbox.bin() + "/docker-compose");
  sandbox.env()["DOCKER_HOST"] = engine.host();
  sandbox.env()["SSL_CERT_FILE"] = ca.ca_file();
  const std::string data_dir = sandbox.home() + "/zelkora_gateway";

  const struct {
    std::string squid;
    std::vector<std::string> containers;
  } rounds[] = {
      {"disable", {"gateway-postgres", "kestro", "nativebridge"}},
      // The second round also shows that the first uninstall left nothing in the way.
      {"enable", {"gateway-postgres", "kestro", "nativebridge", "squid-proxy"}},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE("--squid-proxy " + round.squid);
    const RunResult install = RunBounded(
        sandbox, {"install", "-e", "docker", "-u", "127.0.0.1:" + std::to_string(cloud.port()),
                  "-k", "token-7", "--repository", kRepository, "--kestro-version", kKestroVersion,
                  "--squid-proxy", round.squid});
    EXPECT_EQ(install.status, 0);
    EXPECT_EQ(install.err, "");
    ASSERT_EQ(install.out, "Registration Status  valid\nZelkora gateway installed successfully\n")
        << "engine log:\n"
        << engine.Log();

    EXPECT_EQ(engine.ContainerNames(), round.containers);
    // The project's own network is a bridge from the engine's pool, although the engine has no
    // default bridge.
    const RunResult network = engine.Docker({"network", "inspect", "--format",
                                             "{{.Driver}} {{range .IPAM.Config}}{{.Subnet}}{{end}}",
                                             "zelkora_gateway_default"});
    EXPECT_EQ(network.status, 0) << network.err;
    EXPECT_TRUE(network.out.starts_with("bridge 198.18.")) << network.out;
    // Published through the engine's userland proxy, inside the engine's network namespace.
    const RunResult ports = engine.Docker({"port", "kestro"});
    EXPECT_EQ(ports.status, 0) << ports.err;
    for (const char* port : {"11162/tcp -> 0.0.0.0:162\n", "11162/udp -> 0.0.0.0:162\n",
                             "11514/tcp -> 0.0.0.0:514\n", "11514/udp -> 0.0.0.0:514\n"})
      EXPECT_NE(ports.out.find(port), std::string::npos) << ports.out;
    EXPECT_NE(ReadFile(data_dir + "/regInfo").find("\nAPI_SERVER=api.gateway.test\n"),
              std::string::npos);

    // A stopped container: the next install starts the gateway again from the data directory,
    // without a new registration; with everything running, it is left alone.
    const RunResult stop = engine.Docker({"stop", "kestro"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    const std::vector<std::string> again = {
        "install", "-e",     "docker", "-u", "127.0.0.1:" + std::to_string(cloud.port()),
        "-k",      "token-7"};
    const RunResult restart = RunBounded(sandbox, again);
    EXPECT_EQ(restart.status, 0);
    EXPECT_EQ(restart.out,
              "Gateway is already registered to cloud but is not running: starting it from " +
                  data_dir +
                  " as it is, without a new registration\nZelkora gateway installed "
                  "successfully\n")
        << restart.err;
    EXPECT_EQ(engine.ContainerNames(), round.containers);
    const RunResult running = RunBounded(sandbox, again);
    EXPECT_EQ(running.status, 0);
    EXPECT_EQ(running.out, "Gateway is already registered to cloud\n") << running.err;

    const RunResult uninstall = RunBounded(sandbox, {"uninstall", "-e", "docker"});
    EXPECT_EQ(uninstall.status, 0);
    EXPECT_EQ(uninstall.err, "");
    ASSERT_EQ(uninstall.out, kUninstalled);
    EXPECT_EQ(engine.ContainerNames(/*include_stopped=*/true), std::vector<std::string>{});
    const RunResult networks = engine.Docker({"network", "ls", "--format", "{{.Name}}"});
    EXPECT_EQ(networks.status, 0) << networks.err;
    EXPECT_EQ(networks.out.find("zelkora_gateway"), std::string::npos) << networks.out;
    ASSERT_FALSE(Exists(data_dir));
  }

  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/saregandlicdownload.do?action=automaticRegistration");
    EXPECT_NE(request.body.find("<activation_token>token-7</activation_token>"), std::string::npos);
  }
}

// install --wait waits for every service of the compose file, and status reads how each runs.
TEST(DockerEngineEndToEnd, InstallWaitsForTheServicesAndStatusTellsHowEachRuns) {
  DockerEngine engine;
  if (!engine.running()) GTEST_SKIP() << engine.skip_reason();
  if (!Exists(DockerEngine::kComposeClient)) GTEST_SKIP() << "no docker-compose on this machine";
  ASSERT_EQ(engine.ImportBusyboxImage(
                {kImages + "vendor-images/docker.io/library/postgres:13.2-alpine",
                 kImages + "solvane-nativebridge:1.4.0", kImages + "kestro:" + kKestroVersion}),
            "");
  TestCa ca;
  HttpsServer cloud(ca, [](const HttpRequest&) { return Respond(200, "OK", kRegistrationAnswer); });
  Sandbox sandbox;
  std::filesystem::create_symlink(DockerEngine::kDockerClient, sandbox.bin() + "/docker");
  std::filesystem::create_symlink(DockerEngine::kComposeClient, sandbox.bin() + "/docker-compose");
  sandbox.env()["DOCKER_HOST"] = engine.host();
  sandbox.env()["SSL_CERT_FILE"] = ca.ca_file();
  const std::string data_dir = sandbox.home() + "/zelkora_gateway";

  RunResult status = RunBounded(sandbox, {"status", "-e", "docker"});
  EXPECT_EQ(status.status, 4) << status.err;
  EXPECT_EQ(status.out, "Environment: docker, data directory " + data_dir +
                            " (not there)\nNo gateway is installed\n");

  const std::vector<std::string> install = {"install",
                                            "-e",
                                            "docker",
                                            "-u",
                                            "127.0.0.1:" + std::to_string(cloud.port()),
                                            "-k",
                                            "token-7",
                                            "--repository",
                                            kRepository,
                                            "--kestro-version",
                                            kKestroVersion,
                                            "--wait=true",
                                            "--timeout",
                                            "2m"};
  RunResult run = RunBounded(sandbox, install, 180);
  EXPECT_EQ(run.status, 0) << run.out << run.err << engine.Log();
  EXPECT_EQ(run.out.substr(run.out.rfind("Every service")),
            "Every service of the gateway runs (3 of 3)\nZelkora gateway installed successfully\n");

  status = RunBounded(sandbox, {"status", "-e", "docker"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;
  EXPECT_EQ(status.out, "Environment: docker, data directory " + data_dir +
                            "\nRegistration: registered\n"
                            "Cloud: api.gateway.test (client client-7, managed server "
                            "managed.gateway.test)\nServices:\n  postgres: running\n"
                            "  nativebridge: running\n  kestro: running\n"
                            "Versions: appliance=17.0.0 k3s=1.29.0 kestro=17.0.0 packages=17.0.0 "
                            "solvane-gw-chart=1.7.0 solvane-updater=2.2.2 webprobe=17.0.0\n"
                            "The gateway is installed and running\n");

  // A service stopped: not running (3), and the JSON names it; no secret in it.
  ASSERT_EQ(engine.Docker({"stop", "kestro"}).status, 0);
  status = RunBounded(sandbox, {"status", "-e", "docker", "-o", "json"});
  EXPECT_EQ(status.status, 3) << status.out << status.err;
  const auto document = nlohmann::json::parse(status.out, nullptr, false);
  EXPECT_EQ(document["state"], "not-running");
  EXPECT_EQ(document["registered"], true);
  EXPECT_EQ(document["compose_command"], "docker-compose");
  ASSERT_EQ(document["services"].size(), 3u) << status.out;
  EXPECT_EQ(document["services"][2]["name"], "kestro");
  EXPECT_EQ(document["services"][2]["state"], "exited");
  EXPECT_EQ(document["services"][2]["running"], false);
  for (const char* secret : {"key-7", "secret-7", "uuid-7", "token-7"})
    EXPECT_EQ(status.out.find(secret), std::string::npos) << secret;

  // The next install starts it again from the data directory and waits for it.
  run = RunBounded(sandbox,
                   {"install", "-e", "docker", "-u", "127.0.0.1", "-k", "token-7", "--wait"}, 180);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.substr(run.out.rfind("Every service")),
            "Every service of the gateway runs (3 of 3)\nZelkora gateway installed successfully\n");

  // A health check that never passes: the wait goes on to its end and names the service. What
  // the wait costs, through the shell's own account of the program and its children.
  ASSERT_EQ(engine.Docker({"stop", "kestro"}).status, 0);
  std::string compose = ReadFile(data_dir + "/gateway-compose.yml");
  compose.replace(compose.find("  kestro:\n") + 10, 0,
                  "    healthcheck:\n      test: [\"CMD\", \"false\"]\n      interval: 1s\n"
                  "      retries: 1\n");
  WriteFile(data_dir + "/gateway-compose.yml", compose);
  const auto started = std::chrono::steady_clock::now();
  run = sandbox.Exec({"/bin/sh", "-c", "\"$0\" \"$@\"; s=$?; times >&2; exit $s", ZC_BINARY,
                      "install", "-e", "docker", "-u", "127.0.0.1", "-k", "token-7", "--wait",
                      "--timeout", "30s"});
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("The gateway did not run within 30s:\n  kestro: running, unhealthy\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1),
            "Zelkora gateway is installed but not running: see `zelkora-collector-start status -e "
            "docker` and the services' logs (docker-compose -f " +
                data_dir + "/gateway-compose.yml logs)\n");
  double um = 0, us = 0, sm = 0, ss = 0;
  const std::string times = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
  if (std::sscanf(times.c_str(), "%lfm%lfs %lfm%lfs", &um, &us, &sm, &ss) == 4)
    std::printf("install -e docker --wait: wall %.1f s, CPU %.2f s with its children\n", wall_s,
                60 * um + us + 60 * sm + ss);
  EXPECT_EQ(RunBounded(sandbox, {"uninstall", "-e", "docker"}).out, kUninstalled);
}

// SIGTERM between the registration and the lay-down: the exchange under way is finished, its
// answer is on the disk before anything else, and the program stops with the line that says how
// to finish; the operator's re-run lays the gateway down and starts it with no new registration.
TEST(DockerEngineEndToEnd, ASigTermAfterTheRegistrationIsFinishedByTheReRun) {
  DockerEngine engine;
  if (!engine.running()) GTEST_SKIP() << engine.skip_reason();
  if (!Exists(DockerEngine::kComposeClient)) GTEST_SKIP() << "no docker-compose on this machine";
  ASSERT_EQ(engine.ImportBusyboxImage(
                {kImages + "vendor-images/docker.io/library/postgres:13.2-alpine",
                 kImages + "solvane-nativebridge:1.4.0", kImages + "kestro:" + kKestroVersion}),
            "");
  TestCa ca;
  Sandbox sandbox;
  const std::string pid_file = sandbox.path() + "/program.pid";
  // The program is signalled as its registration request arrives, before it is answered.
  HttpsServer cloud(ca, [&pid_file](const HttpRequest&) {
    if (Exists(pid_file)) {
      ::kill(static_cast<pid_t>(std::atoi(ReadFile(pid_file).c_str())), SIGTERM);
      std::filesystem::remove(pid_file);
    }
    return Respond(200, "OK", kRegistrationAnswer);
  });
  std::filesystem::create_symlink(DockerEngine::kDockerClient, sandbox.bin() + "/docker");
  std::filesystem::create_symlink(DockerEngine::kComposeClient, sandbox.bin() + "/docker-compose");
  sandbox.env()["DOCKER_HOST"] = engine.host();
  sandbox.env()["SSL_CERT_FILE"] = ca.ca_file();
  const std::string data_dir = sandbox.home() + "/zelkora_gateway";
  const std::vector<std::string> install = {"install",
                                            "-e",
                                            "docker",
                                            "-u",
                                            "127.0.0.1:" + std::to_string(cloud.port()),
                                            "-k",
                                            "token-7",
                                            "--repository",
                                            kRepository,
                                            "--kestro-version",
                                            kKestroVersion};

  // No kill-after (-k): timeout would send SIGKILL that long after passing SIGTERM on.
  std::vector<std::string> argv = {
      "/bin/sh", "-c",     "echo $$ > \"$0\" && exec \"$@\"", pid_file, "/usr/bin/timeout",
      "120",     ZC_BINARY};
  argv.insert(argv.end(), install.begin(), install.end());
  const RunResult stopped = sandbox.Exec(argv);
  // timeout runs the program as its child: the signal went to timeout, which passed it on.
  EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.out,
            "Registration Status  valid\nInstall stopped by SIGTERM after the registration. Left "
            "to do: laying down the data directory and starting the gateway; the registration is "
            "kept in " +
                data_dir + "/regInfo. Run \"" + ZC_BINARY +
                " install -e docker -u 127.0.0.1:" + std::to_string(cloud.port()) +
                " -k '*******' --repository " + kRepository + " --kestro-version " +
                kKestroVersion + "\" to finish without a new registration\n");
  EXPECT_NE(ReadFile(data_dir + "/regInfo").find("\nAPI_SERVER=api.gateway.test\n"),
            std::string::npos);
  EXPECT_EQ(
      std::filesystem::status(data_dir + "/regInfo").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(Exists(data_dir + "/gateway-compose.yml"));
  EXPECT_EQ(engine.ContainerNames(/*include_stopped=*/true), std::vector<std::string>{});

  const RunResult rerun = RunBounded(sandbox, install);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.out, "Gateway is already registered to cloud but " + data_dir +
                           " was not laid down: laying it down with the registration kept there, "
                           "without a new registration\nZelkora gateway installed successfully\n");
  EXPECT_EQ(engine.ContainerNames(),
            (std::vector<std::string>{"gateway-postgres", "kestro", "nativebridge"}));
  EXPECT_EQ(cloud.requests().size(), 1u) << "the re-run registered again";
  EXPECT_EQ(RunBounded(sandbox, {"uninstall", "-e", "docker"}).out, kUninstalled);
}

}  // namespace
}  // namespace zelkora::test_support
