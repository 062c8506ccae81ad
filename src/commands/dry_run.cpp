#include "commands/dry_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "cloud/registration.h"
#include "docker/compose.h"
#include "k8s/cloud_native.h"
#include "k8s/cluster_probes.h"
#include "k8s/install_claim.h"
#include "k8s/k8s_uninstall.h"
#include "k8s/resource_names.h"
#include "system/files.h"
#include "system/text.h"

namespace zelkora::commands {

namespace {

constexpr const char* kScratchPrefix = ".zelkora-rehearsal.";
constexpr const char* kSubLine = "\n       ";
constexpr const char* kUnchecked = ": could not be checked: ";

// A text as the plans show it: control characters as escapes, so that no value can start a
// line of its own or move the cursor.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
    // being below 0x20. The cast keeps such bytes out of the escapes, so accented text stays
    // readable while a line feed becomes \x0A.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

// `words` as the plans show them, each made printable, joined by `separator`.
std::string Joined(const std::vector<std::string>& words, std::string_view separator = " ") {
  std::vector<std::string> shown;
  for (const auto& word : words) shown.push_back(Printable(word));
  return system::Join(shown, separator);
}

void PrintPlan(const system::Context& context, const std::string& command,
               const std::vector<std::string>& steps) {
  auto& out = context.out();
  // This line vouches for the checks, so callers must have finished all that can fail before they
  // come here.
  out << "Dry run: every check passed. The " << command << " would, in this order:\n";
  for (size_t i = 0; i < steps.size(); ++i) out << "  " << i + 1 << ". " << steps[i] << "\n";
  out << "Dry run: nothing was registered, installed or stored." << std::endl;
}

// The registration step, described from the request the registration would send; a request
// that cannot be made is reported as the registration reports it.
std::string RegistrationStep(const system::Context& context, const settings::InstallSettings& s) {
  const settings::Options& o = s.options;
  const auto request = cloud::CollectRegistration(context, o.key, s.discovery, o.gatewayName);
  if (auto payload = cloud::RenderRegistrationPayload(request); !payload)
    context.out() << "Error:  " << payload.error().message << std::endl;
  std::string step = "register the gateway with the cloud " + Printable(o.url) + " as " +
                     Quoted(request.HostName) + ", spending the activation token";
  if (!s.discoveryUnread.empty())
    step += ", with empty discovery content (" + Printable(s.discoveryUnread) + ")";
  else if (!o.config.empty())
    step += ", with the discovery configuration of " + Printable(o.config);
  return step;
}

void AddRegistration(const system::Context& context, const settings::InstallSettings& s,
                     std::vector<std::string>& steps) {
  steps.push_back(RegistrationStep(context, s));
  if (s.options.iso)
    steps.push_back("install the host agent of the appliance, configured from the registration");
}

// What a rehearsal laid down under `root`: directories with a slash, files with their
// permission bits, by name.
std::vector<std::string> LaidDown(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  // With the error code overloads a failed read ends the walk instead of throwing, and the entries
  // found up to then are returned.
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    struct stat st {};
    // lstat describes a symbolic link itself rather than its target. An entry that cannot be
    // examined is left out.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      entries.push_back(relative + "/");
    } else {
      char mode[8];
      // The mask drops the file type bits and keeps the permission, set-id and sticky bits: a
      // regular file with st_mode 0100600 is shown as 0600.
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      entries.push_back(relative + " (" + mode + ")");
    }
  }
  // Directory order is unspecified, so sorting makes the plan repeatable. It also puts a directory
  // before its contents, since "conf/" is a prefix of "conf/x".
  std::sort(entries.begin(), entries.end());
  return entries;
}

// One line of a removal plan: what is there, or why it could not be looked for.
void Present(std::vector<std::string>& lines, const std::string& what) { lines.push_back(what); }
void Unchecked(std::vector<std::string>& lines, const std::string& what, std::string why) {
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  lines.push_back(what + kUnchecked + Printable(why));
}

// Prints the plan; false when some part could not be checked.
bool PrintRemovalPlan(const system::Context& context, const std::string& where,
                      const std::vector<std::string>& lines) {
  auto& out = context.out();
  out << "Dry run: the uninstall would remove " << where << ":\n";
  if (lines.empty()) out << "  nothing: no part of the gateway was found\n";
  bool checked = true;
  for (const auto& line : lines) {
    out << "  " << line << "\n";
    if (line.find(kUnchecked) != std::string::npos) checked = false;
  }
  out << "Dry run: nothing was removed." << std::endl;
  return checked;
}

}  // namespace

Result<bool> DryRunRequested(const settings::Options& options) {
  if (options.dry_run == "true") return true;
  if (options.dry_run == "false") return false;
  // The comparison is exact, so "True", "1" and an empty value all end here. The quotes make an
  // empty value visible in the message.
  return Fail("Invalid value for --dry-run: " + Quoted(options.dry_run) + ". Use true or false");
}

