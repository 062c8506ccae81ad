// Children that die by a signal, are missing, flood their streams or never end, in every flow
// of the real binary: Docker and Kubernetes install, both uninstalls and the appliance's setup
// commands. Each fault must end on the flow's own error path: no crash, no success line, no
// half-written file and, for a child that hangs, no process left behind once the operator
// interrupts the wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "support/cluster_fakes.h"
#include "support/faults.h"
#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

const std::string& kValid = kValidRegistration;
const std::string kNoUnit = "Unit k3s.service could not be found.\n";
const std::string kTokenFile = "/var/lib/rancher/k3s/server/node-token";
const std::string kTimestamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
const std::string kTroubleshooting =
    "Please check troubleshooting document for more information. \n"
    "https://docs.zelkora.com/platform-features/solvane-gateways/solvane-troublesooting-guide/\n";
constexpr std::size_t kFloodMiB = 32;
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// What a flooded stream of `c` leaves in an error text: the first and last 256 KiB.
std::string Capped(char c) {
  const std::size_t kept = 256 * 1024;
  const std::size_t total = kFloodMiB * 1024 * 1024;
  return std::string(kept, c) + "\n[... " + std::to_string(total - 2 * kept) +
         " bytes left out ...]\n" + std::string(kept, c);
}

enum class Flow {
  docker_install,
  k8s_install,
  k8s_cloud_native,
  docker_uninstall,
  k8s_uninstall,
  init,
  add,
  token
};

struct HangCase;

struct FlowCommand {
  std::string name;
  std::vector<std::string> args;
};

// The sandbox's fakes answer as a healthy host would for `flow`; the cloud is a local HTTPS
// server that registers every gateway.
class FaultFlows : public ::testing::Test {
 protected:
  FlowCommand Command(Flow flow) const {
    const std::string cloud = "localhost:" + std::to_string(cloud_.port());
    switch (flow) {
      case Flow::docker_install:
        return {"install -e docker", {"install", "-u", cloud, "-k", "tok-1", "-e", "docker"}};
      case Flow::k8s_install:
        return {"install (k8s)", {"install", "-u", cloud, "-k", "tok-1"}};
      case Flow::k8s_cloud_native:
        return {"install (k8s, cloud-native)", {"install", "-u", cloud, "-k", "tok-1"}};
      case Flow::docker_uninstall:
        return {"uninstall -e docker", {"uninstall", "-e", "docker"}};
      case Flow::k8s_uninstall:
        return {"uninstall (k8s)", {"uninstall"}};
      case Flow::init:
        return {"setup init", {"setup", "init"}};
      case Flow::add:
        return {"setup node add",
                {"setup", "node", "add", "-u", "https://10.0.0.1:6443", "-t", "K10tok", "-f"}};
      case Flow::token:
        return {"setup node token", {"setup", "node", "token"}};
    }
    return {};
  }

  void Prepare(Sandbox& box, Flow flow) const {
    box.env()["SSL_CERT_FILE"] = ca_.ca_file();
    box.env()["TMPDIR"] = box.path() + "/tmp";
    fs::create_directories(box.path() + "/tmp");
    switch (flow) {
      case Flow::docker_install:
        box.Fake({"docker", "docker-compose"});
        box.Rule("docker compose version", 1);
        break;
      case Flow::docker_uninstall:
        box.Fake({"docker", "docker-compose"});
        box.Rule("docker compose version", 1);
        WriteFile(box.home() + "/zelkora_gateway/gateway-compose.yml", "services: {}\n");
        WriteFile(box.home() + "/zelkora_gateway/regInfo", "API_SERVER=api.example\nCOMM_TYPE=TLS");
        break;
      case Flow::k8s_cloud_native:
        box.env()["zelkora_cloud_native"] = "enable";
        [[fallthrough]];
      case Flow::k8s_install:
        FakeHealthyCluster(box);
        break;
      case Flow::k8s_uninstall:
        box.Fake({"kubectl", "helm"});
        box.Rule("helm uninstall solvane-gw *", 0, "release \"solvane-gw\" uninstalled\n");
        box.Rule("helm list *", 0, "solvane-gw\n");
        break;
      case Flow::init:
        box.SetApplianceInfo("iso_details=true\n");
        box.Fake({"service", "sh", "helm", "kubectl", "sudo"});
        box.Rule("service k3s status", 4, "", kNoUnit);
        // The install script never succeeds here: success is followed by a real 30 s wait.
        box.Rule("sh *", 1, "", "script failed\n");
        break;
      case Flow::add:
        box.SetApplianceInfo("iso_details=true\n");
        box.Fake({"service", "sh", "sudo"});
        break;
      case Flow::token:
        box.SetApplianceInfo("iso_details=true\n");
        box.Fake({"service", "sh", "sudo"});
        box.Rule("service k3s status", 0, "● k3s.service\n");
        WriteFile(box.HostPath(kTokenFile), "K10abc::server:xyz\n");
        std::ofstream(box.path() + "/rules", std::ios::app)
            << "sudo cat " << kTokenFile << "\t0\t\t\t" << box.HostPath(kTokenFile) << "\n";
        break;
    }
  }

