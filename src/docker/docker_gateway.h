#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "cloud/registration_response.h"
#include "settings/gateway_settings.h"
#include "settings/proxy_details.h"
#include "system/context.h"
#include "system/error.h"
#include "templates/render.h"

namespace zelkora::docker {

// The Docker installer's input.
struct DockerGatewayEnv {
  cloud::RegistrationResponse Registration;
  settings::ProxyDetails ProxyDetails;
  std::string SquidProxy;
  std::string KestroVersion;
  std::string ImageChannel;
  std::string Command;  // "docker compose" or "docker-compose"
  std::string Repository;
  std::string RepoUser;
  std::string RepoPassword;
  // The database account and its cipher, as the operator's environment set them.
  settings::GatewaySettings Account = settings::ShippedGatewaySettings();

  // Lays down the data directory from the templates and starts the containers. True when the
  // compose command started them. A failure while laying down the directory prints
  // "Error:  <reason>" and returns false before anything is started.
  bool InstallGateway(const system::Context& context) const;

  // Lays down `dataDir` (the home directory and one name below it) without following links:
  // every entry is made through a directory held open, every file is written whole or not at
  // all. The data directory itself may not be a link nor belong to another user than `user` (the
  // one running the install). Stops at the first failure.
  Status LayDownDataDirectory(const std::string& dataDir, const std::string& registryFolder,
                              uid_t user) const;

  // Writes the registration file alone into `dataDir` (made as LayDownDataDirectory makes it),
  // whole or not at all and for its owner alone: the cloud's answer outlives an install cut
  // short before the rest is laid down, and the next install lays it down without registering.
  Status KeepRegistration(const std::string& dataDir, uid_t user) const;
};

// The registration that the data directory's registration file holds, as far as the file keeps
// it (the fields the gateway reads).
cloud::RegistrationResponse KeptRegistration(const system::Context& context);

// Starts (or updates) the containers of the data directory's compose file as it stands, with
// the compose command `command`. True when the compose command succeeded; its failure is
// printed as "Error:  <command error>".
bool StartGateway(const system::Context& context, const std::string& command);

// True when every service of the data directory's compose file has a running container, as the
// compose command `command` reports it; false when it cannot tell.
bool GatewayRunning(const system::Context& context, const std::string& command);

// The gateway's data directory: the home directory and "zelkora_gateway".
std::string DataDirectory(const system::Context& context);

// Stops and removes the containers of the data directory's compose file, then the directory.
// True when both are gone; every failure is printed, and a directory that could not be removed
// completely is named in the closing line instead of the success line.
bool UninstallDockerGateway(const system::Context& context);

// Removes `dataDir` and everything below it without following symbolic links, and reports the
// outcome on the context's output.
// True when it is gone (or was never there).
bool deleteDataDirectory(const system::Context& context, const std::string& dataDir);

// The install's refusal of `dataDir`, judged by the very rules LayDownDataDirectory refuses by,
// changing nothing: the home directory opens, and nothing stands at the data directory's place or
// a directory of `user`'s own (no link) does. Whether the files fit and can be written there is
// for a rehearsal to find.
Status DataDirectoryCanBeMade(const std::string& dataDir, uid_t user);

// The compose file in the data directory, and the compose command `command` ("docker compose"
// or "docker-compose") starting its containers, the program first.
std::string ComposeFile(const system::Context& context);
std::vector<std::string> StartCommand(const system::Context& context, const std::string& command);

// Argument vectors for the compose command; the first element is the program. ComposeCommand
// gives `command` on `composeFile` with `subcommand`, or nothing for an unknown `command`.
std::vector<std::string> ComposeCommand(const std::string& command, const std::string& composeFile,
                                        std::initializer_list<std::string> subcommand);
std::vector<std::string> ComposeUpCommand(const std::string& command,
                                          const std::string& composeFile);
// The compose command listing the compose file's services: every one it defines, or with
// `running` those with a running container.
std::vector<std::string> ComposeServicesCommand(const std::string& command,
                                                const std::string& composeFile, bool running);
std::vector<std::string> ComposeDownCommand(const std::string& command,
                                            const std::string& composeFile);

// Template contexts of the registration and proxy files, which are properties files: every value
// is escaped (EscapePropertyValue) so that it reads back exactly and cannot add a line.
templates::Values RegistrationValues(const cloud::RegistrationResponse& r);
templates::Values ProxyValues(const settings::ProxyDetails& p);
// The compose record: values that land in quoted YAML scalars go through ComposeQuoted.
templates::Values ComposeValues(const std::string& dataDir, const std::string& squid,
                                const std::string& kestroVersion, const std::string& registryFolder,
                                const std::string& repository,
                                const settings::GatewaySettings& account);

}  // namespace zelkora::docker