cloud::RegistrationResponse PendingRegistration() {
  const std::string p = kFromTheRegistration;
  // The fields are filled by position, one p for each of the 13. A field added to the struct
  // without another p here would still compile but stay empty, and a plan would show it as known
  // to be empty instead of pending.
  return {p, p, p, p, p, p, p, p, p, p, p, p, p};
}

std::string PlanValue(const std::string& value, bool secret) {
  // Tested before the secret flag, so that a secret nobody set shows as "(empty)" and can be
  // noticed. A pending secret is not empty and therefore reads "(secret)", not "(from the
  // registration)".
  if (value.empty()) return "(empty)";
  if (secret) return "(secret)";
  return Printable(value);
}

void PrintPlanSteps(const system::Context& context, const std::string& command,
                    const std::vector<std::string>& steps) {
  PrintPlan(context, command, steps);
}

int PrintKubernetesPlan(const system::Context& context, const settings::InstallSettings& s,
                        const k8s::K8GatewayEnv& env, const k8s::PreparedInstall& prepared) {
  const std::string ns = Quoted(env.NameSpace);
  std::vector<std::string> steps = {
      "remove, where present, the service account, role and role binding that the "
      "deregistration job of an earlier removal left in namespace " +
      ns};
  AddRegistration(context, s, steps);
  steps.push_back("create the config map kestro-version-info in namespace " + ns +
                  ", holding the versions of the gateway's parts");
  if (k8s::CloudNativeMode(context)) {
    steps.push_back(
        "store the registration's answer in the secret kestro-secret (key regInfo) in "
        "namespace " +
        ns + "; the gateway already runs in the cluster, no chart is installed");
    steps.push_back(
        "write the versions of app_version and chart_version from the environment into the "
        "config map kestro-version-info");
  } else {
    std::string chart = "install the chart " +
                        Printable(k8s::GatewayChartReference(env.Repository)) + ", version " +
                        (env.HelmChartVersion.empty() ? std::string("(the latest)")
                                                      : Printable(env.HelmChartVersion)) +
                        ", as the helm release solvane-gw in namespace " + ns +
                        ", with the values:";
    for (const auto& value : k8s::GatewayChartValues(env, env.Iso, prepared.account))
      chart += kSubLine + value.key + ": " + PlanValue(value.value, value.secret);
    steps.push_back(chart);
    steps.push_back(
        "write the installed release's versions into the config map kestro-version-info");
  }
  PrintPlan(context, "install", steps);
  return 0;
}

namespace {

Result<std::vector<std::string>> Rehearse(const system::Context& context,
                                          const docker::DockerGatewayEnv& env) {
  const std::string data_dir = docker::DataDirectory(context);
  const uid_t user = context.effective_user_id();
  if (auto possible = docker::DataDirectoryCanBeMade(data_dir, user); !possible)
    return std::unexpected(possible.error());
  // Beside the files the install writes, on the same file system: its free space, its rights and
  // a read-only mount are met as the install would meet them. The rehearsal carries no secret:
  // which files are written does not depend on them, and a kill before the scratch directory goes
  // must leave no credential on the disk.
  struct stat st {};
  const bool data_dir_there = ::lstat(data_dir.c_str(), &st) == 0;
  const std::string parent = data_dir_there ? data_dir : data_dir.substr(0, data_dir.rfind('/'));
  const std::string place = parent.empty() ? "/" : parent;
  auto scratch = system::PrivateTempDir::MakeIn(place, kScratchPrefix);
  // Named as the directory the install would make first there.
  if (!scratch)
    return Fail(system::ReplaceAll(scratch.error().message,
                                   "mkdtemp " + place + "/" + kScratchPrefix + "XXXXXX",
                                   "mkdir " + (data_dir_there ? data_dir + "/tmp" : data_dir)));
  docker::DockerGatewayEnv rehearsed = env;
  rehearsed.Account = {};
  rehearsed.ProxyDetails.ProxyPassword.clear();
  rehearsed.RepoPassword.clear();
  const std::string rehearsal = *scratch / "zelkora_gateway";
  if (auto laid = rehearsed.LayDownDataDirectory(rehearsal, "", user); !laid)
    return Fail(system::ReplaceAll(laid.error().message, rehearsal, data_dir));
  return LaidDown(rehearsal);
}

}  // namespace

std::optional<std::vector<std::string>> RehearseDataDirectory(const system::Context& context,
                                                              const docker::DockerGatewayEnv& env) {
  auto laid = Rehearse(context, env);
  if (laid) return *laid;
  context.out() << "Error:  " << laid.error().message << std::endl;
  context.out() << "Zelkora gateway installation failed!" << std::endl;
  return std::nullopt;
}

