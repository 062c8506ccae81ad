// Secrets audit through the real binary. Every flow runs with distinctive values for each
// secret: the activation token, the API key and secret of the cloud's answer, the proxy
// password, the registry password, the database password, the cipher key and the SNMP v3 trap
// credentials (and, on the appliance, the K3s join token). None may appear on a child's command
// line, which every local user can read in the process list, except where the child's own interface
// takes it (each named below); none in what the program prints. The Kubernetes flows write no file
// that holds one: helm and kubectl read them on standard input, and they run with every file
// system read-only but the sandbox's own directory, whose every file is searched. The Docker
// gateway keeps its secrets in files under HOME that no other user can read. The binary's own
// command line, as its children see it in the process list, is checked as well. Each install
// is preceded by its dry run, which must show no secret and leave no file behind. Every run has
// --debug, whose lines name each child's command line and each cloud request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "crypto/aes_gcm.h"
#include "crypto/base64.h"
#include "settings/gateway_settings.h"
#include "support/cluster_fakes.h"
#include "support/faults.h"
#include "support/harness.h"
#include "support/proxy.h"
#include "support/tls_server.h"
#include "system/environment.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

struct Secret {
  std::string name, value;
};

const Secret kToken{"activation token", "tok-AUDIT-7Q1xkz"};
const Secret kApiKey{"API key", "key-AUDIT-3K9pwm"};
const Secret kApiSecret{"API secret", "sec-AUDIT-8Z2rtn"};
const Secret kProxyPassword{"proxy password", "pxy-AUDIT-5R4hbv"};
const Secret kRegistryPassword{"registry password", "reg-AUDIT-6T3gcd"};
const Secret kDbPassword{"database password", "db-AUDIT-2M8qla"};
const Secret kCipherKey{"cipher key", "ck-AUDIT-9V5mye"};
const Secret kJoinToken{"K3s join token", "K10AUDIT::server:4Xw8jd"};
// Two pass phrases in one value, from the --registration-config file.
const Secret kSnmp{"SNMP v3 trap credentials",
                   "trapuser,SHA,snmpa-AUDIT-4Hq7,AES,snmpp-AUDIT-1Pz3"};
const std::vector<const Secret*> kSecrets = {&kToken,         &kApiKey,           &kApiSecret,
                                             &kProxyPassword, &kRegistryPassword, &kDbPassword,
                                             &kCipherKey,     &kJoinToken,        &kSnmp};

// The forms in which a secret would give itself away: as it is, and in Base64.
std::vector<std::string> Forms(const Secret& secret) {
  return {secret.value, crypto::Base64Encode(secret.value)};
}

bool Holds(const std::string& text, const Secret& secret) {
  for (const auto& form : Forms(secret))
    if (text.find(form) != std::string::npos) return true;
  return false;
}

// Command lines that carry a secret because the child's interface takes it there.
struct Exception {
  const Secret* secret;
  std::string call_prefix;
  std::string why;
};
const std::string kPod = "kubectl\trun\t-it\t--rm\t--restart=Never\tzelkora-collector-validator\t";
const std::string kAgentConfigure = "configure\t";
const std::vector<Exception> kExceptions = {
    {&kProxyPassword, kPod,
     "the validator pod's tls-conn-check takes the proxy password as -P (its interface)"},
    {&kJoinToken, "sh\t/var/voz/asserts_k3s/k3s_setup.sh\tjoin\t",
     "the appliance's join script takes the K3s token as an argument"},
    {&kApiKey, kAgentConfigure, "the agent's configure program takes -K (its interface)"},
    {&kApiSecret, kAgentConfigure, "the agent's configure program takes -S (its interface)"},
    {&kProxyPassword, kAgentConfigure,
     "the agent's configure program takes the proxy password in Base64 as -P (its interface)"},
};

const Exception* ExceptionFor(const Secret& secret, const std::string& call) {
  for (const auto& e : kExceptions)
    if (e.secret == &secret && call.starts_with(e.call_prefix)) return &e;
  return nullptr;
}