  void ExpectInterruptedRuns(const std::vector<HangCase>& cases) const;

  TestCa ca_;
  HttpsServer cloud_{ca_, [](const HttpRequest& r) {
                       if (r.target.find("registrationRequirements") != std::string::npos)
                         return Respond(200, "OK", R"({"dependencies":[]})", "application/json");
                       return Respond(200, "OK", kValid);
                     }};
};

// A program stand-in that misbehaves only for calls whose arguments match `pattern` (a shell
// case pattern) and otherwise answers as the fake does.
void Misbehave(Sandbox& box, const std::string& program, const std::string& pattern,
               const std::string& body) {
  const std::string real = box.path() + "/real";
  fs::create_directories(real);
  std::error_code ignored;
  fs::create_symlink(ZC_FAKE, real + "/" + program, ignored);
  std::string case_pattern;  // blanks escaped, "*" left to match
  for (char c : pattern) case_pattern += c == ' ' ? std::string("\\ ") : std::string(1, c);
  PlaceScript(box, program,
              "case \"$*\" in\n" + case_pattern + ")\n" + body + ";;\nesac\nexec \"" + real + "/" +
                  program + "\" \"$@\"\n");
}

void Remove(Sandbox& box, const std::string& program) {
  fs::remove(box.bin() + "/" + program);
  OnlySandboxOnPath(box);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// No file of the Docker gateway's data directory is empty or a leftover temporary file, and
// the registration file is complete.
void ExpectDataDirectoryWhole(const std::string& data) {
  for (const auto& file : RegularFiles(data)) {
    EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
    EXPECT_GT(fs::file_size(data + "/" + file), 0u) << file;
  }
  if (Exists(data + "/regInfo")) {
    EXPECT_TRUE(ReadFile(data + "/regInfo").ends_with("COMM_TYPE=TLS"));
  }
}

enum class Fault { killed, crashed, missing, flood, flood_ok };

std::string FaultName(Fault fault) {
  switch (fault) {
    case Fault::killed:
      return "killed (SIGKILL)";
    case Fault::crashed:
      return "crashed (SIGSEGV)";
    case Fault::missing:
      return "missing";
    case Fault::flood:
      return "floods 32 MiB per stream, exit 1";
    case Fault::flood_ok:
      return "floods 32 MiB per stream, exit 0";
  }
  return "";
}

TEST_F(FaultFlows, AChildThatDiesIsMissingOrFloodsEndsOnTheFlowsErrorPath) {
  const std::string killed = "signal: killed: about to die\n";
  auto not_found = [](const std::string& program) {
    return "exec: \"" + program + "\": executable file not found in $PATH: ";
  };
  const std::string flood = "exit status 1: " + Capped('e');
  struct Case {
    Flow flow;
    std::string program, pattern;
    Fault fault;
    std::string out;  // exact
    int status;
    std::string err = "";  // the fatal stop's timestamp written as "<time> "
  };
  const std::string reg = "Registration Status  valid\n";
  // The home directory of each sandbox stands as $HOME in the expected texts.
  const std::string kRetryStart =
      "Zelkora gateway installation failed! It is registered and laid down in "
      "$HOME/zelkora_gateway: fix the cause above and run the install again to start it\n";
  // The pre-checks' final lines, which a log gets too.
  const std::string k8s_reg =
      "Repository check passed ✔\nCoredns status check passed ✔\nZelkora cloud checks passed ✔ "
      "\nGateway registration pre-checks passed ✔ \n" +
      reg;
  const std::string repository_failed = "Repository check failed ✘\n";
  const std::string uninstalling =
      "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n";
  const std::string uninstalling_k8s =
      "Uninstalling the Zelkora Gateway in K8S environment. Please wait...\n";
  const Case cases[] = {
      {Flow::docker_install, "docker", "ps", Fault::killed,
       "Unable to access Docker " + killed + "\n", 1},
      {Flow::docker_install, "docker", "ps", Fault::missing,
       "Unable to access Docker " + not_found("docker") + "\n", 1},
      {Flow::docker_install, "docker", "ps", Fault::flood,
       "Unable to access Docker " + flood + "\n", 1},
      {Flow::docker_install, "docker-compose", "version", Fault::crashed,
       "Unable to find docker compose\n", 1},
      {Flow::docker_install, "docker-compose", "-f * up -d", Fault::killed,
       reg + "Error:  " + killed + "\n" + kRetryStart, 1},
      {Flow::docker_install, "docker-compose", "-f * up -d", Fault::flood,
       reg + "Error:  " + flood + "\n" + kRetryStart, 1},
      {Flow::k8s_install, "helm", "version --short", Fault::killed, "Unable to get helm version\n",
       1},
      {Flow::k8s_install, "helm", "*", Fault::missing, "Unable to get helm version\n", 1},
      {Flow::k8s_install, "helm", "list --all *", Fault::flood,
       "Unable to get helm status " + flood + "\n", 1},
      {Flow::k8s_install, "kubectl", "version", Fault::crashed,
       "Unable to access Kubernetes signal: segmentation fault: about to die\n\n", 1},
      {Flow::k8s_install, "nslookup", "*", Fault::killed,
       "\nUnable to access repository from node. RepoUrl: registry.zelkora.com \nError: " + killed +
           "\n" + kTroubleshooting + repository_failed,
       1},
      {Flow::k8s_install, "nslookup", "*", Fault::missing,
       "\nUnable to access repository from node. RepoUrl: registry.zelkora.com \nError: " +
           not_found("nslookup") + "\n" + kTroubleshooting + repository_failed,
       1},
      {Flow::k8s_install, "kubectl", "create configmap *", Fault::killed,
       k8s_reg + "Unable to create configmap kestro-version-info " + killed + "\n", 1},
      {Flow::k8s_install, "helm", "install *", Fault::killed, k8s_reg, 1,
       "about to die\n<time> signal: killed\n"},
      {Flow::docker_uninstall, "docker-compose", "-f * down *", Fault::killed,
       uninstalling + killed + "\n", 1},
      {Flow::docker_uninstall, "docker-compose", "*", Fault::missing,
       uninstalling + "Unable to find docker compose\n", 1},
      // One line break: the stop does not add one to the child's own.
      {Flow::k8s_uninstall, "helm", "uninstall solvane-gw *", Fault::killed, uninstalling_k8s, 1,
       "<time> " + killed},
      // Found missing before anything is removed.
      {Flow::k8s_uninstall, "helm", "*", Fault::missing,
       "Unable to find helm: the removal needs kubectl and helm. Nothing was removed\n", 1},
      {Flow::k8s_uninstall, "kubectl", "get deployments *", Fault::flood,
       uninstalling_k8s +
           "release \"solvane-gw\" uninstalled\n\n"
           "failed to get third party apps. Error : " +
           flood +
           "\nZelkora Gateway in K8s environment may not be completely uninstalled. Could not "
           "check: third party app releases\n",
       1},
      {Flow::init, "sh", "*", Fault::killed,
       "Installing K3s\nunable to install k3s " + killed + "\nUnable to install k3s\n", 1},
      {Flow::init, "sh", "*", Fault::missing,
       "Installing K3s\nunable to install k3s " + not_found("sh") + "\nUnable to install k3s\n", 1},
      {Flow::init, "sh", "*", Fault::flood,
       "Installing K3s\nunable to install k3s " + flood + "\nUnable to install k3s\n", 1},
      // A status probe that fails without the not-found text reads as an installed K3s.
      {Flow::init, "service", "*", Fault::killed,
       "Kubernetes is already installed. Hence skipping kubernetes installation.\n", 0},
      {Flow::add, "sudo", "*", Fault::killed,
       "k3s is not found on machine\nJoining new node to existing node\n"
       "Joined new node to existing node\n",
       0},
      {Flow::add, "sh", "*", Fault::crashed,
       "successfully uninstalled k3s\nJoining new node to existing node\nunable to join node\n", 1},
      {Flow::token, "service", "*", Fault::killed,
       "Unable to get kubernetes status. Check kubernetes status and try again.\n", 1},
      {Flow::token, "sudo", "cat *", Fault::missing, "unable to get token\n", 1},
      {Flow::token, "sudo", "cat *", Fault::flood, "unable to get token\n", 1},
      // A token file of 32 MiB is printed as kept: its first and last 256 KiB.
      {Flow::token, "sudo", "cat *", Fault::flood_ok,
       "Update NodeIp with your Master-Ip and run following command\n"
       "zelkora-collector-start setup node add -u https://{NodeIp}:6443 -t " +
           Capped('o') + "\n",
       0},
  };
  std::vector<std::unique_ptr<Sandbox>> boxes;
  std::vector<TimedRun> runs(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) boxes.push_back(std::make_unique<Sandbox>());
  RunSideBySide(std::size(cases), [&](size_t i) {
    const Case& c = cases[i];
    Sandbox& box = *boxes[i];
    Prepare(box, c.flow);
    std::vector<std::string> argv = {ZC_BINARY};
    switch (c.fault) {
      case Fault::killed:
        Misbehave(box, c.program, c.pattern, KillsItself("KILL"));
        break;
      case Fault::crashed:
        Misbehave(box, c.program, c.pattern, KillsItself("SEGV"));
        break;
      case Fault::missing:
        Remove(box, c.program);
        break;
      case Fault::flood:
      case Fault::flood_ok:
        Misbehave(box, c.program, c.pattern, Floods(kFloodMiB, c.fault == Fault::flood_ok ? 0 : 1));
        // Both floods together are twice this limit: kept whole, they could not fit. (The
        // sanitizers' shadow memory alone is larger.)
        if (!kSanitized)
          argv = {"/usr/bin/prlimit", "--data=" + std::to_string(kFloodMiB << 20), ZC_BINARY};
        break;
    }
    const std::vector<std::string> args = Command(c.flow).args;
    argv.insert(argv.end(), args.begin(), args.end());
    runs[i] = Timed([&] { return box.Exec(argv); });
  });

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Sandbox& box = *boxes[i];
    const FlowCommand command = Command(c.flow);
    SCOPED_TRACE(command.name + ": " + c.program + " " + c.pattern + " " + FaultName(c.fault));
    const TimedRun& timed = runs[i];
    RunResult run = timed.run;
    for (size_t at; (at = run.out.find(box.home())) != std::string::npos;)
      run.out.replace(at, box.home().size(), "$HOME");
    EXPECT_EQ(run.status, c.status) << run.err.substr(0, 2000);
    if (run.out.size() < 4000) {
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_TRUE(run.out == c.out)
          << "got " << run.out.size() << " bytes: " << run.out.substr(0, 300) << " ... "
          << run.out.substr(run.out.size() - 300);
    }
    EXPECT_EQ(std::regex_replace(run.err, std::regex(kTimestamp), "<time> "), c.err);
    EXPECT_FALSE(Contains(run.out, "installed successfully"));
    EXPECT_LT(timed.seconds, 20.0);
    ExpectDataDirectoryWhole(box.home() + "/zelkora_gateway");
    if (c.flow == Flow::docker_uninstall) {
      EXPECT_TRUE(Exists(box.home() + "/zelkora_gateway/gateway-compose.yml"));
    }
    EXPECT_TRUE(fs::is_empty(box.path() + "/tmp")) << "something was written to TMPDIR";
    if (std::getenv("ZC_PRINT_FAULTS") != nullptr)
      std::printf("| %s | %s `%s` | %s | %zu bytes out | %d | %.2f s |\n", command.name.c_str(),
                  c.program.c_str(), c.pattern.c_str(), FaultName(c.fault).c_str(), run.out.size(),
                  run.status, timed.seconds);
  }
}

