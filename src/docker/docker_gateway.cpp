#include "docker/docker_gateway.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "docker/compose.h"
#include "settings/gateway_settings.h"
#include "system/files.h"
#include "system/home_directory.h"
#include "system/properties.h"
#include "system/text.h"
#include "templates/template_tree.h"

namespace zelkora::docker {

namespace {

// Install and uninstall both build their path from this name. After a change, uninstall would no
// longer find a directory laid down under the old one.
constexpr const char* kDataDirName = "zelkora_gateway";
constexpr const char* kComposeFileName = "gateway-compose.yml";

// The 15 configuration files, in the order they are written.
constexpr const char* kConfFiles[] = {"kestro.conf",
                                      "quartz.jdbc.properties",
                                      "quartz.ram.properties",
                                      "snmptimeoutmonitor.json",
                                      "alarmtraq.conf",
                                      "local-custom-mon-error.json",
                                      "mac-make-model.map",
                                      "remote-custom-mon-error.json",
                                      "sipsyntheticmonitor.json",
                                      "snmpextendedscriptmonitor.json",
                                      "tcpdump.properties",
                                      "tcpdump.properties.gwreset",
                                      "ucsoaperrormonitor.json",
                                      "viptelaerror.json",
                                      "log4j2.xml"};

// The image channel's registry folder; nothing for a channel it does not know. The install
// command never sets a channel, so an empty one means the default channel rather than an
// operator's mistake.
std::optional<std::string> RegistryFolder(const std::string& channel) {
  // An empty channel and "stable" share a folder. Any other unknown name gives nothing, which
  // InstallGateway reports.
  if (channel.empty() || channel == "stable") return "zelkora-registry";
  if (channel == "pre-release") return "gateway-images";
  return std::nullopt;
}

}  // namespace

std::string DataDirectory(const system::Context& context) {
  return system::HomeDirectory(context) + "/" + kDataDirName;
}

std::vector<std::string> ComposeCommand(const std::string& command, const std::string& composeFile,
                                        std::initializer_list<std::string> subcommand) {
  std::vector<std::string> argv;
  if (command == "docker-compose")
    argv = {"docker-compose", "-f", composeFile};
  else if (command == "docker compose")
    argv = {"docker", "compose", "-f", composeFile};
  else
    return {};
  argv.insert(argv.end(), subcommand);
  return argv;
}

std::vector<std::string> ComposeUpCommand(const std::string& command,
                                          const std::string& composeFile) {
  // With -d compose returns once the containers are started instead of staying attached to their
  // output.
  return ComposeCommand(command, composeFile, {"up", "-d"});
}

std::vector<std::string> ComposeDownCommand(const std::string& command,
                                            const std::string& composeFile) {
  // This also removes the volumes declared in the compose file, and containers of the project
  // whose service the file no longer names.
  return ComposeCommand(command, composeFile, {"down", "--remove-orphans", "--volumes"});
}

std::vector<std::string> ComposeServicesCommand(const std::string& command,
                                                const std::string& composeFile, bool running) {
  // The running list asks for the containers' state, while the other one only reads the compose
  // file. GatewayRunning compares the two.
  if (running)
    return ComposeCommand(command, composeFile, {"ps", "--services", "--filter", "status=running"});
  return ComposeCommand(command, composeFile, {"config", "--services"});
}

templates::Values RegistrationValues(const cloud::RegistrationResponse& r) {
  // The cloud's values land in a properties file: escaped, none can add a key of its own.
  const auto v = [](const std::string& value) { return system::EscapePropertyValue(value); };
  return {{"ActivationToken", v(r.ActivationToken)},
          {"Status", v(r.Status)},
          {"ClientId", v(r.ClientId)},
          {"AlertsUrl", v(r.AlertsUrl)},
          {"ErrorMessage", v(r.ErrorMessage)},
          {"UUID", v(r.UUID)},
          {"ApiServer", v(r.ApiServer)},
          {"ApiKey", v(r.ApiKey)},
          {"ApiSecret", v(r.ApiSecret)},
          {"ManagedServer", v(r.ManagedServer)},
          {"ProfileType", v(r.ProfileType)},
          {"ProfileToken", v(r.ProfileToken)}};
}

// The same values fill both the compose file and versionInfo. The registry folder goes in without
// quoting; InstallGateway passes one of RegistryFolder's fixed names or an empty text.
templates::Values ComposeValues(const std::string& dataDir, const std::string& squid,
                                const std::string& kestroVersion, const std::string& registryFolder,
                                const std::string& repository,
                                const settings::GatewaySettings& account) {
  return {{"DATADIR", settings::ComposeQuoted(dataDir)},
          {"POSTGRES_USER", settings::ComposeQuoted(account.db_user)},
          {"POSTGRES_PASSWORD", settings::ComposeQuoted(account.db_password)},
          {"SQUID", squid},
          {"KESTROVERSION", settings::ComposeQuoted(kestroVersion)},
          {"IMAGECHANNEL", registryFolder},
          {"REPOSITORY", settings::ComposeQuoted(repository)}};
}

// Escaped for the same reason as the registration's values: a line break in a password must not
// start a new property.
templates::Values ProxyValues(const settings::ProxyDetails& p) {
  const auto v = [](const std::string& value) { return system::EscapePropertyValue(value); };
  return {{"ConnectionType", v(p.ConnectionType)}, {"ProxyIp", v(p.ProxyIp)},
          {"ProxyPort", v(p.ProxyPort)},           {"ProxyUsername", v(p.ProxyUsername)},
          {"ProxyPassword", v(p.ProxyPassword)},   {"Protocol", v(p.Protocol)}};
}

namespace {

// The refusal of the data directory at `path`, for the reason `why`, as the install and its dry
// run both word it: "refusing the data directory <path>: <why>".
std::unexpected<Error> RefuseDataDirectory(const std::string& path, const std::string& why) {
  return Fail("refusing the data directory " + path + ": " + why);
}

std::string OwnerRefusal(uid_t owner, uid_t user) {
  return "it belongs to user id " + std::to_string(owner) +
         ", not to the user running the install (id " + std::to_string(user) + ")";
}

// The install's refusals of what stands at the data directory's place, found by lstat (a link
// is judged as a link) or by fstat of the directory opened: a link, anything but a directory, a
// directory of another user. The dry run judges through this same function.
Status JudgeDataDirectory(const std::string& path, const struct stat& st, uid_t user) {
  if (S_ISLNK(st.st_mode)) return RefuseDataDirectory(path, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return RefuseDataDirectory(path, "it is not a directory");
  if (st.st_uid != user) return RefuseDataDirectory(path, OwnerRefusal(st.st_uid, user));
  return {};
}

// What stands at `name` in `home` (not followed), judged; nothing there is no refusal.
Status JudgeDataDirectoryEntry(const system::Directory& home, const std::string& name, uid_t user) {
  struct stat st {};
  if (::fstatat(home.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return Fail(system::ErrnoText("stat", home / name, errno));
  }
  return JudgeDataDirectory(home / name, st, user);
}

// Opens the data directory `name` inside `home`, creating it when missing, and leaves it for its
// owner alone (0700). A link in its place, anything but a directory, or a directory that another
// user than `user` owns is refused: a root install would otherwise write the gateway's secrets
// wherever that link or that user points.
Result<system::Directory> OpenDataDirectory(const system::Directory& home, const std::string& name,
                                            uid_t user) {
  const std::string path = home / name;
  if (auto judged = JudgeDataDirectoryEntry(home, name, user); !judged)
    return std::unexpected(judged.error());
  // Only its owner may enter it: it holds the cloud's API secret, the proxy password and the
  // database account in plain text. The containers reach the entries through their own bind
  // mounts, which do not pass through this directory's permissions.
  auto dir = home.OpenSubdirectory(name, 0700);
  if (!dir) {
    // Swapped for a link or a file since it was judged.
    if (dir.error().message.ends_with(" is a symbolic link"))
      return RefuseDataDirectory(path, "it is a symbolic link");
    if (dir.error().message.ends_with(" is not a directory"))
      return RefuseDataDirectory(path, "it is not a directory");
    return dir;
  }
  struct stat st {};
  if (::fstat(dir->fd(), &st) != 0) return Fail(system::ErrnoText("stat", path, errno));
  if (auto judged = JudgeDataDirectory(path, st, user); !judged)
    return std::unexpected(judged.error());
  if (::fchmod(dir->fd(), 0700) != 0) return Fail(system::ErrnoText("chmod", path, errno));
  return dir;
}

// Renders one template and adds the result to the batch. Callers that give no mode get 0755.
Status AddRendered(system::ReplaceBatch& batch, const system::Directory& dir,
                   const std::string& tplPath, const templates::Values& context,
                   const std::string& name, mode_t mode = 0755) {
  auto rendered = templates::RenderTemplate(tplPath, context);
  if (!rendered) return std::unexpected(rendered.error());
  return batch.Add(dir, name, *rendered, mode);
}

// The data directory `dataDir`, made when missing, below its home directory.
Result<system::Directory> OpenDataDirectory(const std::string& dataDir, uid_t user) {
  const auto slash = dataDir.rfind('/');
  const std::string home_path = slash == 0 ? "/" : dataDir.substr(0, slash);
  auto home = system::Directory::Open(home_path, true);
  if (!home) return std::unexpected(home.error());
  return OpenDataDirectory(*home, dataDir.substr(slash + 1), user);
}

// The registration file: the cloud's API key and secret, for its owner's eyes alone.
constexpr const char* kRegistrationFile = "regInfo";
constexpr mode_t kRegistrationMode = 0600;

}  // namespace

Status DockerGatewayEnv::KeepRegistration(const std::string& dataDir, uid_t user) const {
  auto data = OpenDataDirectory(dataDir, user);
  if (!data) return std::unexpected(data.error());
  system::ReplaceBatch batch;
  if (auto added = AddRendered(batch, *data, "tpl/regInfo.conf", RegistrationValues(Registration),
                               kRegistrationFile, kRegistrationMode);
      !added)
    return added;
  if (auto committed = batch.Commit(); !committed) return committed;
  return data->Sync();
}

cloud::RegistrationResponse KeptRegistration(const system::Context& context) {
  cloud::RegistrationResponse r;
  auto text = system::ReadDataFromFile(DataDirectory(context) + "/" + kRegistrationFile);
  if (!text) return r;
  auto keys = system::ParseProperties(*text, context.environment);
  if (!keys) return r;
  const auto value = [&](const char* key) {
    auto it = keys->find(key);
    return it == keys->end() ? std::string() : it->second;
  };
  r.ActivationToken = value("ACTIVATION_KEY");
  r.ApiKey = value("API_KEY");
  r.ApiServer = value("API_SERVER");
  r.ApiSecret = value("API_SECRET");
  r.UUID = value("AUTH_TOKEN");
  r.ClientId = value("CLIENT_ID");
  r.ManagedServer = value("MANAGED_SERVER");
  return r;
}

Status DockerGatewayEnv::LayDownDataDirectory(const std::string& dataDir,
                                              const std::string& registryFolder, uid_t user) const {
  auto data = OpenDataDirectory(dataDir, user);
  if (!data) return std::unexpected(data.error());
  for (const char* dir : {"tmp", "content", "DB", "logs"})
    if (auto made = data->MakeSubdirectory(dir, 0777); !made) return made;
  auto conf = data->OpenSubdirectory("conf", 0777);
  if (!conf) return std::unexpected(conf.error());

  auto schema = templates::ReadTemplate("tpl/initdb.sql");
  if (!schema) return std::unexpected(schema.error());
  system::ReplaceBatch batch;
  if (auto added = batch.Add(*data, "initdb.sql", *schema, 0644); !added) return added;

  const auto compose =
      ComposeValues(dataDir, SquidProxy, KestroVersion, registryFolder, Repository, Account);
  const struct {
    const char* tpl;
    templates::Values context;
    const char* name;
    mode_t mode;
  } files[] = {
      {"tpl/regInfo.conf", RegistrationValues(Registration), kRegistrationFile, kRegistrationMode},
      {"tpl/config.properties", ProxyValues(ProxyDetails), "proxyInfo", 0755},
      {"tpl/gateway-compose.yml", compose, kComposeFileName, 0755},
      {"tpl/versionInfo", compose, "versionInfo", 0755},
  };
  for (const auto& file : files)
    if (auto added = AddRendered(batch, *data, file.tpl, file.context, file.name, file.mode);
        !added)
      return added;
  const auto configuration = settings::ConfigurationRecord(Account);
  for (const char* name : kConfFiles)
    if (auto added =
            AddRendered(batch, *conf, std::string("tpl/conf/") + name, configuration, name);
        !added)
      return added;
  if (auto committed = batch.Commit(); !committed) return committed;
  if (auto synced = conf->Sync(); !synced) return synced;
  return data->Sync();
}

// The files must be laid down before the start, since compose reads the file written there. The
// effective user id is passed because a newly made directory belongs to that user, and the owner
// check compares against it.
bool DockerGatewayEnv::InstallGateway(const system::Context& context) const {
  const std::string data_dir = DataDirectory(context);
  const auto folder = RegistryFolder(ImageChannel);
  // An unknown channel is named, and the install goes on with an empty registry folder.
  if (!folder)
    context.out() << "Invalid imageChannel detected. Currently supported imageChannel are stable "
                     "and pre-release"
                  << std::endl;
  // Containers started on a half-written directory would run with empty credentials and the
  // install would still report success; any failure here ends the install instead.
  if (auto laid = LayDownDataDirectory(data_dir, folder.value_or(""), context.effective_user_id());
      !laid) {
    context.out() << "Error:  " << laid.error().message << std::endl;
    return false;
  }

  return StartGateway(context, Command);
}

// Expects the compose file to be in place already. True means that compose ended without an error;
// whether the services then keep running is GatewayRunning's question.
bool StartGateway(const system::Context& context, const std::string& command) {
  auto argv = StartCommand(context, command);
  if (argv.empty()) {
    context.out() << "Unable to find docker compose" << std::endl;
    return false;
  }
  auto result = context.Execute(argv[0], {argv.begin() + 1, argv.end()});
  if (!result.ok()) {
    context.out() << "Error:  " << *result.error << std::endl;
    return false;
  }
  return true;
}

namespace {

// The non-empty lines of a compose command's answer.
std::set<std::string> Lines(const std::string& text) {
  // A set drops duplicates and keeps the names sorted, and std::includes in GatewayRunning needs
  // both sides sorted.
  std::set<std::string> lines;
  for (std::string& line : system::SplitLines(text)) {
    // Output with CRLF line ends would otherwise give names that differ from the same names
    // without the trailing character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(std::move(line));
  }
  return lines;
}

}  // namespace

// True when every service the compose file defines is among the running ones. A missing compose
// command and a failed query both count as not running, and nothing is printed.
bool GatewayRunning(const system::Context& context, const std::string& command) {
  const std::string compose_file = ComposeFile(context);
  const auto services = ComposeServicesCommand(command, compose_file, false);
  const auto running = ComposeServicesCommand(command, compose_file, true);
  // One test covers both lists, as they are built from the same command and are empty together.
  if (services.empty()) return false;
  auto all = context.Execute(services[0], {services.begin() + 1, services.end()});
  if (!all.ok()) return false;
  auto up = context.Execute(running[0], {running.begin() + 1, running.end()});
  if (!up.ok()) return false;
  const std::set<std::string> wanted = Lines(all.output);
  const std::set<std::string> started = Lines(up.output);
  // With a and b defined but only b running the answer is false; an additional running service
  // does no harm. The empty case is excluded first, because an empty set is included in every
  // other.
  return !wanted.empty() &&
         std::includes(started.begin(), started.end(), wanted.begin(), wanted.end());
}

bool deleteDataDirectory(const system::Context& context, const std::string& dataDir) {
  // Without a path there is nothing to delete, which counts as success and prints nothing.
  if (dataDir.empty()) return true;
  auto removed = system::RemoveTree(dataDir);
  context.out() << (removed ? "Successfully deleted data directiry" : removed.error().message)
                << std::endl;
  return removed.has_value();
}

// Compose must go down before the directory is deleted, because the compose file lies inside it.
// When compose is missing or fails, the directory stays, so the uninstall can be run again.
bool UninstallDockerGateway(const system::Context& context) {
  context.out() << "Uninstalling the Zelkora Gateway in Docker environment. Please wait..."
                << std::endl;
  const std::string data_dir = DataDirectory(context);
  // When no compose command answers, the check returns an empty text and the list comes out empty.
  auto argv = ComposeDownCommand(CheckDockerComposeCommand(context), ComposeFile(context));
  if (argv.empty()) {
    context.out() << "Unable to find docker compose" << std::endl;
    return false;
  }
  auto result = context.Execute(argv[0], {argv.begin() + 1, argv.end()});
  if (!result.ok()) {
    context.out() << *result.error << std::endl;
    return false;
  }
  // The containers are gone by now, but a directory that stays (the database among it) is not an
  // uninstalled gateway.
  if (!deleteDataDirectory(context, data_dir)) {
    context.out() << "Zelkora Gateway in Docker environment was not completely uninstalled. Left "
                     "behind: "
                  << data_dir << std::endl;
    return false;
  }
  context.out() << "Successfully Uninstalled Zelkora Gateway in Docker environment." << std::endl;
  return true;
}

std::vector<std::string> StartCommand(const system::Context& context, const std::string& command) {
  return ComposeUpCommand(command, ComposeFile(context));
}

std::string ComposeFile(const system::Context& context) {
  return DataDirectory(context) + "/" + kComposeFileName;
}

Status DataDirectoryCanBeMade(const std::string& dataDir, uid_t user) {
  const auto slash = dataDir.rfind('/');
  const std::string home_path = slash == 0 ? "/" : dataDir.substr(0, slash);
  auto home = system::Directory::Open(home_path, true);
  if (!home) return std::unexpected(home.error());
  return JudgeDataDirectoryEntry(*home, dataDir.substr(slash + 1), user);
}

}  // namespace zelkora::docker
