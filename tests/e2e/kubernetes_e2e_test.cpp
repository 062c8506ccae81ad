// The Kubernetes path end to end with the real helm and kubectl: an API server stand-in
// (tests/e2e/apiserver.py, HTTPS with a test CA and a bearer token in a kubeconfig), Debian's
// docker-registry with TLS and a bcrypt htpasswd login holding stand-in charts pushed with the
// real helm (tests/e2e/charts), and a local HTTPS cloud. Only what cannot run here is faked: the
// validator pod's attach, the node's name lookups and dpkg (tests/e2e/bin), "service" and the K3s
// setup script.
//
// helm treats registries on loopback addresses specially, so, as the registry login test does,
// the bed runs in network, mount and pid namespaces of its own: the registry listens on a
// TEST-NET-1 address given to that namespace's loopback interface under a name that only the
// namespace's /etc/hosts knows, and everything else on 127.0.0.1 at ports picked at run time.
// The outer test re-runs this binary inside those namespaces; when its first process ends, the
// kernel ends every process of the bed with it. The pid namespace gets a /proc of its own: the
// leak checker of a sanitizer build reads its own threads there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/proxy.h"
#include "support/registry.h"
#include "support/tls_server.h"

extern char** environ;

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kRegistryName = "registry.zelkora.test";
constexpr const char* kRegistryAddress = "192.0.2.10";
constexpr const char* kRegistryUser = "zc-robot";
// Blanks, a comma and a quote: the login and the pulls must take it as it is.
constexpr const char* kRegistryPassword = "robot pass, \"1\"";
constexpr const char* kToken = "bed-token-1";
constexpr const char* kChartPath = "/zelkora-registry/gateway-cluster-charts";
constexpr const char* kDependency = "deps.zelkora.test";

constexpr const char* kBedDirEnv = "ZC_E2E_BED_DIR";
constexpr const char* kInnerFilter = "DISABLED_KubernetesBed.*";
constexpr int kSetupFailed = 77;

const std::string kNamespaceSetup = std::string("{ ip link set lo up && ip addr add ") +
                                    kRegistryAddress +
                                    "/32 dev lo && mount --make-rprivate / && mount --bind \"$" +
                                    kBedDirEnv + "/hosts\" /etc/hosts && mount --bind \"$" +
                                    kBedDirEnv + "/dpkg\" /usr/bin/dpkg; } || exit 77; exec \"$@\"";

std::string Tool(const char* name, const char* override_env) {
  if (const char* path = std::getenv(override_env); path != nullptr && *path != '\0') return path;
  return std::string(ZC_SOURCE_DIR "/build/tools/") + name;
}
std::string RealHelm() { return Tool("helm", "ZC_REAL_HELM"); }
std::string RealKubectl() { return Tool("kubectl", "ZC_REAL_KUBECTL"); }
constexpr const char* kPython = "/usr/bin/python3";
const std::string kBedSource = ZC_SOURCE_DIR "/tests/e2e";

std::string HostsFile() {
  return "127.0.0.1\tlocalhost " + std::string(kDependency) + "\n" + kRegistryAddress + "\t" +
         kRegistryName + "\n";
}

// Why the bed cannot run here, or "".
std::string Unavailable() {
  if (::geteuid() != 0) return "network and mount namespaces need root";
  for (const std::string& tool : {RealHelm(), RealKubectl()})
    if (::access(tool.c_str(), X_OK) != 0)
      return "no real " + tool + " (scripts/fetch-tools.sh puts helm and kubectl in build/tools)";
  if (std::string why = TestRegistry::Unavailable(); !why.empty()) return why;
  for (const char* program : {kPython, "/usr/bin/unshare", "/usr/sbin/ip"})
    if (::access(program, X_OK) != 0) return std::string("no ") + program + " on this machine";
  return "";
}

// The benchmarks' probe of the program's own CPU (bench/rusage_preload.c), when it was built.
constexpr const char* kPreloadEnv = "ZC_E2E_RUSAGE_PRELOAD";
std::string Preload() {
#if defined(__SANITIZE_ADDRESS__)
  return "";  // the sanitizer's runtime must be the first library loaded
#endif
  if (const char* path = std::getenv(kPreloadEnv); path != nullptr) return path;
  const std::string built = fs::path(ZC_BINARY).parent_path() / "zc_rusage_preload.so";
  return Exists(built) ? built : "";
}

// The bed's cases, or those that ZC_E2E_FILTER names (a gtest filter) while working on one.
std::string InnerFilter() {
  const char* filter = std::getenv("ZC_E2E_FILTER");
  return filter != nullptr && *filter != '\0' ? filter : kInnerFilter;
}

TEST(KubernetesEndToEnd, RealHelmAndKubectlAgainstTheBed) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::map<std::string, std::string> base_env = {
      {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}};
  if (const RunResult probe =
          RunProcess({"/usr/bin/unshare", "--net", "--mount", "/bin/true"}, base_env);
      probe.status != 0)
    GTEST_SKIP() << "cannot make network and mount namespaces here: " << probe.err;

  TempDir dir;
  WriteFile(dir / "hosts", HostsFile());
  // The host agent's package tool, whose path the program fixes: the bed's own in its mount
  // namespace.
  fs::copy_file(kBedSource + "/bin/dpkg", dir / "dpkg");
  std::map<std::string, std::string> env = base_env;
  env["HOME"] = dir / "home";
  env[kBedDirEnv] = dir.path();
  env[kPreloadEnv] = Preload();
  if (std::getenv("ZC_PRINT_FAULTS") != nullptr) env["ZC_PRINT_FAULTS"] = "1";
  fs::create_directories(dir / "home");
  const std::string hosts_before = ReadFile("/etc/hosts");
  const auto started = std::chrono::steady_clock::now();
  const RunResult run = RunProcess(
      {"/usr/bin/timeout", "-k", "5", "600", "/usr/bin/unshare", "--net", "--mount", "--pid",
       "--fork", "--kill-child", "--mount-proc", "/bin/sh", "-c", kNamespaceSetup, "sh",
       fs::read_symlink("/proc/self/exe").string(), std::string("--gtest_filter=") + InnerFilter(),
       "--gtest_also_run_disabled_tests", "--gtest_color=no"},
      env);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_EQ(ReadFile("/etc/hosts"), hosts_before);
  if (run.status == kSetupFailed)
    GTEST_SKIP() << "cannot set up the bed's network namespace here: " << run.err;
  // The cases' own report follows; a case that failed is named there.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("[  PASSED  ]"));
  EXPECT_EQ(run.out.find("[  FAILED  ]"), std::string::npos);
  std::cout << run.out << "the bed ran in " << seconds << " s\n";
}

// ---- inside the bed's namespaces ----------------------------------------------------------