struct HangCase {
  Flow flow;
  std::string program, pattern;
  std::string out;            // what the operator saw before the interrupt
  bool leaves_child = false;  // the stand-in itself detached a process that ignores SIGINT
  std::string body = Hangs();
  std::string stopped = "";  // how the last line of an install that stops cleanly begins
};

// Runs every case side by side (each in a sandbox of its own), interrupts each after six
// seconds and checks what the interrupt left.
void FaultFlows::ExpectInterruptedRuns(const std::vector<HangCase>& cases) const {
  // Long enough for every case to reach its hanging child on a busy machine, where they all run
  // side by side.
  constexpr auto kPatience = std::chrono::milliseconds(6000);
  std::vector<std::unique_ptr<Sandbox>> boxes;
  std::vector<std::future<TimedRun>> runs;
  for (const auto& c : cases) {
    boxes.push_back(std::make_unique<Sandbox>());
    Sandbox& box = *boxes.back();
    Prepare(box, c.flow);
    Misbehave(box, c.program, c.pattern, c.body);
    runs.push_back(std::async(std::launch::async, [&box, args = Command(c.flow).args, kPatience] {
      return Timed([&] { return RunInterrupted(box, args, kPatience); });
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const HangCase& c = cases[i];
    Sandbox& box = *boxes[i];
    SCOPED_TRACE(Command(c.flow).name + ": " + c.program + " " + c.pattern +
                 (c.leaves_child ? " (exits, a child of its own keeps its output open)" : ""));
    const TimedRun timed = runs[i].get();
    EXPECT_EQ(timed.run.status, 128 + SIGINT) << "the binary did not wait for its child";
    EXPECT_GE(timed.seconds, 6.0);
    EXPECT_LT(timed.seconds, 12.0);
    if (c.stopped.empty()) {
      EXPECT_EQ(timed.run.out, c.out);
    } else {
      EXPECT_THAT(timed.run.out, ::testing::StartsWith(c.out + c.stopped));
      EXPECT_THAT(timed.run.out, ::testing::EndsWith(" to finish without a new registration\n"));
    }
    EXPECT_EQ(timed.run.err, "");

    std::vector<pid_t> left = ProcessesOf(box);
    for (int wait = 0; wait < 100 && left.size() > (c.leaves_child ? 1u : 0u); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = ProcessesOf(box);
    }
    EXPECT_EQ(left.size(), c.leaves_child ? 1u : 0u) << "processes left behind";
    KillProcesses(left);

    ExpectDataDirectoryWhole(box.home() + "/zelkora_gateway");
    if (c.flow == Flow::docker_uninstall) {
      EXPECT_TRUE(Exists(box.home() + "/zelkora_gateway/gateway-compose.yml"));
    }
    const auto written = RegularFiles(box.path() + "/tmp");
    EXPECT_TRUE(written.empty()) << "written to TMPDIR: " << written.front();
    if (std::getenv("ZC_PRINT_FAULTS") != nullptr)
      std::printf("| %s | %s `%s` hangs | %zu bytes out | %d | %.2f s |\n",
                  Command(c.flow).name.c_str(), c.program.c_str(), c.pattern.c_str(),
                  timed.run.out.size(), timed.run.status, timed.seconds);
  }
}

// A child that never ends is waited for without a limit, as every flow is meant to: the operator
// sees the lines printed so far and nothing more until he interrupts. The interrupt (SIGINT to
// the process group, as Ctrl-C sends it) ends the binary and its children, and leaves every
// file either whole or not written.
TEST_F(FaultFlows, AChildThatNeverEndsIsWaitedForUntilTheOperatorInterrupts) {
  const std::string reg = "Registration Status  valid\n";
  ExpectInterruptedRuns({
      {Flow::docker_install, "docker", "ps", ""},
      // The child ends, but a process it left in the background holds its output open: the
      // output is read to its end, so the wait goes on.
      {Flow::docker_install, "docker", "ps", "", true, "sleep 60 &\nexit 0\n"},
      // The install stops cleanly, its registration kept for the re-run.
      {Flow::docker_install, "docker-compose", "-f * up -d", reg + "Error:  signal: interrupt: \n",
       false, Hangs(),
       "Install stopped by SIGINT while starting the gateway. Left to do: its start; the "
       "registration is kept in "},
      {Flow::k8s_install, "helm", "version --short", ""},
      {Flow::k8s_install, "kubectl", "run *", ""},
      {Flow::docker_uninstall, "docker-compose", "-f * down *",
       "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n"},
      {Flow::k8s_uninstall, "helm", "uninstall solvane-gw *",
       "Uninstalling the Zelkora Gateway in K8S environment. Please wait...\n"},
      {Flow::init, "sh", "*", "Installing K3s\n"},
      {Flow::add, "sh", "*", "successfully uninstalled k3s\nJoining new node to existing node\n"},
      {Flow::token, "sudo", "cat *", ""},
  });
}

// An interrupt while helm installs the chart (or kubectl creates the registration secret in the
// cloud-native mode), having read the secrets on its standard input, reaches both processes;
// nothing outlives the program, neither a process nor a file.
TEST_F(FaultFlows, AnInterruptedChartInstallLeavesNothingBehind) {
  const std::string reg = "Registration Status  valid\n";
  // The cloud-native mode registers without the pre-checks.
  const std::string checked =
      "Repository check passed ✔\nCoredns status check passed ✔\nZelkora cloud checks passed ✔ "
      "\nGateway registration pre-checks passed ✔ \n";
  ExpectInterruptedRuns({
      // The install stops cleanly, its registration kept for the re-run.
      {Flow::k8s_install, "helm", "install *", checked + reg, false, Hangs(),
       "Install stopped by SIGINT while installing the chart. Left to do: the chart and the "
       "version list; the registration is kept in namespace \"default\". Run \""},
      {Flow::k8s_cloud_native, "kubectl", "create secret *", reg},
  });
}

}  // namespace
}  // namespace zelkora::test_support
