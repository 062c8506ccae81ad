/*
 * Gathers facts, settings, command output and logs of a gateway installation into one gzipped tar
 * archive, with the secrets it learns of masked. RunSupportBundle drives it, filling a Collector
 * from the settings, the status, the host and then either Docker or Kubernetes. Files stay raw in
 * memory while secrets are noted along the way, and Collector::Redacted masks them all at the end,
 * so a secret found last also disappears from the first file. WriteBundle then stages the masked
 * files, packs them and gives the archive its final name. A source that fails leaves a message or
 * a gap, and collecting goes on.
 */
#include "commands/support_bundle.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "commands/status.h"
#include "crypto/aes_gcm.h"
#include "crypto/base64.h"
#include "docker/compose.h"
#include "docker/docker_gateway.h"
#include "k8s/k8s_uninstall.h"
#include "k8s/resource_names.h"
#include "k8s/workload_state.h"
#include "settings/defaults.h"
#include "settings/gateway_settings.h"
#include "settings/install_settings.h"
#include "system/files.h"
#include "system/host_facts.h"
#include "system/properties.h"
#include "system/text.h"
#include "templates/render.h"
#include "version.h"

namespace zelkora::commands {

namespace {

constexpr const char* kRelease = k8s::kGatewayRelease;
using k8s::kRegistrationSecret;
// In bytes. Masking works by plain text match, so a value of one to three characters would blot
// out ordinary words and numbers all over the bundle.
constexpr std::size_t kShortestSecret = 4;
constexpr const char* kProgramName = "zelkora-collector-start";
constexpr const char* kOsReleaseFile = "/etc/os-release";

}  // namespace

using nlohmann::json;

// Matches by substring and ignores case, so it leans towards hiding: "DB_PASSWORD" and "apiToken"
// match, and so does "monkey", because it contains "key".
bool SecretKeyName(std::string_view key) {
  const std::string lower = system::AsciiLower(key);
  for (const char* word : {"password", "passwd", "secret", "token", "key", "credential"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// One secret can show up in several spellings, and the mask compares text literally, so each
// spelling is registered: as it is, in base64 as Kubernetes stores it, and escaped as in JSON.
void Redactor::AddSecret(std::string_view value) {
  if (value.size() < kShortestSecret) return;
  forms_.Add(value);
  forms_.Add(crypto::Base64Encode(value));
  // As a JSON (or YAML double-quoted) string writes it: quotes and backslashes escaped.
  const std::string quoted =
      json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace);
  // Drops the quotes that dump puts around the string. For pa"ss the dump is "pa\"ss" with 8
  // characters, and substr(1, 6) leaves pa\"ss, which also matches inside a longer string.
  forms_.Add(std::string_view(quoted).substr(1, quoted.size() - 2));
}

// Works in two passes. The first masks the noted values wherever they stand; the second goes line
// by line and hides what follows a secret-looking key, which catches values that nobody noted.
std::string Redactor::Redact(std::string_view text) const {
  const std::string out = forms_.Mask(text, kRedacted);
  // A secret-named key's value, on a line of its own: "KEY=value", "key: value", "\"key\": v".
  static const std::regex assignment(
      R"(^(\s*-?\s*"?)([A-Za-z0-9_.\-]+)("?\s*[:=]\s*)(\S.*?)(,?)\s*$)");
  std::string result;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t end = std::min(out.find('\n', from), out.size());
    std::string line = out.substr(from, end - from);
    std::smatch m;
    // The groups are the indent with dash and opening quote, the key, the separator, the value and
    // a trailing comma. For `  "apiToken": "abcd",` they are `  "`, `apiToken`, `": `, `"abcd"`
    // and `,`; only the fourth is replaced, and its quotes are kept so that JSON stays readable.
    if (std::regex_match(line, m, assignment) && SecretKeyName(m[2].str()) &&
        m[4].str() != kRedacted && m[4].str() != "\"" + std::string(kRedacted) + "\"" &&
        m[4].str() != "|" && m[4].str() != ">" && m[4].str() != "{" && m[4].str() != "[")
      line = m[1].str() + m[2].str() + m[3].str() +
             (m[4].str().starts_with('"') ? "\"" + std::string(kRedacted) + "\"" : kRedacted) +
             m[5].str();
    result += line;
    // The newline is put back only where there was one, so a text without a final newline does not
    // gain one. On the last line end equals the size, and end + 1 ends the loop.
    if (end < out.size()) result += '\n';
    from = end + 1;
  }
  return result;
}

namespace {

// Has the form YYYYMMDDThhmmssZ, without colons or spaces, so it fits into file names as well as
// into the host facts.
std::string UtcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// For display in the index only: nothing is quoted, so an argument with spaces cannot be told from
// two. Commands run from the argument vector, not from this line.
std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = program;
  for (const auto& argument : arguments) line += " " + argument;
  return line;
}

// What the archive gathers, raw until every secret it can learn of is known.
class Collector {
 public:
  explicit Collector(const system::Context& context) : context_(context) {}

  // Takes content unmasked. Masking here would miss the secrets that are noted only after this
  // file was added.
  void Add(std::string path, std::string content) {
    files_.push_back({std::move(path), std::move(content)});
  }
  // A command's output, or how it failed with what it said; the command line heads the index.
  system::CommandResult Command(const std::string& path, const std::string& program,
                                const std::vector<std::string>& arguments) {
    return Record(path, CommandLine(program, arguments), context_.Execute(program, arguments));
  }
  // Apart from Command so that a caller can run a command itself and change the output before it
  // is stored, as is done for the Helm values.
  system::CommandResult Record(const std::string& path, const std::string& line,
                               system::CommandResult result) {
    index_ += path + ": " + line + (result.ok() ? "" : " (failed)") + "\n";
    // A failed command still yields its file, so the reader of the bundle sees why the data is
    // absent. The error is read only when ok() is false.
    Add(path,
        result.ok() ? result.output : "failed: " + *result.error + "\n" + result.output_on_failure);
    return result;
  }
  void Note(std::string_view secret) { redactor_.AddSecret(secret); }
  // Notes every value of a secret-named key of a properties or KEY=value text.
  void NoteValuesOf(std::string_view text) {
    // A text that does not parse as properties adds no secrets. That is normal here, since any
    // text file or secret value may be passed in.
    auto values = system::ParseProperties(text, context_.environment);
    if (!values) return;
    for (const auto& [key, value] : *values)
      if (SecretKeyName(key)) Note(value);
  }

  // Call it after the last Add and Note, since it masks with the secrets known at that moment. The
  // index is masked too, because it repeats command lines, and goes in last as index.txt.
  std::vector<BundleFile> Redacted() const {
    std::vector<BundleFile> out;
    for (const auto& file : files_) out.push_back({file.path, redactor_.Redact(file.content)});
    out.push_back({"index.txt", redactor_.Redact(index_)});
    return out;
  }

  const system::Context& context() const { return context_; }

 private:
  // Held by reference, so the context must outlive the collector.
  const system::Context& context_;
  std::vector<BundleFile> files_;
  // One line for each recorded command, as "path: command line", with " (failed)" behind those
  // that did not succeed. Files given to Add directly are not listed.
  std::string index_;
  Redactor redactor_;
};

// Replaces, and notes, every string below a secret-named key of `value`.
void RedactJson(json& value, Collector& collector, bool secret = false) {
  // The flag is handed down, so everything under a secret key counts as secret. In {"token": {"a":
  // ["abcd", 12345]}} both array elements are replaced, although "a" itself is harmless. Masking
  // by line could not see this, as the inner lines do not name the secret key.
  if (value.is_object()) {
    for (auto& [key, member] : value.items())
      RedactJson(member, collector, secret || SecretKeyName(key));
  } else if (value.is_array()) {
    for (auto& member : value) RedactJson(member, collector, secret);
  } else if (secret && !value.is_null()) {
    // Noted before it is overwritten, so the same value is masked in the other files too. A number
    // is noted as its JSON text, 12345 as "12345". Null is left alone, which shows that the key
    // has no value.
    collector.Note(value.is_string() ? value.get<std::string>() : value.dump());
    value = kRedacted;
  }
}

// The install's own secrets that the environment sets: the database account in plain and
// enciphered form, the cipher key, the partner integrations' keys.
void NoteGatewaySettings(Collector& collector) {
  const settings::GatewaySettings s =
      settings::ReadGatewaySettings(collector.context().environment);
  for (const std::string* secret :
       {&s.db_password, &s.db_password_enciphered, &s.db_user_enciphered, &s.db_cipher_key,
        &s.partner_api_key, &s.partner_api_secret, &s.alarmtraq_api_key, &s.alarmtraq_api_secret})
    collector.Note(*secret);
  // The same key, nonce and password give the same enciphered text, so that form can be computed
  // here and masked wherever it was stored. If the nonce does not parse or the encryption fails,
  // this form is skipped.
  if (auto nonce = crypto::ParseNonce(s.db_cipher_nonce))
    if (auto sealed = crypto::EncryptAESGCM(s.db_cipher_key, s.db_password, *nonce))
      collector.Note(*sealed);
}

void CollectHost(Collector& collector, const std::string& environment) {
  const system::Context& context = collector.context();
  std::string host = "time: " + UtcStamp() + "\n";
  host += "host name: " + context.host_name().value_or("") + "\n";
  struct utsname name {};
  if (::uname(&name) == 0)
    host += std::string("kernel: ") + name.sysname + " " + name.release + " " + name.version + " " +
            name.machine + "\n";
  const system::HostRoots roots = context.KernelRoots();
  // Turns a failed reading into "unknown (reason)", so one fact that cannot be had does not cost
  // the others.
  const auto fact = [](const Result<std::string>& value) {
    return value ? *value : "unknown (" + value.error().message + ")";
  };
  host += "memory MiB: " + fact(system::MemorySizeMiB(roots)) + "\n";
  host += "disk MiB: " + fact(system::DiskSizeMiB(roots)) + "\n";
  host += "physical cores: " + fact(system::PhysicalCores(roots)) + "\n";
  host += "IPv4 address: " + context.ip_address() + "\n";
  host += "user id: " + std::to_string(context.user_id()) + " (effective " +
          std::to_string(context.effective_user_id()) + ")\n";
  const std::string info = context.HostPath(settings::kApplianceInfoFile);
  host +=
      "appliance: iso_details=" + system::GetProperty(info, "iso_details", context.environment) +
      " APPLIANCE_MODEL=" + system::GetProperty(info, "APPLIANCE_MODEL", context.environment) +
      "\n";
  collector.Add("host/facts.txt", host);
  auto os = system::ReadDataFromFile(context.HostPath(kOsReleaseFile), 64 * 1024);
  collector.Add("host/os-release", os ? *os : "unreadable: " + os.error().message + "\n");
  // Only the tools of the chosen environment are asked for their versions. The caller has already
  // turned down an invalid environment, so the other branch means Kubernetes.
  if (settings::ParseEnvironment(environment) == settings::Environment::docker) {
    collector.Command("host/docker-version.txt", "docker", {"version"});
  } else {
    collector.Command("host/helm-version.txt", "helm", {"version", "--short"});
    collector.Command("host/kubectl-version.txt", "kubectl", {"version", "-o", "yaml"});
  }
}

void CollectKubernetes(Collector& collector, const std::string& ns) {
  const system::Context& context = collector.context();
  // The secrets first: the registration the cloud-native mode stores, the chart's own secrets.
  // kubectl decodes them; only their names, types and keys go into the archive.
  const std::string separator = "\n--zelkora-support-value--\n";
  // Run on the context and not through the collector, since Command would store the decoded
  // secrets as a file. Secrets of the type helm.sh/release.v1 are left out: Helm keeps its own
  // release records in them.
  auto decoded = context.Execute(
      "kubectl", {"get", "secrets", "-n", ns, "-o",
                  "go-template={{range .items}}{{if ne .type \"helm.sh/release.v1\"}}{{range "
                  "$key, $value := .data}}{{$value | base64decode}}" +
                      separator + "{{end}}{{end}}{{end}}"});
  if (decoded.ok()) {
    std::string_view rest = decoded.output;
    // The template writes the separator behind every value, the last one included, so each value
    // is found by the separator that ends it and nothing remains after the loop.
    for (auto at = rest.find(separator); at != std::string_view::npos; at = rest.find(separator)) {
      // A value is noted whole and also read as properties, because one secret may hold an entire
      // KEY=value file whose single passwords turn up elsewhere on their own.
      collector.Note(rest.substr(0, at));
      collector.NoteValuesOf(rest.substr(0, at));
      rest.remove_prefix(at + separator.size());
    }
  }
  collector.Command("kubernetes/secrets.txt", "kubectl",
                    {"get", "secrets", "-n", ns, "-o",
                     "go-template={{range .items}}{{.metadata.name}} {{.type}}{{range $key, $value "
                     ":= .data}} {{$key}}{{end}}{{\"\\n\"}}{{end}}"});

  auto values = context.Execute("helm", {"get", "values", kRelease, "-n", ns, "-o", "json"});
  if (values.ok()) {
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception. Such output is recorded as Helm printed it and is masked only by Redact.
    json document = json::parse(values.output, nullptr, false);
    if (!document.is_discarded()) {
      RedactJson(document, collector);
      // Bytes that are not valid UTF-8 are replaced; by default dump would throw on them.
      values.output = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }
  }
  collector.Record("kubernetes/helm-values.json",
                   CommandLine("helm", {"get", "values", kRelease, "-n", ns, "-o", "json"}),
                   values);
  collector.Command("kubernetes/helm-history.txt", "helm",
                    {"history", kRelease, "-n", ns, "--max", "20"});
  // One kind at a time: a kind the cluster does not serve costs only its own file.
  for (const char* kind :
       {"deployments", "statefulsets", "daemonsets", "replicasets", "pods", "services", "jobs",
        "cronjobs", "configmaps", "persistentvolumeclaims", "serviceaccounts", "roles",
        "rolebindings", "ingresses", "networkpolicies"})
    collector.Command(std::string("kubernetes/objects/") + kind + ".yaml", "kubectl",
                      {"get", kind, "-n", ns, "-o", "yaml"});
  collector.Command(
      "kubernetes/events.txt", "kubectl",
      {"get", "events", "-n", ns, "-o", "wide", "--sort-by=.metadata.creationTimestamp"});
  collector.Command("kubernetes/version-info.yaml", "kubectl",
                    {"get", "configmap", k8s::kVersionInfoConfigMap, "-n", ns, "-o", "yaml"});

  // The logs of the pods of the release's workloads.
  auto manifest = context.Execute("helm", {"get", "manifest", kRelease, "-n", ns});
  auto pods = context.Execute("kubectl", {"get", "pods", "-n", ns, "-o", "json"});
  // Choosing the pods needs both answers. Without them the bundle has no logs, but what was
  // recorded above stays.
  if (!manifest.ok() || !pods.ok()) return;
  const json pod_list = json::parse(pods.output, nullptr, false);
  if (!pod_list.is_object() || !pod_list.contains("items")) return;
  std::vector<std::string> names;
  for (const auto& workload : k8s::WorkloadsInManifest(manifest.output)) {
    if (!k8s::IsWorkloadKind(workload.kind)) continue;
    auto object = context.Execute("kubectl", {"get", system::AsciiLower(workload.kind),
                                              workload.name, "-n", ns, "-o", "json"});
    if (!object.ok()) continue;
    const json parsed = json::parse(object.output, nullptr, false);
    // Points into parsed and stays null unless the whole path exists. The contains checks must
    // come first, because operator[] on a const json must not be used with a missing key.
    const json* labels = nullptr;
    if (parsed.is_object() && parsed.contains("spec") && parsed["spec"].contains("selector") &&
        parsed["spec"]["selector"].contains("matchLabels"))
      labels = &parsed["spec"]["selector"]["matchLabels"];
    // An empty selector would be met by every pod of the namespace, and logs of unrelated pods
    // would be gathered.
    if (labels == nullptr || !labels->is_object() || labels->empty()) continue;
    for (const auto& pod : pod_list["items"]) {
      if (!pod.contains("metadata") || !pod["metadata"].contains("labels")) continue;
      const json& have = pod["metadata"]["labels"];
      // A pod is picked when it carries all labels of the selector; further labels do not matter.
      // With the selector app=gw, a pod with app=gw and tier=web is picked, one with app=db is
      // not.
      bool picked = true;
      for (const auto& [key, value] : labels->items())
        picked = picked && have.contains(key) && have[key] == value;
      const std::string name = pod["metadata"].value("name", "");
      // The selectors of two workloads can match the same pod, whose log would then be fetched
      // twice under one path.
      if (picked && !name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
  }
  for (const auto& name : names)
    collector.Command("kubernetes/logs/" + name + ".log", "kubectl",
                      {"logs", name, "-n", ns, "--all-containers=true", "--prefix=true",
                       "--tail=" + std::to_string(kBundleLogLines),
                       "--limit-bytes=" + std::to_string(kBundleLogBytes)});
}

// The data directory as `ls -l` would show it, the database's own files left out, and every
// text file but the registration, bounded.
void CollectDataDirectory(Collector& collector, const std::string& data_dir) {
  std::string listing;
  std::size_t entries = 0;
  std::error_code error;
  namespace fs = std::filesystem;
  fs::recursive_directory_iterator walk(data_dir, fs::directory_options::none, error);
  if (error) {
    collector.Add("docker/data-directory.txt",
                  "unreadable: " + data_dir + ": " + error.message() + "\n");
    return;
  }
  for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
    // An error while walking ends the walk but keeps the listing and the files gathered so far.
    if (error) break;
    const fs::path path = it->path();
    const std::string relative = fs::relative(path, data_dir, error).string();
    struct stat st {};
    // lstat describes a link itself and not its target. Links are therefore listed as links and
    // fail the S_ISREG test below, so a link does not pull a file from outside the data directory
    // into the bundle.
    if (::lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const bool directory = S_ISDIR(st.st_mode);
    // Counts every entry but lists only the first kBundleListedEntries. The limit concerns the
    // listing alone: files beyond it are still read below.
    if (++entries <= kBundleListedEntries)
      listing += std::string(mode) + " " + std::to_string(st.st_uid) + ":" +
                 std::to_string(st.st_gid) + " " + std::to_string(st.st_size) + " " + relative +
                 (directory             ? "/"
                  : S_ISLNK(st.st_mode) ? " (link)"
                                        : "") +
                 "\n";
    // The database's files are its own and hold the gateway's data.
    if (directory && it.depth() == 0 && path.filename() == "DB") {
      // Keeps the walk from going down into DB, so its contents are neither listed nor counted;
      // the directory's own line is already written. A directory called DB at a deeper level is
      // walked as usual.
      it.disable_recursion_pending();
      continue;
    }
    // Only regular files are opened, as reading a pipe or a device could block. regInfo is passed
    // over at any depth.
    if (!S_ISREG(st.st_mode) || path.filename() == "regInfo") continue;
    // The head of a larger file, never the whole of it in memory.
    std::ifstream in(path, std::ios::binary);
    std::string content(
        std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kBundleFileBytes), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // Cut to what was really read, as the file may have shrunk since lstat; otherwise the zero
    // bytes left over would make it look binary below.
    content.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    // Skips a file that could not be opened or read at all. An empty file does not set the
    // stream's error state, so it passes and is added empty.
    if (!in && !in.eof() && content.empty()) continue;
    if (content.find('\0') != std::string::npos) continue;  // not text
    collector.NoteValuesOf(content);
    collector.Add("docker/data/" + relative, content);
  }
  // With a limit of 100 and 105 entries, the line says that 5 more were left out.
  if (entries > kBundleListedEntries)
    listing += "(" + std::to_string(entries - kBundleListedEntries) + " more entries left out)\n";
  collector.Add("docker/data-directory.txt", listing);
}

void CollectDocker(Collector& collector) {
  const system::Context& context = collector.context();
  const std::string data_dir = docker::DataDirectory(context);
  // The registration is read for its secrets alone: it never goes into the archive.
  if (auto registration = system::ReadDataFromFile(data_dir + "/regInfo", 64 * 1024)) {
    collector.NoteValuesOf(*registration);
  }
  CollectDataDirectory(collector, data_dir);
  const std::string command = docker::CheckDockerComposeCommand(context);
  // Without a compose command the data directory is still in the bundle; only the container list
  // and the logs are replaced by this message.
  if (command.empty()) {
    collector.Add("docker/compose.txt", "no compose command answers on this host\n");
    return;
  }
  const std::string file = docker::ComposeFile(context);
  const auto run = [&](const std::string& path, std::initializer_list<std::string> subcommand) {
    // ComposeCommand returns one vector, while the collector takes program and arguments apart, so
    // the first word is split off.
    auto argv = docker::ComposeCommand(command, file, subcommand);
    const std::string program = argv.front();
    argv.erase(argv.begin());
    collector.Command(path, program, argv);
  };
  run("docker/compose-ps.txt", {"ps", "-a"});
  run("docker/compose-logs.txt",
      {"logs", "--no-color", "--timestamps", "--tail", std::to_string(kBundleLogLines)});
}

}  // namespace

Status WriteBundle(const system::Context& context, const std::string& archive,
                   const std::string& top, const std::vector<BundleFile>& files) {
  namespace fs = std::filesystem;
  // symlink_status does not follow links, so a link that points nowhere also counts as existing.
  if (fs::symlink_status(archive).type() != fs::file_type::not_found)
    return Fail(archive + " already exists");
  std::string parent = fs::path(archive).parent_path().string();
  // A bare file name has no parent path; the archive then belongs in the current directory.
  if (parent.empty()) parent = ".";
  // The staging directory sits beside the archive because link() works only within one file
  // system.
  std::string pattern = parent + "/.zelkora-support-XXXXXX";
  // mkdtemp writes the name it chose into pattern and creates the directory for its owner alone.
  // Only after this call is pattern a real path.
  if (::mkdtemp(pattern.data()) == nullptr)
    return Fail(system::ErrnoText("mkdtemp", pattern, errno));
  const std::string staging = pattern;
  // From here on every failure has to return through this, or the staging directory with the
  // collected data stays behind.
  const auto fail = [&](const std::string& why) {
    (void)system::RemoveTree(staging);
    return Fail(why);
  };
  for (const auto& file : files) {
    const fs::path path = fs::path(staging) / top / file.path;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return fail("cannot make " + path.parent_path().string() + ": " + error.message());
    fs::permissions(path.parent_path(), fs::perms::owner_all, error);
    if (auto written = system::WriteWholeFile(path.string(), file.content, 0600); !written)
      return fail(written.error().message);
  }
  // Lies beside the top directory and not in it. tar packs only top, so the archive does not try
  // to contain itself.
  const std::string made = staging + "/bundle.tar.gz";
  // Sorting gives the entries a fixed order, and the numeric owner 0 keeps the local user and
  // group names out of the archive.
  auto tar =
      context.Execute("tar", {"--create", "--gzip", "--file", made, "--directory", staging,
                              "--sort=name", "--owner=0", "--group=0", "--numeric-owner", top});
  if (!tar.ok()) return fail("tar: " + *tar.error);
  // Set before the link, so the archive is never visible under its final name with wider
  // permissions. Removing the staging directory afterwards takes away only the first name; the
  // file lives on under the second.
  if (::chmod(made.c_str(), 0600) != 0) return fail(system::ErrnoText("chmod", made, errno));
  // A link does not replace a file that appeared meanwhile.
  if (::link(made.c_str(), archive.c_str()) != 0)
    return fail(system::ErrnoText("link", archive, errno));
  (void)system::RemoveTree(staging);
  return {};
}

// Returns 1 for an invalid environment or when the archive cannot be written. Commands that fail
// while collecting do not change the exit status.
OrFatal<int> RunSupportBundle(const system::Context& context, settings::Options& options,
                              const std::vector<std::string>&) {
  const settings::Environment environment = settings::ParseEnvironment(options.environment);
  if (environment == settings::Environment::invalid) {
    context.out() << "Invalid environment: \"" << options.environment << "\". Use k8s or docker"
                  << std::endl;
    return 1;
  }
  const std::string top = "zelkora-support-" + UtcStamp();
  // The default is a file in the current directory, named like the top directory inside the
  // archive. A name given in the options is used unchanged.
  const std::string archive = options.bundle_file.empty() ? top + ".tar.gz" : options.bundle_file;
  context.out() << "Collecting the support bundle. Please wait..." << std::endl;

  Collector collector(context);
  NoteGatewaySettings(collector);
  collector.Add("version.txt", std::string(kProgramName) + " version " + ZC_PROJECT_VERSION + "\n");
  // Only the document is used. Its exit status is ignored, since a bundle is wanted just as much
  // when the gateway is not running.
  const GatewayStatus status = ReadGatewayStatus(context, options.environment, options.namespace_);
  collector.Add(
      "status.json",
      status.document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  std::string versions;
  // If the list cannot be had, versions.txt is still added, but empty.
  if (auto list = templates::GetVersionInfo())
    for (const auto& [key, value] : *list) versions += key + "=" + value + "\n";
  collector.Add("versions.txt", versions);
  CollectHost(collector, options.environment);
  if (environment == settings::Environment::docker)
    CollectDocker(collector);
  else
    CollectKubernetes(collector, options.namespace_);

  // Redacted is called here, once all collecting is done, and only its masked copies reach the
  // disk.
  if (auto written = WriteBundle(context, archive, top, collector.Redacted()); !written) {
    context.out() << "Unable to write the support bundle: " << written.error().message << std::endl;
    return 1;
  }
  context.out() << "Support bundle written to " << archive << std::endl;
  return 0;
}

}  // namespace zelkora::commands