// A file that holds a secret, and whether another user could read it: the file readable by
// group or others and every directory on the way to it searchable by them.
struct SecretFile {
  std::string path;
  std::string modes;  // the file's mode and the tightest directory's: "0755 in 0700"
  bool others_can_read = false;
  std::set<const Secret*> secrets;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// `directories`: the modes of the directories from the walk's root down to the file.
SecretFile Judge(std::string path, const std::string& content, mode_t file,
                 const std::vector<mode_t>& directories) {
  mode_t search = 0011;
  mode_t tightest = 0777;
  for (mode_t dir : directories) {
    search &= dir;
    if ((dir & 0011) < (tightest & 0011)) tightest = dir;
  }
  SecretFile judged{std::move(path),
                    Octal(file) + " in " + Octal(tightest),
                    ((file & 0004) && (search & 0001)) || ((file & 0040) && (search & 0010)),
                    {}};
  for (const Secret* secret : kSecrets)
    if (Holds(content, *secret)) judged.secrets.insert(secret);
  return judged;
}

std::vector<SecretFile> FilesWithSecrets(const std::string& root, const std::string& shown) {
  std::vector<SecretFile> found;
  for (const auto& relative : RegularFiles(root)) {
    std::vector<mode_t> directories = {ModeOf(root)};
    fs::path dir = root;
    const fs::path steps(relative);
    for (auto it = steps.begin(); std::next(it) != steps.end(); ++it)
      directories.push_back(ModeOf((dir /= *it).string()));
    SecretFile file = Judge(shown + relative, ReadFile(root + "/" + relative),
                            ModeOf(root + "/" + relative), directories);
    if (!file.secrets.empty()) found.push_back(std::move(file));
  }
  return found;
}

// One run of the binary and what it exposed.
struct Step {
  std::string flow;
  RunResult run;
  std::vector<std::string> calls;     // the children's command lines
  std::vector<std::string> cmdlines;  // the binary's own, as its children saw it
  std::vector<SecretFile> files;      // the files that hold a secret after the run
  std::string log;                    // the call log with the children's standard input
};

// Each child's command line with what it read on its standard input, from the call log.
std::vector<std::pair<std::string, std::string>> Inputs(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> inputs;
  std::istringstream lines(log);
  std::string call;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(" "))
      call = line;
    else if (line.starts_with(" stdin "))
      inputs.emplace_back(call, line.substr(7));
  }
  return inputs;
}

// The files of the sandbox that the test itself wrote: the fakes' rules and logs, the
// operator's settings file.
const std::set<std::string> kTestFiles = {"rules", "calls.log", "cmdline.log", "registration.yaml"};

const std::string kValid =
    "<registration><status>valid</status><client_id>c-1</client_id><uuId>u-1</uuId>"
    "<api_server>api.example</api_server><api_key>" +
    kApiKey.value + "</api_key><api_secret>" + kApiSecret.value +
    "</api_secret><managed_server>m.example</managed_server></registration>";

class SecretsAudit : public ::testing::Test {
 protected:
  void Common(Sandbox& box) const {
    box.env()["SSL_CERT_FILE"] = ca_.ca_file();
    box.env()["TMPDIR"] = box.path() + "/tmp";
    box.env()["ZELKORA_DB_PASSWORD"] = kDbPassword.value;
    box.env()["ZELKORA_DB_CIPHER_KEY"] = kCipherKey.value;
    fs::create_directories(box.path() + "/tmp");
  }

  // `program` notes the command line of its parent, the binary, as any user could read it
  // from the process list; then it answers as the fake does.
  static void Watch(Sandbox& box, const std::string& program) {
    const std::string real = box.path() + "/real";
    fs::create_directories(real);
    fs::create_symlink(ZC_FAKE, real + "/" + program);
    fs::remove(box.bin() + "/" + program);
    WriteFile(box.bin() + "/" + program,
              "#!/bin/sh\n"
              "tr '\\0' '\\t' </proc/$PPID/cmdline >>\"$ZC_FAKE_DIR/cmdline.log\"\n"
              "echo >>\"$ZC_FAKE_DIR/cmdline.log\"\n"
              "exec \"" +
                  real + "/" + program + "\" \"$@\"\n");
    fs::permissions(box.bin() + "/" + program, fs::perms::owner_all);
  }

