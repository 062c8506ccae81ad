#pragma once

#include <optional>
#include <string>

#include "cloud/dependency_response.h"
#include "settings/install_settings.h"
#include "settings/options.h"
#include "system/context.h"
#include "system/error.h"

namespace zelkora::commands {

// Where the chart and images come from and whether helm must log in there first.
struct RegistryChoice {
  enum class Login { none, with_password, with_password_file, missing_credentials };
  std::string repository;
  Login login = Login::none;
};

// The registry rule of the Kubernetes install: the cloud's registry replaces the default one
// (no login); a custom registry is logged in to when a user is given, with the password, else
// the password file, else the run stops for want of credentials.
RegistryChoice ChooseRegistry(const settings::Options& options,
                              const cloud::DependencyResponse& dependencies);

// The command line of this run, each word as a shell reads it back (its secrets as the parser
// masked them), for the line that tells how to finish an install cut short; `fallback` when the
// kernel does not show it.
std::string RerunCommand(const std::string& fallback);

// The second stage of install for Kubernetes: cluster checks, registration, chart deployment.
// Returns the exit status, or the fatal stop of a failed chart install or secret creation.
OrFatal<int> KubernetesInstallFlow(const system::Context& context,
                                   const settings::InstallSettings& settings);

}  // namespace zelkora::commands