int PlanDockerInstall(const system::Context& context, const settings::InstallSettings& s,
                      const docker::DockerGatewayEnv& env) {
  const auto laid = RehearseDataDirectory(context, env);
  if (!laid) return 1;
  std::vector<std::string> steps;
  AddRegistration(context, s, steps);
  std::string lay_down = "lay down the data directory " +
                         Printable(docker::DataDirectory(context)) +
                         " (only its owner may enter), writing the registration into it:";
  for (const auto& entry : *laid) lay_down += kSubLine + Printable(entry);
  steps.push_back(lay_down);
  steps.push_back("start the gateway's containers: " +
                  Joined(docker::StartCommand(context, env.Command)));
  PrintPlan(context, "install", steps);
  return 0;
}

// Takes the place of PlanDockerInstall when the data directory already holds a registration and
// the gateway is not running, so nothing is rehearsed and no activation token is mentioned.
int PlanRegisteredGatewayStart(const system::Context& context, const std::string& command) {
  PrintPlan(
      context, "install",
      {"start the registered gateway's containers from the data directory " +
       Printable(docker::DataDirectory(context)) + " as it stands, without a new registration: " +
       Joined(docker::StartCommand(context, command))});
  return 0;
}

// What an interrupted install's object is for, as the removal plan names it.
std::string InstallLeftoverRole(const std::string& object) {
  if (object.starts_with("secret/")) return " (the registration an interrupted install kept)";
  if (object.starts_with("configmap/")) return " (the claim of an interrupted install)";
  return " (left by a killed run)";
}

bool PrintKubernetesRemovalPlan(const system::Context& context, const std::string& ns) {
  std::vector<std::string> lines;
  if (auto config_map = k8s::VersionInfoConfigMapExists(context, ns); !config_map)
    Unchecked(lines, "the config map kestro-version-info", config_map.error().message);
  else if (*config_map)
    Present(lines, "the config map kestro-version-info");

  // The cloud-native gateway's release is not the removal's: only the secret is.
  if (k8s::CloudNativeMode(context)) {
    auto secret = context.Execute("kubectl", {"get", "secret", k8s::kRegistrationSecret, "-n", ns});
    switch (k8s::JudgeLookup(secret)) {
      case k8s::Lookup::present:
        Present(lines, "the secret kestro-secret");
        break;
      case k8s::Lookup::failed:
        Unchecked(lines, "the secret kestro-secret", *secret.error);
        break;
      case k8s::Lookup::absent:
        break;
    }
  } else if (auto state = k8s::GatewayReleaseState(context, ns); !state) {
    // Every state counts: the removal uninstalls the release whatever helm says of it.
    Unchecked(lines, "the helm release solvane-gw", state.error().message);
  } else if (*state) {
    Present(lines, "the helm release solvane-gw (" + Printable(**state) + ")");
  }

  auto listed = context.Run(k8s::HelmCommand(k8s::HelmListArguments(ns)));
  if (!listed.ok())
    Unchecked(lines, "the helm release webprobe", *listed.error);
  else if (k8s::ListsWebprobe(listed.output))
    Present(lines, "the helm release webprobe");

  // What an interrupted install left besides the gateway.
  if (auto leftovers = k8s::InstallLeftoversPresent(context, ns); !leftovers)
    Unchecked(lines, "what an interrupted install left", leftovers.error().message);
  else
    for (const auto& object : *leftovers)
      Present(lines, "the " + Printable(object) + InstallLeftoverRole(object));

  auto apps = context.Execute("kubectl", k8s::ThirdPartyDeploymentsArguments(ns));
  if (!apps.ok()) {
    Unchecked(lines, "the third-party app releases", *apps.error);
  } else {
    for (const auto& release : k8s::ThirdPartyReleases(apps.output))
      Present(lines, "the helm release " + Printable(release) +
                         " (a third-party app: its deployment is labelled appType=solvane-gw)");
  }
  return PrintRemovalPlan(context, "from namespace " + Quoted(ns) + " (the namespace stays)",
                          lines);
}

bool PrintDockerRemovalPlan(const system::Context& context) {
  const std::string command = docker::CheckDockerComposeCommand(context);
  if (command.empty()) {
    context.out() << "Unable to find docker compose" << std::endl;
    return false;
  }
  std::vector<std::string> lines;
  const std::string compose_file = docker::ComposeFile(context);
  // The compose command's own listing of the containers that "down" would remove.
  const std::vector<std::string> argv =
      docker::ComposeCommand(command, compose_file, {"ps", "-a", "--services"});
  auto services = context.Execute(argv[0], {argv.begin() + 1, argv.end()});
  const std::string containers =
      "the containers of " + Printable(compose_file) + " with their volumes";
  if (!services.ok()) {
    Unchecked(lines, containers, *services.error);
  } else {
    std::vector<std::string> names;
    for (std::string& name : system::SplitLines(services.output))
      if (!name.empty()) names.push_back(std::move(name));
    if (!names.empty()) Present(lines, containers + ": " + Joined(names, ", "));
  }
  const std::string data_dir = docker::DataDirectory(context);
  struct stat st {};
  if (::lstat(data_dir.c_str(), &st) == 0)
    Present(lines, "the data directory " + Printable(data_dir) + ", the database's data included");
  return PrintRemovalPlan(context, "from this host", lines);
}

}  // namespace zelkora::commands