  // `argv` with every file system read-only but the sandbox's directory (and the kernel's
  // /proc, /sys and terminals): a file the program writes can only be in the sandbox. A mount
  // that a later one covers (a container's /etc/hosts beneath the sandbox's /etc) cannot be
  // reached by its path, nor written to: its path opens on another mount, and it is left alone.
  // Each mount keeps its own flags, which a container may have locked.
  static std::vector<std::string> OnlyTheSandboxWritable(const std::vector<std::string>& argv) {
    std::vector<std::string> wrapped = {
        "/bin/sh", "-c",
        "mount --bind \"$ZC_FAKE_DIR\" \"$ZC_FAKE_DIR\" && mounts=$(cat /proc/self/mountinfo) && "
        "printf '%s\\n' \"$mounts\" | while read -r id parent device root target options rest; do "
        "case \"$target\" in /proc|/proc/*|/sys|/sys/*|/dev/pts|\"$ZC_FAKE_DIR\") continue;; esac; "
        "if { command exec 3<\"$target\"; } 2>/dev/null; then "
        "reached=$(sed -n 's/^mnt_id:[[:space:]]*//p' /proc/self/fdinfo/3); exec 3<&-; "
        "[ \"$reached\" = \"$id\" ] || continue; fi; "
        "mount -o \"remount,bind,ro${options#r[ow]}\" \"$target\" || exit 1; done && "
        "! touch /zc-audit-probe 2>/dev/null && exec \"$@\"",
        "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  static void KubernetesFakes(Sandbox& box) {
    FakeHealthyCluster(box);
    box.Rule("helm uninstall *", 0, "release \"solvane-gw\" uninstalled\n");
  }

  // Runs `argv` (a command in the sandbox's namespace) and records what it exposed since the
  // previous step: the files that hold a secret are searched for under HOME and TMPDIR, and,
  // where the program could write nowhere else (`sandbox_only`), in the whole sandbox.
  Step Record(const std::string& flow, Sandbox& box, const std::vector<std::string>& argv,
              bool sandbox_only = false) const {
    std::error_code ignored;
    fs::remove(box.path() + "/calls.log", ignored);
    fs::remove(box.path() + "/cmdline.log", ignored);
    Step step{flow,        box.Exec(sandbox_only ? OnlyTheSandboxWritable(argv) : argv),
              box.Calls(), {},
              {},          box.CallsText()};
    std::istringstream cmdlines(ReadFile(box.path() + "/cmdline.log"));
    for (std::string line; std::getline(cmdlines, line);) step.cmdlines.push_back(line);
    for (auto& file : sandbox_only ? FilesWithSecrets(box.path(), "$SANDBOX/")
                                   : FilesWithSecrets(box.home(), "$HOME/")) {
      if (!kTestFiles.contains(file.path.substr(file.path.find('/') + 1)))
        step.files.push_back(std::move(file));
    }
    if (!sandbox_only)
      for (auto& file : FilesWithSecrets(box.path() + "/tmp", "$TMPDIR/"))
        step.files.push_back(std::move(file));
    return step;
  }
  // Every run with --debug: its lines on standard error show every child's command line and
  // every cloud request, and must show them with the secrets masked.
  std::vector<std::string> Cli(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {ZC_BINARY, "--debug"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::string Cloud() const { return "localhost:" + std::to_string(cloud_.port()); }
  std::vector<std::string> ProxyOptions() const {
    return {"-i", "127.0.0.1", "-p", std::to_string(proxy_.port()),
            "-U", "pu",        "-P", kProxyPassword.value};
  }

  // install -e docker on the appliance through the proxy, with the agent installed from a
  // package of the appliance's own; then uninstall -e docker.
  std::vector<Step> DockerOnTheAppliance() const {
    Sandbox box;
    Common(box);
    box.SetApplianceInfo("iso_details=true\n");
    box.Fake({"docker", "docker-compose"});
    Watch(box, "docker");
    box.Rule("docker compose version", 1);
    box.Rule("dpkg -l zelkora-agent", 1, "",
             "dpkg-query: no packages found matching zelkora-agent\n");
    box.Rule("configure *", 0, "agent configured\n");
    // The agent's package and configure program under /opt, dpkg and /bin/sh replaced by a
    // logging stand-in each: the agent's script and everything it runs are children too.
    const std::string d = box.path();
    WriteFile(d + "/sh-wrapper",
              "#!/bin/bash\n{ printf '%s' sh; for a in \"$@\"; do a=${a//\\\\/\\\\\\\\}; "
              "a=${a//$'\\t'/\\\\t}; a=${a//$'\\n'/\\\\n}; printf '\\t%s' \"$a\"; done; echo; } "
              ">>\"$ZC_FAKE_DIR/calls.log\"\nexec -a sh \"$ZC_FAKE_DIR/dash\" \"$@\"\n");
    fs::permissions(d + "/sh-wrapper", fs::perms::owner_all);
    const std::string prepare =
        "mount -t tmpfs tmpfs /opt && mkdir -p /opt/zelkora/agent/bin && "
        "echo deb >/opt/zelkora/zelkora-agent_1.0_amd64.deb && "
        "ln -s " ZC_FAKE
        " /opt/zelkora/agent/bin/configure && "
        "mount --bind " ZC_FAKE
        " /usr/bin/dpkg && cp /usr/bin/dash \"$ZC_FAKE_DIR/dash\" && "
        "mount --bind \"$ZC_FAKE_DIR/sh-wrapper\" /usr/bin/dash && exec \"$@\"";
    std::vector<std::string> install = {"/bin/sh", "-c", prepare, "sh"};
    for (const auto& a : Cli({"install", "-u", Cloud(), "-k", kToken.value, "-e", "docker", "-R",
                              "reg.local:5000", "-a", "robot", "-s", kRegistryPassword.value}))
      install.push_back(a);
    for (const auto& a : ProxyOptions()) install.push_back(a);
    std::vector<Step> steps;
    std::vector<std::string> dry_run = install;
    dry_run.push_back("--dry-run");
    steps.push_back(Record("install -e docker --dry-run (appliance, proxy)", box, dry_run));
    steps.push_back(Record("install -e docker (appliance, proxy)", box, install));
    docker_data_mode_ = ModeOf(box.home() + "/zelkora_gateway");
    steps.push_back(Record("uninstall -e docker", box, Cli({"uninstall", "-e", "docker"})));
    docker_data_left_ = Exists(box.home() + "/zelkora_gateway");
    return steps;
  }

  std::vector<Step> Kubernetes(const std::string& mode) const {
    Sandbox box;
    Common(box);
    KubernetesFakes(box);
    Watch(box, "kubectl");
    Watch(box, "helm");
    std::vector<std::string> args = {
        "install", "-u", Cloud(), "-k", kToken.value, "-a", "robot", "-s", kRegistryPassword.value};
    if (mode == "proxy") {
      args.insert(args.end(), {"-R", "127.0.0.1:" + std::to_string(cloud_.port())});
      for (const auto& a : ProxyOptions()) args.push_back(a);
    } else {
      args.insert(args.end(), {"-R", "reg.local:5000"});
    }
    if (mode == "cloud-native") {
      box.env()["zelkora_cloud_native"] = "enable";
    } else {
      WriteFile(box.path() + "/registration.yaml",
                "snmp_trap_v3_credentials: " + kSnmp.value + "\n");
      args.insert(args.end(), {"--registration-config", box.path() + "/registration.yaml"});
    }
    std::vector<Step> steps;
    std::vector<std::string> dry_run = args;
    dry_run.push_back("--dry-run");
    steps.push_back(Record("install --dry-run (k8s, " + mode + ")", box, Cli(dry_run), true));
    steps.push_back(Record("install (k8s, " + mode + ")", box, Cli(args), true));
    if (mode == "direct") steps.push_back(Record("uninstall (k8s)", box, Cli({"uninstall"}), true));
    return steps;
  }

  // setup init --enable-ha runs to its end: the K3s settle wait (30 s, real), the registry
  // login, the add-on charts, the storage and load balancer waits and the address pool.
  std::vector<Step> HighAvailability() const {
    Sandbox box;
    Common(box);
    box.SetApplianceInfo("iso_details=true\n");
    box.Fake({"service", "sh", "helm", "kubectl", "sudo"});
    Watch(box, "service");
    box.Rule("service k3s status", 4, "", "Unit k3s.service could not be found.\n");
    box.Rule("kubectl get service longhorn-backend *", 0, "'" + storage_address_ + "'");
    box.Rule("kubectl get deployments metallb-controller *", 0, "'1'");
    return {Record("setup init --enable-ha", box,
                   Cli({"setup", "init", "-E", "-L", "10.0.0.50", "-R", "reg.local:5000", "-a",
                        "robot", "-s", kRegistryPassword.value}))};
  }

  std::vector<Step> Nodes() const {
    Sandbox box;
    Common(box);
    box.SetApplianceInfo("iso_details=true\n");
    box.Fake({"service", "sh", "sudo"});
    Watch(box, "sudo");
    box.Rule("service k3s status", 0, "● k3s.service\n");
    WriteFile(box.path() + "/node-token", kJoinToken.value + "\n");
    std::ofstream(box.path() + "/rules", std::ios::app)
        << "sudo cat /var/lib/rancher/k3s/server/node-token\t0\t\t\t" << box.path()
        << "/node-token\n";
    std::vector<Step> steps;
    steps.push_back(Record("setup node add", box,
                           Cli({"setup", "node", "add", "-u", "https://10.0.0.1:6443", "-t",
                                kJoinToken.value, "-f"})));
    steps.push_back(Record("setup node token", box, Cli({"setup", "node", "token"})));
    return steps;
  }

  // The storage back end's port is the program's fixed 9500, so the address is what varies: a
  // loopback address of its own, free at run time, so that two suites can run side by side.
  std::string storage_address_;
  TestCa ca_;
  HttpsServer cloud_{ca_, [](const HttpRequest& r) {
                       if (r.target.find("registrationRequirements") != std::string::npos)
                         return Respond(200, "OK", R"({"dependencies":[{"hostname":"d.example"}]})",
                                        "application/json");
                       return Respond(200, "OK", kValid);
                     }};
  Tinyproxy proxy_{"pu", kProxyPassword.value, {cloud_.port()}};
  mutable mode_t docker_data_mode_ = 0;
  mutable bool docker_data_left_ = true;
};

TEST_F(SecretsAudit, NoSecretOnACommandLineInTheOutputOrInAFileOthersCanRead) {
  // The storage back end the high-availability steps wait for.
  std::unique_ptr<SilentListener> storage;
  std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 64 && !storage; ++attempt) {
    storage_address_ =
        "127.77." + std::to_string(pick() % 256) + "." + std::to_string(1 + pick() % 254);
    try {
      storage = std::make_unique<SilentListener>(storage_address_, 9500);
    } catch (const std::exception&) {
    }
  }
  ASSERT_TRUE(storage) << "no free loopback address for port 9500";
  std::vector<std::vector<Step>> flows(6);
  const std::function<std::vector<Step>()> runs[] = {
      [&] { return HighAvailability(); },  // first: it waits 30 s
      [&] { return DockerOnTheAppliance(); },
      [&] { return Kubernetes("direct"); },
      [&] { return Kubernetes("proxy"); },
      [&] { return Kubernetes("cloud-native"); },
      [&] { return Nodes(); },
  };
  RunSideBySide(
      std::size(runs), [&](std::size_t i) { flows[i] = runs[i](); }, std::size(runs));

  std::vector<Step> steps;
  for (auto& flow : flows)
    for (auto& step : flow) steps.push_back(std::move(step));

  // Each flow ran to its end, and the secrets did reach the places meant for them: the audit
  // below is not looking at runs that never carried them.
  std::map<std::string, const Step*> by_flow;
  for (const auto& step : steps) by_flow[step.flow] = &step;
  const auto ends = [&](const std::string& flow, const std::string& line) {
    SCOPED_TRACE(flow);
    ASSERT_TRUE(by_flow.contains(flow));
    EXPECT_TRUE(by_flow[flow]->run.out.ends_with(line)) << by_flow[flow]->run.out;
    EXPECT_EQ(by_flow[flow]->run.status, 0) << by_flow[flow]->run.err;
  };
  ends("install -e docker (appliance, proxy)", "Zelkora gateway installed successfully\n");
  const std::string plan_end = "Dry run: nothing was registered, installed or stored.\n";
  ends("install -e docker --dry-run (appliance, proxy)", plan_end);
  for (const char* mode : {"direct", "proxy", "cloud-native"})
    ends(std::string("install --dry-run (k8s, ") + mode + ")", plan_end);
  // The dry runs leave no file: the Docker rehearsal and the throw-away login are gone.
  for (const auto& step : steps)
    if (step.flow.find("--dry-run") != std::string::npos)
      for (const auto& file : step.files) ADD_FAILURE() << step.flow << ": " << file.path;
  ends("uninstall -e docker", "Successfully Uninstalled Zelkora Gateway in Docker environment.\n");
  for (const char* mode : {"direct", "proxy", "cloud-native"})
    ends(std::string("install (k8s, ") + mode + ")", "Zelkora gateway installed successfully\n");
  ends("uninstall (k8s)", "Successfully Uninstalled Zelkora Gateway in K8s environment.\n");
  // The debug lines were written: the validator pods' proxy password and the cloud's activation
  // token in the requirements request stand masked in them.
  EXPECT_THAT(by_flow["install (k8s, proxy)"]->run.err,
              ::testing::HasSubstr(" -U pu -P '********'\n"));
  EXPECT_THAT(by_flow["install (k8s, direct)"]->run.err,
              ::testing::ContainsRegex("debug: GET https://" + Cloud() +
                                       "/saregandlicdownload.do\\?action=registrationRequirements&"
                                       "activation_token=\\*{8}: 200 OK, [0-9]+\\.[0-9]{3}s\n"));
  ends("setup init --enable-ha",
       "HA enabled successfully\nwaiting for longhorn to come up\n"
       "Waiting for longhorn-backend (1/9)\nlonghorn is running\n"
       "Waiting for metallb to come up (1/30)\nMetallb is running ✔\n");
  EXPECT_NE(by_flow["setup init --enable-ha"]->log.find("helm\tinstall\tipaddresspool\t"),
            std::string::npos);
  ends("setup node add", "Joined new node to existing node\n");
  ends("setup node token", kJoinToken.value + "\n\n");
  const std::string login = "helm\tregistry\tlogin\t-u\trobot\t--password-stdin\t";
  for (const char* flow : {"install --dry-run (k8s, direct)", "install (k8s, direct)",
                           "install (k8s, proxy)", "setup init --enable-ha"}) {
    SCOPED_TRACE(flow);
    EXPECT_NE(by_flow[flow]->log.find(" stdin " + kRegistryPassword.value + "\n"),
              std::string::npos)
        << "the registry password went to helm on its standard input";
  }
  // Where the Docker gateway keeps its secrets in plain text, for its containers to read.
  const Step& docker = *by_flow["install -e docker (appliance, proxy)"];
  std::map<std::string, std::set<const Secret*>> docker_files;
  for (const auto& file : docker.files) docker_files[file.path] = file.secrets;
  const std::string data = "$HOME/zelkora_gateway/";
  EXPECT_EQ(docker_files[data + "regInfo"],
            (std::set<const Secret*>{&kToken, &kApiKey, &kApiSecret}));
  EXPECT_EQ(docker_files[data + "proxyInfo"], std::set<const Secret*>{&kProxyPassword});
  EXPECT_EQ(docker_files[data + "gateway-compose.yml"], std::set<const Secret*>{&kDbPassword});
  bool configured = false, scripted = false;
  for (const auto& call : docker.calls) {
    configured |=
        call.starts_with(kAgentConfigure + "-K\t" + kApiKey.value + "\t-S\t" + kApiSecret.value);
    scripted |= call.starts_with("sh\t-c\t");  // the agent's script, through /bin/sh
  }
  EXPECT_TRUE(configured) << docker.log;
  EXPECT_TRUE(scripted) << docker.log;
  // The Kubernetes install's secrets reach helm and kubectl on their standard input, and no
  // file of the Kubernetes flows holds one.
  const auto handed = [&](const std::string& flow, const std::string& call,
                          const std::vector<const Secret*>& secrets) {
    SCOPED_TRACE(flow);
    std::string input;
    for (const auto& [command, text] : Inputs(by_flow[flow]->log))
      if (command.starts_with(call)) input = text;
    for (const Secret* secret : secrets) EXPECT_TRUE(Holds(input, *secret)) << secret->name;
  };
  const std::vector<const Secret*> in_values = {&kToken,      &kApiKey,           &kApiSecret,
                                                &kDbPassword, &kRegistryPassword, &kSnmp};
  handed("install (k8s, direct)", "helm\tinstall\t", in_values);
  handed("install (k8s, proxy)", "helm\tinstall\t", {&kProxyPassword});
  handed("install (k8s, cloud-native)", "kubectl\tcreate\tsecret\t",
         {&kToken, &kApiKey, &kApiSecret});
  for (const auto& step : steps)
    if (step.flow.ends_with("(k8s)") || step.flow.starts_with("install (k8s"))
      for (const auto& file : step.files) ADD_FAILURE() << step.flow << ": " << file.path;
  // The binary's own secret options show as asterisks in the process list.
  const auto masked = [](const std::string& option, const Secret& secret) {
    return "\t" + option + "\t" + std::string(secret.value.size(), '*') + "\t";
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.flow);
    for (const auto& cmdline : step.cmdlines) {
      if (step.flow.starts_with("install")) {
        EXPECT_NE(cmdline.find(masked("-k", kToken)), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find(masked("-s", kRegistryPassword)), std::string::npos) << cmdline;
      }
      if (step.flow == "setup init --enable-ha") {
        EXPECT_NE(cmdline.find(masked("-s", kRegistryPassword)), std::string::npos) << cmdline;
      }
      if (step.flow == "setup node add") {
        EXPECT_NE(cmdline.find(masked("-t", kJoinToken)), std::string::npos) << cmdline;
      }
    }
  }
  EXPECT_EQ(docker_data_mode_, 0700u) << "the Docker gateway's data directory";
  EXPECT_FALSE(docker_data_left_);

  // The audit: secret x channel, every finding either absent or a named exception.
  std::map<std::string, std::map<std::string, std::set<std::string>>> table;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.flow);
    for (const Secret* each : kSecrets) {
      const Secret& secret = *each;
      SCOPED_TRACE(secret.name);
      for (const auto& call : step.calls) {
        if (!Holds(call, secret)) continue;
        const Exception* exception = ExceptionFor(secret, call);
        EXPECT_NE(exception, nullptr) << "on a command line: " << call;
        table[secret.name]["argv"].insert(exception ? "exception: " + exception->why
                                                    : "LEAK in " + step.flow);
      }
      for (const auto& cmdline : step.cmdlines) {
        EXPECT_FALSE(Holds(cmdline, secret)) << "in the process list: " << cmdline;
        if (Holds(cmdline, secret)) table[secret.name]["process list"].insert("LEAK");
      }
      for (const auto& [call, input] : Inputs(step.log)) {
        if (!Holds(input, secret)) continue;
        std::string command = call.substr(0, call.find('\t', call.find('\t') + 1));
        command[command.find('\t')] = ' ';
        table[secret.name]["standard input"].insert(command);
      }
      const bool printed = Holds(step.run.out, secret) || Holds(step.run.err, secret);
      // Printing the join command is what setup node token is for.
      const bool purpose = step.flow == "setup node token" && &secret == &kJoinToken;
      EXPECT_TRUE(!printed || purpose) << "printed";
      if (printed)
        table[secret.name]["output"].insert(purpose ? "exception: setup node token prints the "
                                                      "join command, its purpose"
                                                    : "LEAK in " + step.flow);
      for (const auto& file : step.files) {
        if (!file.secrets.contains(&secret)) continue;
        EXPECT_FALSE(file.others_can_read) << file.path << " " << file.modes;
        table[secret.name]["files"].insert((file.others_can_read ? "LEAK " : "private ") +
                                           file.path + " (" + file.modes + ")");
      }
    }
  }
  if (std::getenv("ZC_PRINT_AUDIT") != nullptr) {
    for (const Secret* secret : kSecrets)
      for (const char* channel : {"argv", "process list", "standard input", "output", "files"}) {
        std::string cell;
        for (const auto& entry : table[secret->name][channel])
          cell += (cell.empty() ? "" : "; ") + entry;
        std::printf("| %s | %s | %s |\n", secret->name.c_str(), channel,
                    cell.empty() ? "none" : cell.c_str());
      }
    for (const auto& step : steps)
      std::printf("flow %s: status %d, %zu children, %zu process-list views\n", step.flow.c_str(),
                  step.run.status, step.calls.size(), step.cmdlines.size());
  }
}