int FreePort(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  socklen_t length = sizeof sa;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

// The API server stand-in as a child process; stopped and waited for at the end.
class ApiServer {
 public:
  ApiServer(const std::string& dir, const TestCa& ca) : dir_(dir) {
    fs::create_directories(dir);
    const std::vector<std::string> argv = {kPython,       kBedSource + "/apiserver.py",
                                           "--cert",      ca.cert_file(),
                                           "--key",       ca.key_file(),
                                           "--token",     kToken,
                                           "--log",       log(),
                                           "--port-file", dir + "/port"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/server.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* clean_env[] = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", nullptr};
    if (posix_spawn(&pid_, kPython, &actions, nullptr, args.data(),
                    const_cast<char**>(clean_env)) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 200 && pid_ > 0 && !Exists(dir + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port_ = std::atoi(ReadFile(dir + "/port").c_str());
  }
  ~ApiServer() { StopChild(pid_, std::chrono::milliseconds(5000)); }
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string log() const { return dir_ + "/requests.log"; }
  std::string output() const { return ReadFile(dir_ + "/server.out"); }
  // Every logged request, parsed.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::string text = ReadFile(log());
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return out;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string Kubeconfig(int port, const std::string& ca_file) {
  return "apiVersion: v1\nkind: Config\nclusters:\n- name: bed\n  cluster:\n"
         "    server: https://127.0.0.1:" +
         std::to_string(port) + "\n    certificate-authority: " + ca_file +
         "\ncontexts:\n- name: bed\n  context:\n    cluster: bed\n    user: operator\n"
         "current-context: bed\nusers:\n- name: operator\n  user:\n    token: " +
         kToken + "\n";
}

// What the suite shares: the CA, the registry with the charts, the cloud.
struct Bed {
  TestCa ca{"DNS:" + std::string(kRegistryName) + ",DNS:localhost,IP:127.0.0.1"};
  TempDir dir;
  std::unique_ptr<TestRegistry> registry;
  std::string repository;
  std::mutex mutex;
  std::string answer;  // the registration answer the cloud gives
  // Runs as a registration request arrives, before it is answered (a case that interrupts it).
  std::function<void()> on_registration;
  std::unique_ptr<HttpsServer> cloud;
  std::string setup_error;
};
Bed* bed = nullptr;

std::string RegistrationAnswer(const std::map<std::string, std::string>& fields) {
  std::string xml = "<registration><status>valid</status>";
  for (const auto& [name, value] : fields) {
    std::string escaped;
    for (unsigned char c : value) {
      if (c == '&')
        escaped += "&amp;";
      else if (c == '<')
        escaped += "&lt;";
      else if (c == '>')
        escaped += "&gt;";
      else if (c == '"')
        escaped += "&quot;";
      else if (c < 0x20)
        escaped += "&#" + std::to_string(c) + ";";
      else
        escaped += static_cast<char>(c);
    }
    xml += "<" + name + ">" + escaped + "</" + name + ">";
  }
  return xml + "</registration>";
}

const std::map<std::string, std::string> kPlainAnswer = {
    {"client_id", "client-7"},   {"uuId", "uuid-4"},      {"api_server", "api.example"},
    {"api_key", "key-2"},        {"api_secret", "sec-3"}, {"managed_server", "ms.example"},
    {"profile_type", "standard"}};

// The last line of `out`, without its line break.
std::string LastLine(const std::string& out);

// The stand-in's words for a pod that the kubelet or the scheduler cannot start.
constexpr const char* kPullFailing =
    "    e2e.test/waiting: \"ImagePullBackOff: Back-off pulling image: manifest unknown\"\n";
constexpr const char* kCrashing =
    "    e2e.test/waiting: \"CrashLoopBackOff: back-off 40s restarting failed container\"\n"
    "    e2e.test/log: \"starting\\nconnect to postgres:5432: refused\\n\"\n";
constexpr const char* kUnschedulable =
    "    e2e.test/unschedulable: \"0/1 nodes are available: 1 Insufficient memory.\"\n";

// The program and what it cost: the wall time and, through the shell's own account, the CPU of
// the program and its children.
struct Costed {
  RunResult run;
  double wall_s = 0;
  double cpu_s = 0;
};

class DISABLED_KubernetesBed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bed = new Bed;
    if (std::getenv(kBedDirEnv) == nullptr) return;
    bed->answer = RegistrationAnswer(kPlainAnswer);
    bed->cloud = std::make_unique<HttpsServer>(bed->ca, [](const HttpRequest& r) {
      if (r.target.find("registrationRequirements") != std::string::npos)
        return Respond(200, "OK",
                       std::string(R"({"dependencies":[{"hostname":")") + kDependency + "\"}]}",
                       "application/json");
      std::function<void()> hook;
      {
        std::lock_guard lock(bed->mutex);
        hook = bed->on_registration;
      }
      if (hook) hook();
      std::lock_guard lock(bed->mutex);
      return Respond(200, "OK", bed->answer);
    });
    const int port = FreePort(kRegistryAddress);
    bed->repository = std::string(kRegistryName) + ":" + std::to_string(port);
    const IssuedCertificate certificate{bed->ca.ca_file(), bed->ca.cert_file(), bed->ca.key_file()};
    bed->registry = std::make_unique<TestRegistry>(bed->dir / "registry", kRegistryAddress, port,
                                                   certificate, kRegistryUser, kRegistryPassword);
    if (!bed->registry->running()) {
      bed->setup_error = "registry: " + bed->registry->error();
      return;
    }
    // The stand-in charts, packaged and pushed with the real helm under a login of its own.
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"HOME", bed->dir / "pusher"},
                                              {"SSL_CERT_FILE", bed->ca.ca_file()}};
    fs::create_directories(bed->dir / "pusher");
    RunResult login = RunProcess(
        {RealHelm(), "registry", "login", bed->repository, "-u", kRegistryUser, "--password-stdin"},
        env, kRegistryPassword);
    if (login.status != 0) {
      bed->setup_error = "helm registry login: " + login.err;
      return;
    }
    for (const char* chart :
         {"solvane-gw", "webprobe", "app-one", "metallb", "longhorn", "ipaddresspool"}) {
      RunResult package = RunProcess(
          {RealHelm(), "package", kBedSource + "/charts/" + chart, "-d", bed->dir / "packages"},
          env);
      const std::string file = package.out.substr(package.out.rfind(' ') + 1);
      RunResult push = RunProcess({RealHelm(), "push", file.substr(0, file.find('\n')),
                                   "oci://" + bed->repository + kChartPath},
                                  env);
      if (package.status != 0 || push.status != 0) {
        bed->setup_error = std::string("pushing ") + chart + ": " + package.err + push.err;
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    delete bed;
    bed = nullptr;
  }

  void SetUp() override {
    if (std::getenv(kBedDirEnv) == nullptr)
      GTEST_SKIP() << "runs only inside the namespaces that "
                      "KubernetesEndToEnd.RealHelmAndKubectlAgainstTheBed makes";
    ASSERT_EQ(bed->setup_error, "");
    {
      std::lock_guard lock(bed->mutex);
      bed->answer = RegistrationAnswer(kPlainAnswer);
      bed->on_registration = nullptr;
    }
    api_ = std::make_unique<ApiServer>(box_.path() + "/apiserver", bed->ca);
    ASSERT_TRUE(api_->running()) << api_->output();
    // The real helm first on PATH; kubectl through the attach stand-in; nslookup faked.
    fs::create_symlink(fs::absolute(RealHelm()), box_.bin() + "/helm");
    for (const char* script : {"kubectl", "nslookup"})
      fs::copy_file(kBedSource + "/bin/" + script, box_.bin() + "/" + script);
    WriteFile(box_.HostPath("/etc/hosts"), HostsFile());
    WriteFile(box_.home() + "/.kube/config", Kubeconfig(api_->port(), bed->ca.ca_file()));
    fs::create_directories(box_.path() + "/tmp");
    auto& env = box_.env();
    env["KUBECONFIG"] = box_.home() + "/.kube/config";
    env["SSL_CERT_FILE"] = bed->ca.ca_file();
    env["TMPDIR"] = box_.path() + "/tmp";
    env["ZC_E2E_KUBECTL"] = fs::absolute(RealKubectl()).string();
  }

  void TearDown() override {
    if (HasFailure() && api_) std::cout << "API server log:\n" << ReadFile(api_->log());
  }

  std::string Cloud() const { return "localhost:" + std::to_string(bed->cloud->port()); }
  std::size_t CloudRequests() const { return bed->cloud->requests().size(); }
  void Answer(const std::map<std::string, std::string>& fields) {
    std::lock_guard lock(bed->mutex);
    bed->answer = RegistrationAnswer(fields);
  }

  RunResult Install(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"install",     "-u", Cloud(),          "-k",
                                     "act-1",       "-R", bed->repository,  "-a",
                                     kRegistryUser, "-s", kRegistryPassword};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.Cli(args);
  }
  std::vector<std::string> InstallArguments(std::vector<std::string> extra) {
    std::vector<std::string> args = {fs::path(ZC_BINARY).string(),
                                     "install",
                                     "-u",
                                     Cloud(),
                                     "-k",
                                     "act-1",
                                     "-R",
                                     bed->repository,
                                     "-a",
                                     kRegistryUser,
                                     "-s",
                                     kRegistryPassword};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  RunResult Status(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "status");
    return box_.Cli(extra);
  }
  static nlohmann::json Json(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false);
  }
  // `argv` in the sandbox under the shell, whose own account ("times") gives the CPU of the
  // program and its children.
  Costed Timed(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "\"$0\" \"$@\"; s=$?; times >&2; exit $s"});
    const auto started = std::chrono::steady_clock::now();
    Costed costed{box_.Exec(argv), 0, 0};
    costed.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The last line of "times": the children's user and system time, as "0m1.234s 0m0.056s".
    const std::string line = LastLine(costed.run.err);
    double um = 0, us = 0, sm = 0, ss = 0;
    if (std::sscanf(line.c_str(), "%lfm%lfs %lfm%lfs", &um, &us, &sm, &ss) == 4)
      costed.cpu_s = 60 * um + us + 60 * sm + ss;
    return costed;
  }
  // A pod of the gateway's deployment (its labels) that the stand-in reports with `annotation`.
  void AddGatewayPod(const std::string& name, const std::string& annotations) {
    const std::string pod =
        "apiVersion: v1\nkind: Pod\nmetadata:\n  name: " + name +
        "\n  labels: {app: solvane-gw}\n  annotations:\n" + annotations +
        "spec:\n  containers:\n  - name: kestro\n    image: " + bed->repository +
        "/zelkora-registry/kestro:1\n";
    const RunResult run = Kubectl({"apply", "-f", "-"}, pod);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  void AddGatewayPods() {
    AddGatewayPod("solvane-gw-pull", kPullFailing);
    AddGatewayPod("solvane-gw-crash", kCrashing);
    AddGatewayPod("solvane-gw-pending", kUnschedulable);
  }
  RunResult Uninstall(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"uninstall"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.Cli(args);
  }
  // The real tools as the operator runs them, in the sandbox's environment.
  RunResult Kubectl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), RealKubectl());
    return box_.Exec(args, input);
  }
  RunResult Helm(std::vector<std::string> args) {
    args.insert(args.begin(), RealHelm());
    return box_.Exec(args);
  }
  // A release of a chart from the bed's registry, installed by hand.
  void HelmInstall(const std::string& release, const std::string& chart,
                   const std::string& ns = "default") {
    Helm({"registry", "login", bed->repository, "-u", kRegistryUser, "-p", kRegistryPassword});
    const RunResult run =
        Helm({"install", release, "oci://" + bed->repository + kChartPath + "/" + chart, "-n", ns});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  // Every object of the kinds the gateway touches, as kind/namespace/name lines.
  std::set<std::string> Objects() {
    const RunResult run = Kubectl(
        {"get",
         "configmaps,secrets,deployments,services,pods,serviceaccounts,roles,rolebindings,"
         "clusterrolebindings,namespaces",
         "-A", "-o",
         "jsonpath={range .items[*]}{.kind}/{.metadata.namespace}/{.metadata.name}{\"\\n\"}{end}"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> objects;
    size_t start = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
      objects.insert(run.out.substr(start, end - start));
    return objects;
  }
  // The values the gateway chart received, as its ConfigMap renders them.
  nlohmann::json ChartValues(const std::string& ns = "default") {
    const RunResult run = Kubectl({"get", "configmap", "solvane-gw-values", "-n", ns, "-o",
                                   "jsonpath={.data.values\\.json}"});
    EXPECT_EQ(run.status, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
  }
  std::vector<std::string> Releases(const std::string& ns = "default") {
    const RunResult run = Helm({"list", "-a", "-q", "-n", ns});
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
      names.push_back(run.out.substr(start, end - start));
    return names;
  }
  // The requests the stand-in logged for `path_part` with `method`.
  int Logged(const std::string& method, const std::string& path_part) {
    int count = 0;
    for (const auto& r : api_->Requests())
      if (r["method"] == method &&
          r["path"].get<std::string>().find(path_part) != std::string::npos)
        ++count;
    return count;
  }

  // The registrations the cloud received.
  std::size_t Registrations() const {
    std::size_t count = 0;
    for (const auto& r : bed->cloud->requests())
      count += r.target.find("automaticRegistration") != std::string::npos;
    return count;
  }
  // Puts the bed's interrupt wrapper (bin/interrupt) in front of `program`: the first call that
  // matches `match` signals the program with `signal` (none when empty) and then runs, fails or
  // hangs (`then`). Untrap() takes it away again.
  void Trap(const std::string& program, const std::string& match, const std::string& signal,
            const std::string& then) {
    fs::rename(box_.bin() + "/" + program, box_.path() + "/real-" + program);
    fs::copy_file(kBedSource + "/bin/interrupt", box_.bin() + "/" + program);
    fs::remove_all(TrapDir());
    fs::create_directories(TrapDir());
    auto& env = box_.env();
    env["ZC_E2E_TRAP_REAL"] = box_.path() + "/real-" + program;
    env["ZC_E2E_TRAP_DIR"] = TrapDir();
    env["ZC_E2E_TRAP_MATCH"] = match;
    env["ZC_E2E_TRAP_SIGNAL"] = signal;
    env["ZC_E2E_TRAP_THEN"] = then;
    trapped_ = program;
  }
  void Untrap() {
    if (trapped_.empty()) return;
    fs::remove(box_.bin() + "/" + trapped_);
    fs::rename(box_.path() + "/real-" + trapped_, box_.bin() + "/" + trapped_);
    trapped_.clear();
  }
  std::string TrapDir() const { return box_.path() + "/trap"; }
  // The process id of the program that the trap caught, once it did.
  pid_t TrappedProgram(std::chrono::seconds patience = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!Exists(TrapDir() + "/pid") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return static_cast<pid_t>(std::atoi(ReadFile(TrapDir() + "/pid").c_str()));
  }
  // The install's claim and kept answer, when they are there.
  bool ClaimLeft() {
    return Kubectl({"get", "configmap", "solvane-gw-install-claim"}).status == 0 ||
           Kubectl({"get", "secret", "solvane-gw-registration"}).status == 0;
  }
  // The versions the version list names, as one text.
  std::string VersionList() {
    return Kubectl(
               {"get", "configmap", "kestro-version-info", "-o", "jsonpath={.data.versionInfo}"})
        .out;
  }

  Sandbox box_;
  std::unique_ptr<ApiServer> api_;
  std::string trapped_;
};

std::string LastLine(const std::string& out) {
  std::string text = out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

// A value as the chart's template prints it: text as it is, numbers and truth values in their
// own spelling, no value as helm prints nil.
std::string Printed(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "<nil>";
  return value.dump();
}

TEST_F(DISABLED_KubernetesBed, InstallWithThePreChecksThenUninstallLeavesTheClusterAsItWas) {
  // Someone else's release and config map share the namespace.
  HelmInstall("other", "webprobe", "kube-system");
  ASSERT_EQ(Kubectl({"create", "configmap", "unrelated", "--from-literal=a=b"}).status, 0);
  const std::set<std::string> before = Objects();

  // What the install costs against the real tools: its wall time and, with the benchmarks'
  // probe preloaded, the program's own CPU (its children's not counted).
  const std::string preload = std::getenv(kPreloadEnv) ? std::getenv(kPreloadEnv) : "";
  const std::string usage = box_.path() + "/rusage";
  if (!preload.empty()) {
    box_.env()["LD_PRELOAD"] = preload;
    box_.env()["ZC_RUSAGE_FILE"] = usage;
  }
  const auto started = std::chrono::steady_clock::now();
  RunResult run = Install();
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  box_.env().erase("LD_PRELOAD");
  double cpu_ms = 0, share_ms = 0;
  long rss_kb = 0;
  if (std::sscanf(ReadFile(usage).c_str(), "%lf %ld %lf", &cpu_ms, &rss_kb, &share_ms) == 3)
    std::printf(
        "install with the pre-checks: wall %.0f ms; own CPU %.1f ms (%.1f %% of the wall "
        "time), own share %.1f ms, peak RSS %.1f MB\n",
        wall_ms, cpu_ms, 100 * cpu_ms / wall_ms, share_ms, rss_kb / 1024.0);
  else
    std::printf("install with the pre-checks: wall %.0f ms\n", wall_ms);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Helm registry login successful\n"));
  EXPECT_THAT(run.out, HasSubstr("Repository check passed ✔\nCoredns status check passed ✔\n"
                                 "Zelkora cloud checks passed ✔ \n"));
  EXPECT_EQ(LastLine(run.out), "Zelkora gateway installed successfully");
  // helm's own lines about the pull, straight to the console; nothing of the program's.
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex("Pulled: " + bed->repository +
                          "/zelkora-registry/gateway-cluster-charts/solvane-gw:1.7.0\n"
                          "Digest: sha256:[0-9a-f]{64}\n")))
      << run.err;
  // The validator pods were really created and removed again, one per lookup from the cluster.
  EXPECT_EQ(Logged("POST", "/namespaces/default/pods"), 4);
  EXPECT_EQ(Logged("DELETE", "/pods/zelkora-collector-validator"), 4);
  EXPECT_EQ(Kubectl({"get", "pod", "zelkora-collector-validator"}).status, 1);
  // helm stored its release through client-go's protobuf bodies, which the stand-in read.
  EXPECT_GE(Logged("POST", "/namespaces/default/secrets"), 1);
  EXPECT_EQ(Releases(), std::vector<std::string>{"solvane-gw"});
  const RunResult versions =
      Kubectl({"get", "configmap", "kestro-version-info", "-o", "jsonpath={.data.versionInfo}"});
  EXPECT_THAT(versions.out, HasSubstr("appliance=3.2.1\n"));
  EXPECT_THAT(versions.out, HasSubstr("solvane-gw-chart=1.7.0\n"));
  const nlohmann::json values = ChartValues();
  EXPECT_EQ(values["isISO"], "false");
  EXPECT_EQ(values["imageRepository"], bed->repository);
  EXPECT_EQ(values["repoUsername"], kRegistryUser);
  EXPECT_EQ(values["kestro"]["reginfo"]["CLIENT_ID"], "client-7");
  EXPECT_EQ(values["kestro"]["reginfo"]["API_KEY"], "key-2");
  EXPECT_EQ(values["proxy"]["ConnectionType"], "direct");

  // A second install is refused by what the real helm lists, before the cloud is asked.
  const std::size_t asked = CloudRequests();
  run = Install({"--skip-prechecks"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(LastLine(run.out), "Gateway is already registered to cloud");
  EXPECT_EQ(CloudRequests(), asked);

  // The gateway's web probe and a third-party application join it, then all of it goes.
  HelmInstall("webprobe", "webprobe");
  HelmInstall("app-one", "app-one");
  run = Uninstall();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(LastLine(run.out), "Successfully Uninstalled Zelkora Gateway in K8s environment.");
  EXPECT_EQ(Releases(), std::vector<std::string>{});
  EXPECT_EQ(Releases("kube-system"), std::vector<std::string>{"other"});
  EXPECT_EQ(Objects(), before);
}

// A dry run with the pre-checks: the real tools check everything, the validator pods come and
// go, and then nothing of the cluster, the cloud or helm's logins has changed.
TEST_F(DISABLED_KubernetesBed, StatusTellsWhetherTheGatewayRunsAndWhyNot) {
  RunResult run = Status();
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_EQ(LastLine(run.out), "No gateway is installed in namespace default");

  // An install from another host stopped after the registration: its claim and kept answer say
  // so, and what finishes it.
  ASSERT_EQ(
      Kubectl({"create", "configmap", "solvane-gw-install-claim", "--from-literal=host=gw-a",
               "--from-literal=pid=4242", "--from-literal=started=2027-01-01T10:00:00Z",
               "--from-literal=renewed=2027-01-01T10:01:00Z", "--from-literal=step=registered"})
          .status,
      0);
  ASSERT_EQ(Kubectl({"create", "secret", "generic", "solvane-gw-registration",
                     "--from-literal=registration={}"})
                .status,
            0);
  run = Status();
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Interrupted install: an install stopped after the registration "
                                 "(process 4242 on host gw-a, started 2027-01-01T10:00:00Z); to "
                                 "finish it, run zelkora-collector-start install -n default with "
                                 "the options it was given: it finishes without a new "
                                 "registration\n"));
  EXPECT_EQ(Json(Status({"-o", "json"}).out)["interrupted_install"]["step"], "registered");
  ASSERT_EQ(Kubectl({"delete", "configmap", "solvane-gw-install-claim"}).status, 0);
  ASSERT_EQ(Kubectl({"delete", "secret", "solvane-gw-registration"}).status, 0);

  ASSERT_EQ(Install({"--skip-prechecks"}).status, 0);
  run = Status();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "Environment: k8s, namespace default\n"
            "Cloud: api.example (client client-7, managed server ms.example, profile standard)\n"
            "Release solvane-gw: deployed, revision 1, chart 1.7.0, app 3.2.1, updated " +
                Json(Status({"-o", "json"}).out)["release"]["updated"].get<std::string>() +
                "\nWorkloads:\n  Deployment solvane-gw: 1/1 ready\n"
                "Versions: appliance=3.2.1 k3s=1.29.0 kestro=17.0.0 packages=17.0.0 "
                "solvane-gw-chart=1.7.0 solvane-updater=2.2.2 webprobe=17.0.0\n"
                "The gateway is installed and running\n");

  // The deployment has no replica available: one pod cannot pull its image, one crashes, one
  // finds no node.
  ASSERT_EQ(
      Kubectl({"create", "configmap", "e2e-unavailable", "--from-literal=solvane-gw=1"}).status, 0);
  ASSERT_EQ(Kubectl({"annotate", "deployment", "solvane-gw", "touched=1"}).status, 0);
  AddGatewayPods();
  run = Status({"-o", "json"});
  EXPECT_EQ(run.status, 3) << run.out << run.err;
  const nlohmann::json status = Json(run.out);
  EXPECT_EQ(status["state"], "not-running");
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["gateway"]["cloud"], "api.example");
  ASSERT_EQ(status["workloads"].size(), 1u);
  const nlohmann::json& workload = status["workloads"][0];
  EXPECT_EQ(workload["ready"], 0);
  EXPECT_EQ(workload["desired"], 1);
  ASSERT_EQ(workload["pods_not_ready"].size(), 3u) << workload.dump();
  std::map<std::string, nlohmann::json> pods;
  for (const auto& pod : workload["pods_not_ready"]) pods[pod["name"]] = pod;
  EXPECT_EQ(pods["solvane-gw-pull"]["reason"], "ImagePullBackOff");
  EXPECT_EQ(pods["solvane-gw-pull"]["image"], bed->repository + "/zelkora-registry/kestro:1");
  EXPECT_EQ(pods["solvane-gw-pull"]["message"], "Back-off pulling image: manifest unknown");
  EXPECT_EQ(pods["solvane-gw-crash"]["reason"], "CrashLoopBackOff");
  EXPECT_EQ(pods["solvane-gw-crash"]["log"],
            (std::vector<std::string>{"starting", "connect to postgres:5432: refused"}));
  EXPECT_EQ(pods["solvane-gw-pending"]["reason"], "Unschedulable");
  EXPECT_EQ(pods["solvane-gw-pending"]["message"],
            "0/1 nodes are available: 1 Insufficient memory.");
  // Never a secret of the install, in either form.
  const std::string text = Status().out;
  for (const char* secret : {"key-2", "sec-3", "uuid-4", "act-1", kRegistryPassword})
    for (const std::string* out : {&std::as_const(run.out), &text})
      EXPECT_EQ(out->find(secret), std::string::npos) << secret;

  // What a status costs against helm's own status of the same release.
  const Costed ours = Timed({fs::path(ZC_BINARY).string(), "status", "-o", "json"});
  const Costed helms = Timed({RealHelm(), "status", "solvane-gw", "-o", "json"});
  // The program's own CPU, its children's not counted (bench/rusage_preload.c), when built.
  double own_ms = -1;
  if (const std::string preload = Preload(); !preload.empty()) {
    box_.env()["LD_PRELOAD"] = preload;
    box_.env()["ZC_RUSAGE_FILE"] = box_.path() + "/status-rusage";
    Status({"-o", "json"});
    box_.env().erase("LD_PRELOAD");
    if (std::sscanf(ReadFile(box_.path() + "/status-rusage").c_str(), "%lf", &own_ms) != 1)
      own_ms = -1;
  }
  std::printf(
      "status: wall %.0f ms, CPU %.0f ms with its children, own CPU %.1f ms; helm status: "
      "wall %.0f ms, CPU %.0f ms\n",
      1000 * ours.wall_s, 1000 * ours.cpu_s, own_ms, 1000 * helms.wall_s, 1000 * helms.cpu_s);
}

