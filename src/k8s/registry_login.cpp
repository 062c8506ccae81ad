#include "k8s/registry_login.h"

#include "k8s/helm_environment.h"
#include "system/files.h"
#include "system/home_directory.h"

namespace zelkora::k8s {

std::vector<std::string> HelmRegistryLoginArguments(const std::string& user,
                                                    const std::string& repository,
                                                    const std::string& registry_config) {
  std::vector<std::string> arguments = {"registry",         "login",   "-u", user,
                                        "--password-stdin", repository};
  if (!registry_config.empty())
    arguments.insert(arguments.end(), {"--registry-config", registry_config});
  return arguments;
}

std::string HelmPasswordInput(const std::string& password) {
  // For example, "pw\n" is sent as "pw\n\r\n": helm drops the last "\n", then the "\r", and is
  // left with "pw\n". Sent as it is, it would arrive as "pw".
  if (!password.ends_with('\n') && !password.ends_with('\r')) return password;
  return password + "\r\n";
}

bool HelmRegistryLogin(const system::Context& context, const std::string& user,
                       const std::string& password, const std::string& repository,
                       const std::string& registry_config) {
  auto login = context.ExecuteWithInput(
      "helm", HelmRegistryLoginArguments(user, repository, registry_config),
      HelmPasswordInput(password), HelmOciEnvironment());
  // The error is dereferenced only on this branch, where the command has failed.
  if (!login.ok()) {
    context.out() << "Helm registry login failed " << *login.error << std::endl;
    return false;
  }
  context.out() << "Helm registry login successful" << std::endl;
  return true;
}

bool CheckHelmRegistryLogin(const system::Context& context, const std::string& user,
                            const std::string& password, const std::string& repository) {
  auto place = system::PrivateTempDir::Make(context.environment, "zelkora-login-check.",
                                            {system::HomeDirectory(context)});
  const std::string config = place ? *place / "registry.json" : "";
  Status ready = place ? system::WriteWholeFile(config, kSelfContainedRegistryConfig, 0600)
                       : Status(std::unexpected(place.error()));
  if (!ready) {
    context.out() << "Helm registry login failed " << ready.error().message << std::endl;
    return false;
  }
  return HelmRegistryLogin(context, user, password, repository, config);
}

}  // namespace zelkora::k8s
