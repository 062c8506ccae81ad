#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "agent/agent_install.h"
#include "cloud/registration.h"
#include "commands/commands.h"
#include "commands/dry_run.h"
#include "commands/install_k8s.h"
#include "docker/compose.h"
#include "docker/docker_gateway.h"
#include "docker/service_state.h"
#include "settings/gateway_settings.h"
#include "settings/install_settings.h"
#include "system/files.h"
#include "system/host_facts.h"
#include "system/properties.h"
#include "system/signals.h"

namespace zelkora::commands {

namespace {

// True when the data directory holds a registration.
bool Registered(const system::Context& context) {
  return !system::GetProperty(docker::DataDirectory(context) + "/regInfo", "API_SERVER",
                              context.environment)
              .empty();
}

// The closing line of a Docker install whose containers did not start. A gateway that is
// registered and laid down needs no new registration: the next install starts it.
std::string DockerFailureLine(const system::Context& context) {
  std::string line = "Zelkora gateway installation failed!";
  if (!Registered(context)) return line;
  if (::access(docker::ComposeFile(context).c_str(), F_OK) != 0)
    return line + " It is registered, its registration kept in " + docker::DataDirectory(context) +
           "/regInfo: fix the cause above and run the install again to lay it down without a "
           "new registration";
  return line + " It is registered and laid down in " + docker::DataDirectory(context) +
         ": fix the cause above and run the install again to start it";
}

// With --wait, after the compose command started the containers: 0 once every service runs,
// else the wait's own status (it has printed why).
int WaitWhenAsked(const system::Context& context, const settings::InstallSettings& s,
                  const std::string& dockerCommand) {
  if (!s.wait) return 0;
  // A signal ends the child under way and then the wait, which says what it leaves.
  const system::StopRequests stop;
  return docker::WaitForServices(context, dockerCommand, s.timeout,
                                 [&stop] { return stop.Signal(); });
}

// A host already registered: a running gateway is left as it is (status 0: a script may install
// twice); one that is not running, because its containers failed to start or were stopped, is
// started from the data directory as it stands, without a new registration. One whose install
// was cut short after the registration, before the rest was laid down, is laid down with the
// registration kept there and this run's options, and started.
int StartRegisteredGateway(const system::Context& context, docker::DockerGatewayEnv env,
                           const settings::InstallSettings& s) {
  const std::string dockerCommand = env.Command;
  const bool plan = DryRun(s.options);
  const bool laid_down = ::access(docker::ComposeFile(context).c_str(), F_OK) == 0;
  if (laid_down && docker::GatewayRunning(context, dockerCommand)) {
    context.out() << "Gateway is already registered to cloud" << std::endl;
    return 0;
  }
  if (plan) return PlanRegisteredGatewayStart(context, dockerCommand);
  bool started = false;
  if (!laid_down) {
    context.out() << "Gateway is already registered to cloud but " << docker::DataDirectory(context)
                  << " was not laid down: laying it down with the registration kept there, "
                     "without a new registration"
                  << std::endl;
    env.Registration = docker::KeptRegistration(context);
    started = env.InstallGateway(context);
  } else {
    context.out() << "Gateway is already registered to cloud but is not running: starting it from "
                  << docker::DataDirectory(context) << " as it is, without a new registration"
                  << std::endl;
    started = docker::StartGateway(context, dockerCommand);
  }
  if (started)
    if (const int waited = WaitWhenAsked(context, s, dockerCommand); waited != 0) return waited;
  context.out() << (started ? "Zelkora gateway installed successfully" : DockerFailureLine(context))
                << std::endl;
  return started ? 0 : 1;
}

// An advisory lock on a file beside the data directory, held while a Docker install runs: of two
// installs at once, one registers and the other stops, changing nothing.
class DockerInstallLock {
 public:
  explicit DockerInstallLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ < 0) return;
    held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if (!held_) {
      char buffer[32] = {};
      if (::pread(fd_, buffer, sizeof buffer - 1, 0) > 0) holder_ = buffer;
      while (!holder_.empty() && holder_.back() == '\n') holder_.pop_back();
      return;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0) (void)!::pwrite(fd_, pid.data(), pid.size(), 0);
  }
  DockerInstallLock(const DockerInstallLock&) = delete;
  DockerInstallLock& operator=(const DockerInstallLock&) = delete;
  ~DockerInstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  // False only when another install holds the lock; a lock file that cannot be opened stops
  // nothing (laying down the data directory then fails with its reason).
  bool free() const { return fd_ < 0 || held_; }
  const std::string& holder() const { return holder_; }

 private:
  int fd_;
  bool held_ = false;
  std::string holder_;
};