TEST_F(DISABLED_KubernetesBed, InstallWaitListsEachPodThatIsNotReadyAndWhy) {
  // Nothing of the gateway becomes available: a crash loop and an unscheduled pod may still
  // clear, so the wait goes on to its end.
  ASSERT_EQ(
      Kubectl({"create", "configmap", "e2e-unavailable", "--from-literal=solvane-gw=1"}).status, 0);
  AddGatewayPod("solvane-gw-crash", kCrashing);
  AddGatewayPod("solvane-gw-pending", kUnschedulable);
  const Costed waited = Timed(InstallArguments({"--skip-prechecks", "--wait", "--timeout", "20s"}));
  const RunResult& run = waited.run;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(
      run.out,
      HasSubstr("Waiting up to 20s for the gateway's workloads to be ready: 0 of 1 ready ("));
  EXPECT_THAT(run.out, HasSubstr("The gateway did not run within 20s:\n"
                                 "  Deployment solvane-gw: 0/1 ready\n"));
  EXPECT_THAT(run.out, HasSubstr("    pod solvane-gw-crash: CrashLoopBackOff (container kestro, 3 "
                                 "restarts): last ended: Error, exit code 1\n"
                                 "      | starting\n"
                                 "      | connect to postgres:5432: refused\n"));
  EXPECT_THAT(run.out, HasSubstr("    pod solvane-gw-pending: Unschedulable: 0/1 nodes are "
                                 "available: 1 Insufficient memory.\n"));
  EXPECT_EQ(LastLine(run.out),
            "Zelkora gateway is installed but not running: see `zelkora-collector-start status -n "
            "default` and `kubectl get pods -n default`");
  EXPECT_EQ(run.out.find("Zelkora gateway installed successfully"), std::string::npos);
  // It is installed all the same.
  EXPECT_EQ(Releases(), std::vector<std::string>{"solvane-gw"});
  // What the wait cost: the API requests from its first watch to its end, and the CPU of the
  // whole install (the program and its children), of which the wait is most.
  double first = 0, last = 0;
  int requests = 0;
  for (const auto& r : api_->Requests()) {
    if (first == 0 && r.contains("watch")) first = r["time"].get<double>();
    if (first != 0) {
      ++requests;
      last = r["time"].get<double>();
    }
  }
  const double minutes = (last - first) / 60;
  if (minutes > 0)
    std::printf(
        "install --wait: %d API requests in %.1f s of waiting (%.1f a minute); the whole "
        "install: wall %.1f s, CPU %.2f s with its children (%.2f s a minute of wall "
        "time)\n",
        requests, 60 * minutes, requests / minutes, waited.wall_s, waited.cpu_s,
        waited.cpu_s / (waited.wall_s / 60));
}

