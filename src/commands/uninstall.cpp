#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "commands/commands.h"
#include "commands/dry_run.h"
#include "docker/docker_gateway.h"
#include "k8s/k8s_uninstall.h"
#include "settings/install_settings.h"

namespace zelkora::commands {

namespace {

// The current user's numeric id as text, or nothing when the user cannot be looked up (an id
// without a password-database entry and without USER and HOME to stand in for it).
std::optional<std::string> CurrentUserId(const system::Context& context) {
  const uid_t uid = context.user_id();
  if (context.user_home(uid)) return std::to_string(uid);
  if (!context.environment.Value("USER").empty() && !context.environment.Value("HOME").empty())
    return std::to_string(uid);
  return std::nullopt;
}

// Where the C library looks for a program when PATH is unset.
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";

// True when `program` would be found and could be started, as the process runner looks for it:
// along PATH (the C library's default when unset), or as written when it holds a slash.
bool Found(const system::Context& context, const std::string& program) {
  const auto runnable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) return runnable(program);
  const std::string path = context.environment.Get("PATH").value_or(kDefaultSearchPath);
  std::string_view rest = path;
  for (;;) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (runnable((dir.empty() ? "." : dir) + "/" + program)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Every program the Kubernetes removal runs is found before anything is removed: one missing
// halfway would leave the gateway half removed.
bool RemovalProgramsFound(const system::Context& context) {
  for (const char* program : {"kubectl", "helm"}) {
    if (Found(context, program)) continue;
    context.out() << "Unable to find " << program
                  << ": the removal needs kubectl and helm. Nothing was removed" << std::endl;
    return false;
  }
  return true;
}

}  // namespace

OrFatal<int> RunUninstall(const system::Context& context, Options& options, const Args&) {
  const auto environment = settings::ParseEnvironment(options.environment);
  auto dry_run = DryRunRequested(options);
  if (!dry_run) {
    context.out() << dry_run.error().message << std::endl;
    return 1;
  }
  auto uid = CurrentUserId(context);
  if (!uid) {
    context.out() << "Error while getting user details" << std::endl;
    return 1;
  }
  if (environment == settings::Environment::docker && *uid != "0") {
    context.out() << "Requires superuser privilege.. Please run using the `sudo` command"
                  << std::endl;
    return 1;
  }
  switch (environment) {
    case settings::Environment::docker:
      if (*dry_run) return PrintDockerRemovalPlan(context) ? 0 : 1;
      return docker::UninstallDockerGateway(context) ? 0 : 1;
    case settings::Environment::k8s: {
      if (!RemovalProgramsFound(context)) return 1;
      if (*dry_run) return PrintKubernetesRemovalPlan(context, options.namespace_) ? 0 : 1;
      k8s::K8GatewayEnv env;
      env.NameSpace = options.namespace_;
      // A fatal stop keeps the closing line away; the other failures were printed on the way,
      // the removal went on, and what is left is named last.
      auto left = k8s::UninstallK8SGateway(context, env);
      if (!left) return std::unexpected(left.error());
      if (!left->empty()) {
        context.out() << k8s::LeftBehindLine(*left) << std::endl;
        return 1;
      }
      context.out() << "Successfully Uninstalled Zelkora Gateway in K8s environment." << std::endl;
      return 0;
    }
    case settings::Environment::invalid:
      break;
  }
  context.out()
      << "Invalid environment detected. Currently supported environments are docker and k8s"
      << std::endl;
  return 1;
}

}  // namespace zelkora::commands