// The support bundle after a Docker install and after a Kubernetes install whose cluster hands
// every secret of the install back in its values, secrets, objects, events and the gateway's
// logs, as it is, in Base64 and enciphered: none of them is in any file of either archive.
TEST_F(SecretsAudit, TheSupportBundleHoldsNoSecretInAnyEncoding) {
  const Secret auth_token{"auth token", "auth-AUDIT-3Wq8zu"};
  const std::string answer =
      "<registration><status>valid</status><client_id>c-1</client_id><uuId>" + auth_token.value +
      "</uuId><api_server>api.example</api_server><api_key>" + kApiKey.value +
      "</api_key><api_secret>" + kApiSecret.value +
      "</api_secret><managed_server>m.example</managed_server></registration>";
  HttpsServer cloud{ca_, [&answer](const HttpRequest& r) {
                      if (r.target.find("registrationRequirements") != std::string::npos)
                        return Respond(200, "OK", R"({"dependencies":[]})", "application/json");
                      return Respond(200, "OK", answer);
                    }};
  const std::string cloud_host = "localhost:" + std::to_string(cloud.port());
  // The database password as the install enciphers it for the gateway.
  const settings::GatewaySettings gateway = settings::ReadGatewaySettings(system::MapEnvironment(
      {{"ZELKORA_DB_PASSWORD", kDbPassword.value}, {"ZELKORA_DB_CIPHER_KEY", kCipherKey.value}}));
  const auto nonce = crypto::ParseNonce(gateway.db_cipher_nonce);
  ASSERT_TRUE(nonce.has_value());
  const auto sealed = crypto::EncryptAESGCM(kCipherKey.value, kDbPassword.value, *nonce);
  ASSERT_TRUE(sealed.has_value());
  std::vector<std::pair<std::string, std::string>> forms;  // secret's name, form
  std::string every_form;
  for (const Secret* secret : kSecrets) {
    if (secret == &kJoinToken) continue;  // the appliance's cluster, not the gateway's install
    for (const auto& form : Forms(*secret)) forms.emplace_back(secret->name, form);
  }
  for (const auto& form : Forms(auth_token)) forms.emplace_back(auth_token.name, form);
  forms.emplace_back("database password (enciphered)", *sealed);
  for (const auto& [name, form] : forms) every_form += "  leaked " + name + ": " + form + "\n";
  // The Docker install below is given no registry password or SNMP credentials: its gateway
  // cannot log them.
  std::string docker_forms;
  for (const auto& [name, form] : forms)
    if (name != kRegistryPassword.name && name != kSnmp.name)
      docker_forms += "  leaked " + name + ": " + form + "\n";

  // Every file of the archive `archive` holds none of the forms; the files `redacted` exist and
  // show where a secret stood.
  const auto audit = [&](const std::string& flow, Sandbox& box, const std::string& archive,
                         const std::vector<std::string>& redacted,
                         const std::vector<std::string>& absent) {
    SCOPED_TRACE(flow);
    EXPECT_EQ(ModeOf(archive), 0600u);
    const std::string unpacked = box.path() + "/unpacked-" + std::to_string(ModeOf(archive));
    fs::create_directories(unpacked);
    const RunResult tar = RunProcess({"/bin/tar", "-xzf", archive, "-C", unpacked}, {});
    ASSERT_EQ(tar.status, 0) << tar.err;
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(unpacked)) top.push_back(entry.path().string());
    ASSERT_EQ(top.size(), 1u);
    const std::vector<std::string> files = RegularFiles(top[0]);
    EXPECT_GT(files.size(), 5u);
    for (const auto& file : files) {
      const std::string content = ReadFile(top[0] + "/" + file);
      for (const auto& [name, form] : forms)
        EXPECT_EQ(content.find(form), std::string::npos) << name << " in " << file;
    }
    for (const auto& file : redacted)
      EXPECT_NE(ReadFile(top[0] + "/" + file).find("********"), std::string::npos) << file;
    for (const auto& file : absent) EXPECT_FALSE(Exists(top[0] + "/" + file)) << file;
  };

  {  // Docker, through the proxy; the services' logs repeat every secret.
    Sandbox box;
    Common(box);
    box.Fake({"docker", "docker-compose"});
    box.Rule("docker compose version", 1);
    box.Rule("docker-compose * logs *", 0, "kestro | starting\n" + docker_forms);
    Tinyproxy proxy("pu", kProxyPassword.value, {cloud.port()});
    const std::vector<std::string> install = {"install",
                                              "-u",
                                              cloud_host,
                                              "-k",
                                              kToken.value,
                                              "-e",
                                              "docker",
                                              "-i",
                                              "127.0.0.1",
                                              "-p",
                                              std::to_string(proxy.port()),
                                              "-U",
                                              "pu",
                                              "-P",
                                              kProxyPassword.value};
    const RunResult installed = box.Exec(Cli(install));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const std::string archive = box.path() + "/docker-bundle.tar.gz";
    const RunResult bundle = box.Exec(Cli({"support-bundle", "-e", "docker", "-f", archive}));
    ASSERT_EQ(bundle.status, 0) << bundle.out << bundle.err;
    EXPECT_TRUE(bundle.out.ends_with("Support bundle written to " + archive + "\n")) << bundle.out;
    for (const auto& [name, form] : forms) EXPECT_EQ(bundle.err.find(form), std::string::npos);
    audit("docker", box, archive,
          {"docker/compose-logs.txt", "docker/data/proxyInfo", "docker/data/gateway-compose.yml"},
          {"docker/data/regInfo"});
  }
  {  // Kubernetes: the cluster answers with the secrets the install handed it.
    Sandbox box;
    Common(box);
    KubernetesFakes(box);
    WriteFile(box.path() + "/registration.yaml", "snmp_trap_v3_credentials: " + kSnmp.value + "\n");
    const RunResult installed =
        box.Exec(Cli({"install", "-u", cloud_host, "-k", kToken.value, "-R", "reg.local:5000", "-a",
                      "robot", "-s", kRegistryPassword.value, "--registration-config",
                      box.path() + "/registration.yaml"}));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    const nlohmann::json values = {
        {"kestro",
         {{"reginfo",
           {{"ACTIVATION_KEY", kToken.value},
            {"API_KEY", kApiKey.value},
            {"API_SECRET", kApiSecret.value},
            {"AUTH_TOKEN", auth_token.value},
            {"CLIENT_ID", "c-1"}}}}},
        {"postgres",
         {{"username", "zelkora"},
          {"password", kDbPassword.value},
          {"passwordEncrypted", *sealed}}},
        {"proxy", {{"ProxyUsername", "pu"}, {"ProxyPassword", kProxyPassword.value}}},
        {"repoUsername", "robot"},
        {"repoPassword", kRegistryPassword.value},
        {"snmp_trap_v3_credentials", kSnmp.value}};
    box.Rule("helm get values solvane-gw *", 0, values.dump());
    box.Rule("helm get manifest solvane-gw *", 0,
             "---\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: kestro\n");
    box.Rule("kubectl get deployment kestro *", 0,
             R"({"spec":{"selector":{"matchLabels":{"app":"kestro"}}}})");
    box.Rule("kubectl get pods -n default -o json", 0,
             R"({"items":[{"metadata":{"name":"kestro-7d9","labels":{"app":"kestro"}}},)"
             R"({"metadata":{"name":"other-1","labels":{"app":"other"}}}]})");
    box.Rule("kubectl logs kestro-7d9 *", 0, "[kestro] starting\n" + every_form);
    // The chart's own secret, as kubectl decodes it for the program.
    box.Rule("kubectl get secrets -n default -o go-template={{range .items}}{{if *", 0,
             "ACTIVATION_KEY=" + kToken.value + "\nAPI_KEY=" + kApiKey.value +
                 "\nAPI_SECRET=" + kApiSecret.value + "\nAUTH_TOKEN=" + auth_token.value +
                 "\n--zelkora-support-value--\n");
    box.Rule("kubectl get all,* -o yaml", 0,
             "items:\n- kind: Deployment\n  spec:\n    containers:\n    - env:\n      - name: DB\n"
             "        value: " +
                 kDbPassword.value +
                 "\n      - name: PROXY\n        value: " + kProxyPassword.value + "\n");
    box.Rule(
        "kubectl get events *", 0,
        "Warning Failed pod/kestro-7d9 pull: unauthorized robot:" + kRegistryPassword.value + "\n");
    const std::string archive = box.path() + "/k8s-bundle.tar.gz";
    const RunResult bundle = box.Exec(Cli({"support-bundle", "-f", archive}));
    ASSERT_EQ(bundle.status, 0) << bundle.out << bundle.err;
    for (const auto& [name, form] : forms) EXPECT_EQ(bundle.err.find(form), std::string::npos);
    audit("kubernetes", box, archive,
          {"kubernetes/helm-values.json", "kubernetes/logs/kestro-7d9.log",
           "kubernetes/objects.yaml", "kubernetes/events.txt"},
          {"kubernetes/logs/other-1.log"});
  }
}

}  // namespace
}  // namespace zelkora::test_support