TEST_F(DISABLED_KubernetesBed, InstallWaitEndsAtOnceForAnImageThatCannotBePulled) {
  ASSERT_EQ(
      Kubectl({"create", "configmap", "e2e-unavailable", "--from-literal=solvane-gw=1"}).status, 0);
  AddGatewayPod("solvane-gw-pull", kPullFailing);
  const RunResult run = Install({"--skip-prechecks", "--wait", "--timeout=4m"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("A pod of the gateway cannot start:\n"
                                 "  Deployment solvane-gw: 0/1 ready\n"
                                 "    pod solvane-gw-pull: ImagePullBackOff (image " +
                                 bed->repository +
                                 "/zelkora-registry/kestro:1): Back-off pulling image: manifest "
                                 "unknown\n"));
  EXPECT_EQ(LastLine(run.out),
            "Zelkora gateway is installed but not running: see `zelkora-collector-start status -n "
            "default` and `kubectl get pods -n default`");
}

TEST_F(DISABLED_KubernetesBed, InstallWaitEndsWithTheSuccessLineOnceTheGatewayRuns) {
  // The wait's settings from the configuration file.
  WriteFile(box_.path() + "/wait.yaml", "wait: \"true\"\ntimeout: 2m\n");
  const RunResult run =
      Install({"--skip-prechecks", "--registration-config", box_.path() + "/wait.yaml"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Every workload of the gateway is ready (1 of 1)\n"
                                 "Zelkora gateway installed successfully\n"));
  // A timeout helm would refuse is refused before anything runs.
  const std::size_t asked = CloudRequests();
  const RunResult refused = Install({"--wait", "--timeout", "5"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(LastLine(refused.out),
            "Error: invalid --timeout: invalid duration \"5\": each number needs a unit (h, m, s "
            "or ms)");
  EXPECT_EQ(CloudRequests(), asked);
}

TEST_F(DISABLED_KubernetesBed, CtrlCWhileWaitingLeavesTheInstallAsItIsAndSaysSo) {
  ASSERT_EQ(
      Kubectl({"create", "configmap", "e2e-unavailable", "--from-literal=solvane-gw=1"}).status, 0);
  // The program as a shell starts a foreground job: in a process group of its own, which the
  // terminal's Ctrl-C reaches as a whole (the program and the kubectl it waits on).
  const std::vector<std::string> argv =
      InstallArguments({"--skip-prechecks", "--wait", "--timeout", "3m"});
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : box_.env()) env_text.push_back(name + "=" + value);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const std::string out = box_.path() + "/wait.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Once it waits (bounded: the install takes seconds), Ctrl-C.
  for (int i = 0; i < 1200 && ReadFile(out).find("Waiting up to") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(-pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (ended == 0) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  const std::string text = ReadFile(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 130) << text;
  EXPECT_EQ(LastLine(text),
            "Stopped by SIGINT while waiting: the gateway is installed and left as it is; "
            "`zelkora-collector-start status -n default` shows how it runs");
  EXPECT_EQ(Releases(), std::vector<std::string>{"solvane-gw"});
  EXPECT_EQ(Status().status, 3);
}

TEST_F(DISABLED_KubernetesBed, ADryRunChecksEverythingAndLeavesTheClusterAsItWas) {
  const std::set<std::string> before = Objects();
  const std::size_t asked = CloudRequests();
  RunResult run = Install({"--dry-run"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("Helm registry login successful\nRepository check passed ✔\n"
                        "Coredns status check passed ✔\nZelkora cloud checks passed ✔ \n"));
  EXPECT_THAT(run.out, HasSubstr("  4. install the chart oci://" + bed->repository +
                                 "/zelkora-registry/gateway-cluster-charts/solvane-gw"));
  EXPECT_EQ(LastLine(run.out), "Dry run: nothing was registered, installed or stored.");
  EXPECT_EQ(Logged("POST", "/namespaces/default/pods"), 4);
  EXPECT_EQ(Logged("DELETE", "/pods/zelkora-collector-validator"), 4);
  EXPECT_EQ(Objects(), before);
  EXPECT_EQ(Releases(), std::vector<std::string>{});
  EXPECT_EQ(CloudRequests(), asked + 1) << "the requirements, never the registration";
  // The login was checked without being kept: no file of the home directory names the registry.
  for (const auto& entry : fs::recursive_directory_iterator(box_.home()))
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadFile(entry.path()).find(bed->repository), std::string::npos) << entry.path();
    }
  EXPECT_TRUE(fs::is_empty(box_.path() + "/tmp"));

  run = Uninstall({"--dry-run"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("  nothing: no part of the gateway was found\n"));
  EXPECT_EQ(Objects(), before);
}

TEST_F(DISABLED_KubernetesBed, RefusalsReadFromTheRealToolsComeBeforeTheRegistration) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string last_line;
  } cases[] = {
      {"the version list of an earlier install",
       [&] {
         ASSERT_EQ(
             Kubectl({"create", "configmap", "kestro-version-info", "--from-literal=versionInfo=x"})
                 .status,
             0);
       },
       {"--skip-prechecks"},
       "Configmap kestro-version-info already exists on machine. Please delete it manually and "
       "register again"},
      {"a namespace that does not exist",
       [] {},
       {"--skip-prechecks", "-n", "nowhere"},
       "Namespace \"nowhere\" not found. Hence skipping the registration."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t asked = CloudRequests();
    const RunResult run = Install(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(LastLine(run.out), c.last_line);
    // Only the requirements were asked for; nothing was registered.
    EXPECT_EQ(CloudRequests(), asked + 1);
    EXPECT_EQ(Releases(), std::vector<std::string>{});
  }
}

TEST_F(DISABLED_KubernetesBed, EveryTextReachesTheChartAsTheSameText) {
  const std::vector<std::string> texts = {
      "a,b,c",
      "C:\\dir\\sub\\",
      "{a,b}",
      "say \"hi\" 'there'",
      "k=v=w",
      "line1\nline2",
      "tab\there",
      "  outer blanks  ",
      "Zürich — 東京",
      "null",
      "~",
      "true",
      "TRUE",
      "False",
      "+42",
      "0",
      "007",
      "-0",
      "42",
      "[0]",
      "a\\,b",
      "",
  };
  // Four texts an install: each through a value helm gets with --set (the registration's
  // plain fields), one through --set-string (the storage class) and three secrets through
  // the values helm reads from a file or its standard input.
  for (size_t at = 0; at < texts.size(); at += 4) {
    std::vector<std::string> t;
    for (size_t i = at; i < at + 4; ++i) t.push_back(texts[i % texts.size()]);
    SCOPED_TRACE("texts from " + std::to_string(at));
    Answer({{"client_id", t[0]},
            {"managed_server", t[1]},
            {"profile_type", t[2]},
            {"api_server", t[3]},
            {"api_key", t[0]},
            {"api_secret", t[1]},
            {"uuId", t[2]}});
    RunResult run = Install({"--skip-prechecks", "--storage-class", t[3]});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json values = ChartValues();
    const nlohmann::json& reg = values["kestro"]["reginfo"];
    // An empty profile type is the registration's "default".
    const std::string profile = t[2].empty() ? "default" : t[2];
    const std::pair<std::string, std::string> expected[] = {
        {Printed(reg["CLIENT_ID"]), t[0]},
        {Printed(reg["MANAGED_SERVER"]), t[1]},
        {Printed(reg["PROFILE_TYPE"]), profile},
        {Printed(reg["API_SERVER"]), t[3]},
        {Printed(reg["API_KEY"]), t[0]},
        {Printed(reg["API_SECRET"]), t[1]},
        {Printed(reg["AUTH_TOKEN"]), t[2]},
        {Printed(values["storageClassName"]), t[3]},
        {Printed(values["global"]["storageClass"]), t[3]},
    };
    for (const auto& [got, want] : expected) EXPECT_EQ(got, want) << values.dump();
    run = Uninstall();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
}

TEST_F(DISABLED_KubernetesBed, AProxyUserNamedNullReachesTheChart) {
  // The operator's proxy wants a login whose user name helm's --set would drop.
  Tinyproxy proxy("null", "TRUE", {bed->cloud->port()});
  const std::string port = std::to_string(proxy.port());
  const RunResult run = Install({"--skip-prechecks", "--proxy-ip", "127.0.0.1", "--proxy-port",
                                 port, "--proxy-username", "null", "--proxy-password", "TRUE"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(proxy.Log(), HasSubstr("CONNECT localhost:" + std::to_string(bed->cloud->port())));
  const nlohmann::json proxy_values = ChartValues()["proxy"];
  EXPECT_EQ(proxy_values["ConnectionType"], "proxy");
  EXPECT_EQ(Printed(proxy_values["ProxyIp"]), "127.0.0.1");
  EXPECT_EQ(Printed(proxy_values["ProxyPort"]), port);
  EXPECT_EQ(proxy_values["ProxyUsername"], "null");
  EXPECT_EQ(proxy_values["ProxyPassword"], "TRUE");
  EXPECT_EQ(Printed(proxy_values["Protocol"]), "http");
}

TEST_F(DISABLED_KubernetesBed, AnUnfinishedReleaseStopsTheInstallBeforeTheRegistration) {
  // An install cut short: helm's record of the release is left "pending-install".
  HelmInstall("solvane-gw", "solvane-gw");
  const RunResult secret =
      Kubectl({"get", "secret", "sh.helm.release.v1.solvane-gw.v1", "-o", "json"});
  ASSERT_EQ(secret.status, 0) << secret.err;
  const RunResult pending =
      RunProcess({kPython, kBedSource + "/release_state.py", "pending-install"}, {}, secret.out);
  ASSERT_EQ(pending.status, 0) << pending.err;
  ASSERT_EQ(Kubectl({"replace", "-f", "-"}, pending.out).status, 0);
  ASSERT_EQ(Helm({"list", "-q", "-n", "default"}).out, "");  // helm's own list hides it

  const std::size_t asked = CloudRequests();
  RunResult run = Install({"--skip-prechecks"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(LastLine(run.out),
            "Release \"solvane-gw\" in namespace \"default\" is pending-install: an earlier "
            "install or removal did not complete. Remove it with \"zelkora-collector-start "
            "uninstall -n default\" and install again; a new activation token will be needed");
  EXPECT_EQ(CloudRequests(), asked);
  EXPECT_EQ(Kubectl({"get", "configmap", "kestro-version-info"}).status, 1);

  // What the line says works, and then the install does.
  ASSERT_EQ(Uninstall().status, 0);
  run = Install({"--skip-prechecks"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(DISABLED_KubernetesBed, AReleaseRemovedByHandDoesNotStopTheUninstall) {
  ASSERT_EQ(Install({"--skip-prechecks"}).status, 0);
  ASSERT_EQ(Helm({"uninstall", "solvane-gw", "-n", "default"}).status, 0);
  HelmInstall("webprobe", "webprobe");
  HelmInstall("app-one", "app-one");
  const RunResult run = Uninstall();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out,
              HasSubstr("helm release solvane-gw not found in namespace default, nothing to "
                        "remove\n"));
  EXPECT_EQ(LastLine(run.out), "Successfully Uninstalled Zelkora Gateway in K8s environment.");
  EXPECT_EQ(Releases(), std::vector<std::string>{});
  EXPECT_EQ(Kubectl({"get", "configmap", "kestro-version-info"}).status, 1);
}

TEST_F(DISABLED_KubernetesBed, CloudNativeModeStoresTheRegistrationInASecret) {
  box_.env()["zelkora_cloud_native"] = "enable";
  box_.env()["app_version"] = "9.9.9";
  box_.env()["chart_version"] = "8.8.8";
  RunResult run = Install();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Releases(), std::vector<std::string>{});
  const RunResult secret =
      Kubectl({"get", "secret", "kestro-secret", "-o", "jsonpath={.data.regInfo}"});
  ASSERT_EQ(secret.status, 0) << secret.err;
  const RunResult decoded = RunProcess({"/usr/bin/base64", "-d"}, {}, secret.out);
  EXPECT_EQ(decoded.out,
            "ACTIVATION_KEY=act-1\nAPI_KEY=key-2\nAPI_SERVER=api.example\nAPI_SECRET=sec-3\n"
            "CLIENT_ID=client-7\nAUTH_TOKEN=uuid-4\nMANAGED_SERVER=ms.example\n"
            "PROFILE_TYPE=standard\nOFFLINE_ALERTS=false\nMASK_RESOURCE_IDENTITY=false\n"
            "ACTIVATION_TIME=\nCOMM_TYPE=TLS");
  const RunResult versions =
      Kubectl({"get", "configmap", "kestro-version-info", "-o", "jsonpath={.data.versionInfo}"});
  EXPECT_THAT(versions.out, HasSubstr("appliance=9.9.9\n"));
  EXPECT_THAT(versions.out, HasSubstr("solvane-gw-chart=8.8.8\n"));
  run = Uninstall();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Kubectl({"get", "secret", "kestro-secret"}).status, 1);
}

TEST_F(DISABLED_KubernetesBed, ApplianceInstallClearsTheClusterRoleBindingOfTheDeregistration) {
  box_.SetApplianceInfo("iso_details=true\n");
  for (const std::vector<std::string>& create :
       {std::vector<std::string>{"create", "serviceaccount", "deregister-sa"},
        {"create", "role", "deregister-role", "--verb=get", "--resource=pods"},
        {"create", "rolebinding", "deregister-rb", "--role=deregister-role",
         "--serviceaccount=default:deregister-sa"},
        {"create", "clusterrolebinding", "deregister-rb-default", "--clusterrole=view",
         "--serviceaccount=default:deregister-sa"}})
    ASSERT_EQ(Kubectl(create).status, 0);
  const RunResult run = Install({"--skip-prechecks"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const nlohmann::json values = ChartValues();
  EXPECT_EQ(values["isISO"], "true");
  // The registration on the appliance goes on to the host agent, whose package is not there.
  EXPECT_THAT(run.out, HasSubstr("Installing Agent\n"));
  EXPECT_EQ(ReadFile(box_.path() + "/dpkg.log"), "-l zelkora-agent\n");
  const std::regex quantity("[0-9]+Mi");
  for (const char* part : {"kestro", "postgres", "nativebridge", "squid"}) {
    SCOPED_TRACE(part);
    EXPECT_TRUE(std::regex_match(Printed(values[part]["resources"]["limits"]["memory"]), quantity))
        << values.dump();
  }
  EXPECT_EQ(Kubectl({"get", "sa", "deregister-sa"}).status, 1);
  EXPECT_EQ(Kubectl({"get", "role", "deregister-role"}).status, 1);
  EXPECT_EQ(Kubectl({"get", "clusterrolebinding", "deregister-rb-default"}).status, 1);
  // Off the cluster role binding's kind, the namespaced binding is not the appliance's.
  EXPECT_EQ(Kubectl({"get", "rolebinding", "deregister-rb"}).status, 0);
}

TEST_F(DISABLED_KubernetesBed, SetupInitWithHighAvailabilityInstallsTheRealAddOnCharts) {
  box_.SetApplianceInfo("iso_details=true\n");
  box_.Fake({"service"});
  box_.Rule("service k3s status", 4, "", "Unit k3s.service could not be found.\n");
  // K3s's setup script: what it was asked is all it does here.
  WriteFile(box_.HostPath("/var/voz/asserts_k3s/k3s_setup.sh"),
            "echo \"$@\" > \"$ZC_FAKE_DIR/k3s-setup-args\"\n");
  const RunResult run = box_.Cli({"setup", "init", "-E", "-L", "10.0.0.50,10.0.0.51", "-R",
                                  bed->repository, "-a", kRegistryUser, "-s", kRegistryPassword});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(ReadFile(box_.path() + "/k3s-setup-args"), "init enableha\n");
  EXPECT_THAT(run.out, HasSubstr("HA enabled successfully\n"));
  EXPECT_THAT(run.out, HasSubstr("longhorn is running\n"));
  EXPECT_THAT(run.out, HasSubstr("Metallb is running ✔\n"));
  EXPECT_EQ(Releases("kube-system"), (std::vector<std::string>{"ipaddresspool", "metallb"}));
  EXPECT_EQ(Releases("longhorn-system"), std::vector<std::string>{"longhorn"});
  // The custom resource of the CRD that the metallb chart brought, with both addresses.
  const RunResult pool = Kubectl({"get", "ipaddresspools", "gateway-pool", "-n", "kube-system",
                                  "-o", "jsonpath={.spec.addresses}"});
  EXPECT_EQ(pool.out, R"(["10.0.0.50","10.0.0.51"])") << pool.err;
  const RunResult image = Kubectl({"get", "deployment", "metallb-controller", "-n", "kube-system",
                                   "-o", "jsonpath={.spec.template.spec.containers[0].image}"});
  EXPECT_EQ(image.out, bed->repository + "/metallb/controller:0.13.12");
}

// An install cut short at each step after the registration (killed, stopped by a signal, a
// helm that fails, hangs or is left half done), then the operator's re-run: the re-run finishes
// the install with the registration already made, and nothing of the claim is left.
TEST_F(DISABLED_KubernetesBed, AnInstallCutShortIsFinishedByTheReRunWithTheOneRegistration) {
  struct Case {
    std::string name;
    std::string program, match, signal, then;
    int status;             // of the interrupted run; -1: killed, not checked
    std::string last_line;  // how its last line begins, when it ends cleanly
    std::string resumed;    // what the re-run's first line says it finishes
    bool pending = false;   // helm's record then shows an install cut short
  };
  const std::string stopped = "Install stopped by ";
  const std::string chart = "interrupted while installing the chart";
  const std::vector<Case> cases = {
      {"killed as the version list is created", "kubectl", "create configmap kestro-version-info *",
       "KILL", "fail", -1, "", "interrupted after the registration"},
      {"killed while helm installs the chart, which helm finishes alone", "helm",
       "install solvane-gw *", "KILL", "run", -1, "", chart},
      {"killed while helm installs, which it leaves pending", "helm", "install solvane-gw *",
       "KILL", "run", -1, "", chart, true},
      {"SIGTERM while helm hangs", "helm", "install solvane-gw *", "TERM", "hang", 128 + SIGTERM,
       stopped + "SIGTERM while installing the chart. Left to do: the chart and the version "
                 "list; the registration is kept in namespace \"default\". Run \"",
       chart},
      {"helm fails", "helm", "install solvane-gw *", "", "fail", 1, "", chart},
      {"killed before the version list is rewritten", "kubectl",
       "patch configmap kestro-version-info *", "KILL", "fail", -1, "", chart},
      {"SIGINT during the registration exchange", "kubectl", "create -f - -o name", "", "run",
       128 + SIGINT,
       stopped + "SIGINT after the registration. Left to do: the chart and the version list; "
                 "the registration is kept in namespace \"default\". Run \"",
       "interrupted after the registration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t registered = Registrations();
    Trap(c.program, c.match, c.signal, c.then);
    if (c.name.starts_with("SIGINT during the registration")) {
      std::lock_guard lock(bed->mutex);
      bed->on_registration = [this] {
        ::kill(TrappedProgram(), SIGINT);
        // The answer comes after the signal: the exchange under way is finished all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      };
    }
    const RunResult cut = Install({"--skip-prechecks"});
    {
      std::lock_guard lock(bed->mutex);
      bed->on_registration = nullptr;
    }
    Untrap();
    if (c.status >= 0) {
      EXPECT_EQ(cut.status, c.status) << cut.out << cut.err;
    }
    EXPECT_NE(cut.status, 0);
    if (!c.last_line.empty()) {
      EXPECT_THAT(LastLine(cut.out), ::testing::StartsWith(c.last_line));
      EXPECT_THAT(LastLine(cut.out),
                  ::testing::EndsWith("\" to finish without a new registration"));
    }
    EXPECT_EQ(Registrations(), registered + 1);
    if (c.pending) {
      const RunResult secret =
          Kubectl({"get", "secret", "sh.helm.release.v1.solvane-gw.v1", "-o", "json"});
      ASSERT_EQ(secret.status, 0) << secret.err;
      const RunResult pending = RunProcess(
          {kPython, kBedSource + "/release_state.py", "pending-install"}, {}, secret.out);
      ASSERT_EQ(Kubectl({"replace", "-f", "-"}, pending.out).status, 0);
    }

    const RunResult rerun = Install({"--skip-prechecks"});
    if (std::getenv("ZC_PRINT_FAULTS") != nullptr)
      std::printf("| %s | %d | %s | %s | %zu |\n", c.name.c_str(), cut.status,
                  LastLine(cut.out).c_str(), rerun.out.substr(0, rerun.out.find('\n')).c_str(),
                  Registrations() - registered);
    EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
    EXPECT_THAT(rerun.out, ::testing::StartsWith(
                               "Finishing the install of the gateway into namespace \"default\", " +
                               c.resumed + " (last recorded "));
    EXPECT_EQ(LastLine(rerun.out), "Zelkora gateway installed successfully");
    EXPECT_EQ(Registrations(), registered + 1) << "the re-run registered again";
    EXPECT_EQ(Releases(), std::vector<std::string>{"solvane-gw"});
    EXPECT_THAT(VersionList(), HasSubstr("solvane-gw-chart=1.7.0\n"));
    EXPECT_EQ(ChartValues()["kestro"]["reginfo"]["CLIENT_ID"], "client-7");
    EXPECT_FALSE(ClaimLeft());
    EXPECT_EQ(Helm({"list", "-q", "-n", "default"}).out, "solvane-gw\n");  // deployed

    // The next case starts from an empty namespace.
    ASSERT_EQ(Uninstall().status, 0);
    Kubectl({"delete", "configmap", "kestro-version-info", "--ignore-not-found"});
  }
}

// Two installs into one namespace at the same time spend one activation token: the second is
// stopped by the first one's claim, changing nothing; the first, stopped in its turn by SIGTERM
// while helm hangs, is finished by the operator's re-run.
TEST_F(DISABLED_KubernetesBed, TwoInstallsAtOnceSpendOneToken) {
  const std::size_t registered = Registrations();
  Trap("helm", "install solvane-gw *", "", "hang");
  auto first = std::async(std::launch::async, [this] { return Install({"--skip-prechecks"}); });
  const pid_t holder = TrappedProgram();
  ASSERT_GT(holder, 0);
  const std::set<std::string> before = Objects();
  const RunResult second = Install({"--skip-prechecks"});
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_THAT(LastLine(second.out),
              ::testing::MatchesRegex("Another install into namespace \"default\" is running: "
                                      "process " +
                                      std::to_string(holder) +
                                      " on host .*, started "
                                      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z\\. Nothing was "
                                      "changed; wait for it to finish"));
  EXPECT_EQ(Objects(), before);
  EXPECT_EQ(Registrations(), registered + 1);

  ::kill(holder, SIGTERM);
  const RunResult stopped = first.get();
  Untrap();
  EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.out << stopped.err;
  const RunResult rerun = Install({"--skip-prechecks"});
  EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
  EXPECT_EQ(Registrations(), registered + 1);
  EXPECT_FALSE(ClaimLeft());
}

// What an interrupted install leaves (its claim, the answer it kept) and a validator pod of a
// killed run: the install's dry run says what the re-run would finish, the removal's dry run
// lists them, and uninstall removes them; an install with --skip-prechecks removes such a pod.
TEST_F(DISABLED_KubernetesBed, WhatAnInterruptedInstallLeftIsPlannedAndRemoved) {
  const RunResult pod = Kubectl({"run", "zelkora-collector-validator", "--image=busybox",
                                 "--restart=Never", "--", "nslookup", "x"});
  ASSERT_EQ(pod.status, 0) << pod.err;
  Trap("helm", "install solvane-gw *", "TERM", "hang");
  const RunResult stopped = Install({"--skip-prechecks"});
  Untrap();
  EXPECT_EQ(stopped.status, 128 + SIGTERM) << stopped.out << stopped.err;
  // --skip-prechecks removed the pod that a killed run left.
  EXPECT_EQ(Kubectl({"get", "pod", "zelkora-collector-validator"}).status, 1);
  ASSERT_EQ(Kubectl({"run", "zelkora-collector-validator", "--image=busybox", "--restart=Never",
                     "--", "nslookup", "x"})
                .status,
            0);

  const RunResult plan = Install({"--skip-prechecks", "--dry-run"});
  EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
  EXPECT_THAT(plan.out,
              HasSubstr("  1. use the registration kept in the secret solvane-gw-registration in "
                        "namespace \"default\": no new registration\n"
                        "  2. keep the config map kestro-version-info\n"
                        "  3. install the chart as the helm release solvane-gw in namespace "
                        "\"default\"\n"));
  const RunResult removal = Uninstall({"--dry-run"});
  EXPECT_EQ(removal.status, 0) << removal.out << removal.err;
  for (const char* object : {"secret/solvane-gw-registration", "configmap/solvane-gw-install-claim",
                             "pod/zelkora-collector-validator"})
    EXPECT_THAT(removal.out, HasSubstr(std::string("the ") + object)) << removal.out;
  EXPECT_TRUE(ClaimLeft());

  const RunResult removed = Uninstall();
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_FALSE(ClaimLeft());
  EXPECT_EQ(Kubectl({"get", "pod", "zelkora-collector-validator"}).status, 1);
  // And the next install is a new one.
  const std::size_t registered = Registrations();
  const RunResult fresh = Install({"--skip-prechecks"});
  EXPECT_EQ(fresh.status, 0) << fresh.out << fresh.err;
  EXPECT_EQ(Registrations(), registered + 1);
}

}  // namespace
}  // namespace zelkora::test_support