// Second stage of install for Docker; every line that reports a failure ends with 1.
int DockerInstallFlow(const system::Context& context, const settings::InstallSettings& s) {
  const Options& o = s.options;
  std::optional<DockerInstallLock> lock;
  if (!DryRun(o)) {
    lock.emplace(docker::DataDirectory(context) + ".lock");
    if (!lock->free()) {
      context.out() << "Another install of the Docker gateway is running on this host (process "
                    << (lock->holder().empty() ? std::string("unknown") : lock->holder())
                    << "). Nothing was changed; wait for it to finish" << std::endl;
      return 1;
    }
  }
  if (auto ps = context.Execute("docker", {"ps"}); !ps.ok()) {
    context.out() << "Unable to access Docker " << *ps.error << std::endl;
    return 1;
  }
  const std::string dockerCommand = docker::CheckDockerComposeCommand(context);
  if (dockerCommand.empty()) {
    context.out() << "Unable to find docker compose" << std::endl;
    return 1;
  }
  settings::GatewaySettings account = settings::ReadGatewaySettings(context.environment);
  const std::string warning = settings::AccountConsistencyWarning(account);
  // The installer's record before anything changes: a dry run rehearses with it; only the
  // cloud's answer is still to come.
  docker::DockerGatewayEnv env{PendingRegistration(),
                               settings::MakeProxyDetails(s),
                               o.squidproxy,
                               o.kestroVersion,
                               "",
                               dockerCommand,
                               o.repository,
                               o.repoUser,
                               "",
                               std::move(account)};
  if (Registered(context)) return StartRegisteredGateway(context, std::move(env), s);
  // A half-changed database account would leave the collector unable to log in.
  if (!warning.empty()) context.err() << warning << std::endl;
  if (DryRun(o)) return PlanDockerInstall(context, s, env);
  // Whatever would stop the data directory from being laid down (a full or read-only file
  // system, a refused data directory) stops the install before the activation token is spent.
  if (!RehearseDataDirectory(context, env)) return 1;
  // From the registration on, a signal lets the step under way finish and stops at the next.
  const system::StopRequests stop;
  auto registration = RegisterForInstall(context, s);
  if (!registration) return 1;
  env.Registration = *registration;
  const std::string data_dir = docker::DataDirectory(context);
  // The answer is on the disk before anything else is laid down.
  if (auto kept = env.KeepRegistration(data_dir, context.effective_user_id()); !kept) {
    context.out() << "Error:  " << kept.error().message << std::endl;
    context.out() << "Zelkora gateway installation failed!" << std::endl;
    return 1;
  }
  const auto stopped = [&](const char* when, const char* left) {
    context.out() << "Install stopped by " << system::SignalName(stop.Signal()) << " " << when
                  << ". Left to do: " << left << "; the registration is kept in " << data_dir
                  << "/regInfo. Run \"" << RerunCommand("zelkora-collector-start install -e docker")
                  << "\" to finish without a new registration" << std::endl;
    return 128 + stop.Signal();
  };
  if (stop.Signal())
    return stopped("after the registration",
                   "laying down the data directory and starting the gateway");
  const bool installed = env.InstallGateway(context);
  if (!installed && stop.Signal()) return stopped("while starting the gateway", "its start");
  if (installed)
    if (const int waited = WaitWhenAsked(context, s, dockerCommand); waited != 0) return waited;
  context.out() << (installed ? "Zelkora gateway installed successfully"
                              : DockerFailureLine(context))
                << std::endl;
  return installed ? 0 : 1;
}

}  // namespace

std::optional<cloud::RegistrationResponse> RegisterForInstall(const system::Context& context,
                                                              const settings::InstallSettings& s) {
  const Options& o = s.options;
  auto registration = cloud::RegisterGateway(context, o.url, o.key, s.proxyUrl, o.userName,
                                             o.password, s.discovery, o.gatewayName);
  if (!registration.status) {
    context.out() << "Error:  " << registration.status.error().message << std::endl;
    return std::nullopt;
  }
  // On the appliance image the host agent comes with the gateway; how its install went never
  // changes the registration's outcome.
  if (o.iso)
    agent::AgentInstall(context, registration.response, s.connectionType, o.protocol, o.proxyIp,
                        o.proxyPort, o.userName, o.password);
  return registration.response;
}

OrFatal<int> RunInstall(const system::Context& context, Options& options, const Args&) {
  if (auto dry_run = DryRunRequested(options); !dry_run) {
    context.out() << dry_run.error().message << std::endl;
    return 1;
  }
  // Unknown memory is reported and leaves the default limits.
  const std::string memory =
      system::FactOrReport(system::MemorySizeMiB(context.KernelRoots()), context.out());
  const auto s = settings::GatherInstallSettings(options, memory);
  if (!s) {
    context.out() << s.error().message << std::endl;
    return 1;
  }
  for (const std::string& warning : s->warnings) context.err() << warning << std::endl;
  // The configuration file may carry secrets the command line did not.
  for (const std::string* secret :
       {&s->options.key, &s->options.password, &s->options.repoPass, &s->snmpTrapV3Credentials})
    context.NoteSecret(*secret);
  if (s->repoFilePassword) context.NoteSecret(*s->repoFilePassword);
  if (const std::string broken =
          settings::NotTextSetting(settings::ReadGatewaySettings(context.environment));
      !broken.empty()) {
    context.out() << broken << std::endl;
    return 1;
  }
  if (settings::ParseEnvironment(s->options.environment) == settings::Environment::docker)
    return DockerInstallFlow(context, *s);
  return KubernetesInstallFlow(context, *s);
}

}  // namespace zelkora::commands
