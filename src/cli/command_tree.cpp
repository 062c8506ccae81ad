#include "cli/command_tree.h"

#include <map>
#include <ostream>
#include <span>

#include "cli/command_line.h"
#include "settings/defaults.h"
#include "system/log_timestamp.h"

namespace zelkora::cli {
namespace {

// Becomes two flags on OptionSpec: kLocal gives neither, kPersistent gives persistent alone, and
// kRequired gives both persistent and required. A required option for one command only cannot be
// expressed here.
enum class Kind {
  kLocal,       // this command only
  kPersistent,  // this command and its sub-commands
  kRequired,    // persistent, and must be given
};

// A compile-time form of OptionSpec, shared by all runs because it holds no address of a
// particular Options object.
struct OptionRow {
  const char* name;
  char shorthand;
  const char* default_value;
  const char* no_option_value;  // "" when the option needs a value
  Kind kind;
  const char* usage;
  // Member of Options that receives the value. Two rows may name the same member, but each
  // declaration writes its default there, so the command added last decides what an unset option
  // holds. Such rows need equal defaults.
  std::string Options::*variable;
};

// Shared by `setup init` and `setup node add`, so both show the same help text.
constexpr const char* kClusterCidrUsage = "Cluster network CIDR for K3s pods";
constexpr const char* kServiceCidrUsage = "Service network CIDR for K3s services";

using enum Kind;

// Every command inherits the root's options.
constexpr OptionRow kRootOptions[] = {
    {"debug", 0, "false", "true", kPersistent,
     "Show every program run and every cloud request on standard error (true/false)",
     &Options::debug},
};

constexpr OptionRow kInstallOptions[] = {
    {"namespace", 'n', "default", "", kLocal, "k3s namespace", &Options::namespace_},
    {"url", 'u', "", "", kRequired, "Zelkora url", &Options::url},
    {"key", 'k', "", "", kRequired, "Gateway unique authentication token", &Options::key},
    {"config", 'c', "", "", kPersistent, "Initial discovery configuration", &Options::config},
    {"proxy-protocol", 'r', "", "", kPersistent, "Proxy server communication protocol",
     &Options::protocol},
    {"proxy-ip", 'i', "", "", kPersistent, "Proxy server ipaddress", &Options::proxyIp},
    {"proxy-port", 'p', "", "", kPersistent, "Proxy server port", &Options::proxyPort},
    {"proxy-username", 'U', "", "", kPersistent, "Proxy server username", &Options::userName},
    {"proxy-password", 'P', "", "", kPersistent, "Proxy server password", &Options::password},
    {"squid-proxy", 'S', "", "", kPersistent, "Enable squid proxy service (enable/disable)",
     &Options::squidproxy},
    {"environment", 'e', "k8s", "", kLocal, "environment to install zelkora gateway (k8s/docker)",
     &Options::environment},
    {"helmchart-version", 'V', "", "", kPersistent,
     "Helm chart version to deploy in k8s environment", &Options::helmChartVersion},
    {"kestro-version", 'v', "16.0.0", "", kPersistent,
     "kestro version to deploy in docker environment", &Options::kestroVersion},
    {"repository", 'R', "", "", kPersistent, "Pull helm charts and images from custom repository",
     &Options::repository},
    {"repo-user", 'a', "", "", kPersistent, "Repository username", &Options::repoUser},
    {"repo-password", 's', "", "", kPersistent, "Repository Password", &Options::repoPass},
    {"read-repopass-from-file", 'f', "", "", kPersistent, "Read repository password from file",
     &Options::repoFile},
    {"third-party-app", 't', "", "", kPersistent, "Enable or Disable thirdpartyapp integration",
     &Options::thirdPartyApp},
    {"gateway-name", 'N', "", "", kPersistent, "Gateway name to show in management profile",
     &Options::gatewayName},
    {"skip-prechecks", 0, "false", "true", kPersistent,
     "Skip prechecks while gateway registration (true/false)", &Options::skip_prechecks},
    {"skip-check", 0, "", "", kPersistent,
     "Skip single pre-checks, comma-separated: resources, repository, dns, cloud, dependencies, "
     "or a dependency by its name",
     &Options::skip_check},
    {"storage-class", 'C', "", "", kPersistent,
     "Storage class name for dynamic provisioning of persistent volumes", &Options::storageClass},
    {"registration-config", 'F', "", "", kPersistent, "Registration configuration file",
     &Options::registrationConfig},
    {"dry-run", 0, "false", "true", kPersistent,
     "Run every check, then print what the install would do without doing it (true/false)",
     &Options::dry_run},
    {"wait", 0, "", "true", kPersistent,
     "Wait until every part of the gateway runs, at most --timeout (true/false)", &Options::wait},
    {"timeout", 0, "", "", kPersistent, "How long --wait waits, as 5m0s, 90s or 1h (default 5m0s)",
     &Options::timeout},
};

// These rows write to the same variables as their namesakes under install, and repeat the same
// defaults for that reason.
constexpr OptionRow kUninstallOptions[] = {
    {"namespace", 'n', "default", "", kLocal, "k8s namespace", &Options::namespace_},
    {"environment", 'e', "k8s", "", kLocal, "environment to uninstall zelkora gateway",
     &Options::environment},
    {"dry-run", 0, "false", "true", kLocal,
     "Print what the uninstall would remove without removing it (true/false)", &Options::dry_run},
};

constexpr OptionRow kStatusOptions[] = {
    {"namespace", 'n', "default", "", kLocal, "k8s namespace", &Options::namespace_},
    {"environment", 'e', "k8s", "", kLocal, "environment of the zelkora gateway (k8s/docker)",
     &Options::environment},
    {"output", 'o', "text", "", kLocal, "Output format (text/json)", &Options::output},
};

constexpr OptionRow kSupportBundleOptions[] = {
    {"namespace", 'n', "default", "", kLocal, "k8s namespace", &Options::namespace_},
    {"environment", 'e', "k8s", "", kLocal, "environment of the zelkora gateway (k8s/docker)",
     &Options::environment},
    {"file", 'f', "", "", kLocal,
     "Archive to write (default zelkora-support-<UTC time>.tar.gz in the working directory)",
     &Options::bundle_file},
};

// `repository` fills ha_repository rather than the variable install uses. Its default is not
// empty, so sharing one variable would give install a repository nobody asked for.
constexpr OptionRow kSetupInitOptions[] = {
    {"enable-ha", 'E', "false", "true", kPersistent, "Enable High availability(true/false)",
     &Options::enable_ha},
    {"loadbalancer-ip", 'L', "", "", kPersistent, "Ip for loadbalancer", &Options::loadbalancer_ip},
    {"repository", 'R', settings::kDefaultRegistry, "", kPersistent,
     "Pull helm charts and images from custom repository", &Options::ha_repository},
    {"repo-user", 'a', "", "", kPersistent, "Repository username", &Options::repoUser},
    {"repo-password", 's', "", "", kPersistent, "Repository Password", &Options::repoPass},
    {"read-repopass-from-file", 'f', "", "", kPersistent, "Read repository password from file",
     &Options::repoFile},
    {"cluster-cidr", 'c', "", "", kPersistent, kClusterCidrUsage, &Options::clusterCIDR},
    {"service-cidr", 'S', "", "", kPersistent, kServiceCidrUsage, &Options::serviceCIDR},
};

// `--force` alone stores "true" in reset, but its default is empty rather than "false", so code
// reading reset has to expect an empty string when the option is absent.
constexpr OptionRow kNodeAddOptions[] = {
    {"url", 'u', "", "", kRequired, "Master node url", &Options::nodeurl},
    {"token", 't', "", "", kRequired, "Master node token", &Options::token},
    {"force", 'f', "", "true", kPersistent, "Uninstall k3s", &Options::reset},
    {"cluster-cidr", 'c', "", "", kPersistent, kClusterCidrUsage, &Options::clusterCIDR},
    {"service-cidr", 'S', "", "", kPersistent, kServiceCidrUsage, &Options::serviceCIDR},
};

// Applies to the row that carries it. Rows below an absent group can stay kAlways, because they
// hang from that group and leave the tree with it.
enum class Presence { kAlways, kApplianceOnly };

struct CommandRow {
  const char* path;  // words below the root, "" for the root itself; parents come first
  Presence presence;
  const char* short_help;
  const char* long_help;             // "" when the short help says it all
  Actions::Action Actions::*action;  // nullptr: a group that prints its help
  std::span<const OptionRow> options;
  // The words it takes besides options, as its usage line names them; "" for none (any word is
  // refused before the action runs).
  const char* words = "";
};

// The root's long help repeats this sentence in its own literal, so a change of wording belongs in
// both.
constexpr const char* kRootShort =
    "Zelkora cli utility helps to provision Zelkora gateway collector";

// Rows are in the order the commands join the tree; help lists them alphabetically anyway.
constexpr CommandRow kCommands[] = {
    {"", Presence::kAlways, kRootShort,
     " Zelkora cli utility helps to provision Zelkora gateway collector\n"
     "Supported Environments:\n1. docker\n2. k8s\n",
     nullptr, kRootOptions},
    {"install", Presence::kAlways, "Provision Zelkora gateway in a kubernetes/Docker environment",
     "Onboard Zelkora gateway in kubernetes environment.\nPrerequisites:\n"
     " 1. Kubernetes needs to be installed and up and running.\n"
     " 2. Helm 3 utility also needs to be installed.",
     &Actions::install, kInstallOptions},
    // `setup` and everything below it exist only on the appliance image.
    {"setup",
     Presence::kApplianceOnly,
     "Setup Kubernetes environment and high availability",
     "",
     nullptr,
     {}},
    {"setup init", Presence::kAlways,
     "Install Kubernetes in your hostmachine and configure high availability", "",
     &Actions::setup_init, kSetupInitOptions},
    {"setup node", Presence::kAlways, "Kubernetes node options", "", nullptr, {}},
    {"setup node add", Presence::kAlways, "Add new node to existing Kubernetes node", "",
     &Actions::node_add, kNodeAddOptions},
    {"setup node token",
     Presence::kAlways,
     "Generate Kubernetes token to join nodes",
     "",
     &Actions::node_token,
     {}},
    {"setup updatehostname",
     Presence::kAlways,
     "Updates hostmachine name",
     "",
     &Actions::update_hostname,
     {},
     "HOSTNAME"},
    {"status", Presence::kAlways, "Show whether the Zelkora gateway is installed and how it runs",
     "Show whether the Zelkora gateway is installed and how it runs: the cloud it is registered\n"
     "with, the release or the data directory, each workload or service, the version list.\n"
     "Exit status: 0 running, 3 installed but not running, 4 not installed, 1 the status\n"
     "could not be read.",
     &Actions::status, kStatusOptions},
    {"support-bundle", Presence::kAlways,
     "Write an archive for support about the Zelkora gateway, every secret removed",
     "Write one tar.gz archive (mode 0600) of what support asks for about the Zelkora gateway:\n"
     "the program's version, the status document, the host's facts, the version list; for\n"
     "Kubernetes the release's history and values, the namespace's objects and events and the\n"
     "gateway pods' logs; for Docker the compose listing, the services' logs and the data\n"
     "directory's listing and files but the registration. Every secret of the install is\n"
     "removed. Prints the archive's path.",
     &Actions::support_bundle, kSupportBundleOptions},
    {"uninstall", Presence::kAlways, "Uninstall Zelkora Gateway in Docker/K8S Environment", "",
     &Actions::uninstall, kUninstallOptions},
};

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, bool iso, Options& options,
                   const Actions& actions, std::ostream& out, std::ostream& err) {
  CommandLine line;
  std::map<std::string, Command*> by_path;
  for (const CommandRow& row : kCommands) {
    const std::string path = row.path;
    const auto space = path.rfind(' ');
    const std::string parent_path = space == std::string::npos ? "" : path.substr(0, space);

    Command command;
    command.use =
        path.empty() ? kProgramName : (space == std::string::npos ? path : path.substr(space + 1));
    if (*row.words != '\0') command.use += std::string(" ") + row.words;
    command.takes_words = *row.words != '\0';
    command.short_help = row.short_help;
    command.long_help = row.long_help;
    if (path.empty()) command.version = kProgramVersion;
    if (row.action != nullptr) {
      command.action = [&options, &out, &err,
                        action = actions.*row.action](const std::vector<std::string>& positional) {
        auto status = action(options, positional);
        if (status) return *status;
        out.flush();
        err << system::LogTimestamp() << " " << status.error().error << std::endl;
        return 1;
      };
    }
    for (const OptionRow& option : row.options) {
      command.options.push_back(OptionSpec{.name = option.name,
                                           .shorthand = option.shorthand,
                                           .usage = option.usage,
                                           .default_value = option.default_value,
                                           .no_option_value = option.no_option_value,
                                           .persistent = option.kind != kLocal,
                                           .required = option.kind == kRequired,
                                           .target = &(options.*option.variable)});
    }
    // A command missing from this host is still declared, so its variables hold defaults.
    Command* parent = path.empty() ? nullptr : by_path.at(parent_path);
    if (row.presence == Presence::kApplianceOnly && !iso) parent = nullptr;
    by_path[path] = &line.Add(parent, std::move(command));
  }
  Command& root = *by_path.at("");
  Command commands;
  commands.use = kCommandsCommand;
  commands.hidden = true;
  commands.takes_words = false;
  commands.action = [&root, &out](const std::vector<std::string>&) {
    for (const Command* child : root.children)
      if (!child->hidden && (child->action || !child->children.empty()))
        out << child->Name() << "\n";
    return 0;
  };
  line.Add(&root, std::move(commands));
  return line.Run(root, args, out, err, actions.values_taken);
}

}  // namespace zelkora::cli
