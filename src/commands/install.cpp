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
  if (Registered(context))
    line += " It is registered and laid down in " + docker::DataDirectory(context) +
            ": fix the cause above and run the install again to start it";
  return line;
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
// started from the data directory as it stands, without a new registration.
int StartRegisteredGateway(const system::Context& context, const std::string& dockerCommand,
                           const settings::InstallSettings& s) {
  const bool plan = DryRun(s.options);
  if (docker::GatewayRunning(context, dockerCommand)) {
    context.out() << "Gateway is already registered to cloud" << std::endl;
    return 0;
  }
  if (plan) return PlanRegisteredGatewayStart(context, dockerCommand);
  context.out() << "Gateway is already registered to cloud but is not running: starting it from "
                << docker::DataDirectory(context) << " as it is, without a new registration"
                << std::endl;
  const bool started = docker::StartGateway(context, dockerCommand);
  if (started)
    if (const int waited = WaitWhenAsked(context, s, dockerCommand); waited != 0) return waited;
  context.out() << (started ? "Zelkora gateway installed successfully" : DockerFailureLine(context))
                << std::endl;
  return started ? 0 : 1;
}

// Second stage of install for Docker; every line that reports a failure ends with 1.
int DockerInstallFlow(const system::Context& context, const settings::InstallSettings& s) {
  const Options& o = s.options;
  if (auto ps = context.Execute("docker", {"ps"}); !ps.ok()) {
    context.out() << "Unable to access Docker " << *ps.error << std::endl;
    return 1;
  }
  const std::string dockerCommand = docker::CheckDockerComposeCommand(context);
  if (dockerCommand.empty()) {
    context.out() << "Unable to find docker compose" << std::endl;
    return 1;
  }
  if (Registered(context)) return StartRegisteredGateway(context, dockerCommand, s);
  // A half-changed database account would leave the collector unable to log in.
  settings::GatewaySettings account = settings::ReadGatewaySettings(context.environment);
  if (auto warning = settings::AccountConsistencyWarning(account); !warning.empty())
    context.err() << warning << std::endl;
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
  if (DryRun(o)) return PlanDockerInstall(context, s, env);
  // Whatever would stop the data directory from being laid down (a full or read-only file
  // system, a refused data directory) stops the install before the activation token is spent.
  if (!RehearseDataDirectory(context, env)) return 1;
  auto registration = RegisterForInstall(context, s);
  if (!registration) return 1;
  env.Registration = *registration;
  const bool installed = env.InstallGateway(context);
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
