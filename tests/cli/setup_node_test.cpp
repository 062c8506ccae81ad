// setup node add and setup node token through the real binary with fake service, sudo and sh,
// and the K3s service environment file as a fixture.
#include <gtest/gtest.h>

#include <fstream>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

// Checks joining a node to a cluster and printing the command that does so. The two add tests look
// at what reaches the uninstall and join scripts: options are checked first, a forced reset runs
// next, the join last. The token test follows a chain in which the service status must say
// installed before the token is read, and the ranges in the environment file then decide which
// options the printed command carries. Every test compares the child calls in order, so an extra
// or missing step shows.
const std::string kScript = "/var/voz/asserts_k3s/k3s_setup.sh";
constexpr const char* kTokenFile = "/var/lib/rancher/k3s/server/node-token";

// Fakes without a rule succeed and print nothing, so a test adds rules just for the answers it
// needs.
void MakeAppliance(Sandbox& box) {
  box.SetApplianceInfo("iso_details=true\n");
  box.Fake({"service", "sh", "sudo"});
}

TEST(SetupNodeAddCli, ResetsAndJoins) {
  Sandbox box;
  MakeAppliance(box);
  const RunResult run = box.Cli({"setup", "node", "add", "-u", "https://10.0.0.1:6443", "-t",
                                 "K10tok", "-f", "-c", "10.42.0.0/16", "-S", "10.43.0.0/16"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "successfully uninstalled k3s\nJoining new node to existing node\n"
            "Joined new node to existing node\n");
  EXPECT_EQ(run.err, "");
  // The reset has to come before the join, or it would remove what the join set up. The script
  // takes url, token, cluster range and service range by position, in that order.
  EXPECT_EQ(box.Calls(),
            (std::vector<std::string>{CallRecord({"sudo", "sh", "/usr/local/bin/k3s-uninstall.sh"}),
                                      CallRecord({"sh", kScript, "join", "https://10.0.0.1:6443",
                                                  "K10tok", "10.42.0.0/16", "10.43.0.0/16"})}));
}

TEST(SetupNodeAddCli, FailuresAndRefusals) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_start;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"uninstall and join fail",
       {"-u", "https://m:6443", "-t", "K10tok", "--force"},
       1,
       "k3s is not found on machine\nJoining new node to existing node\nunable to join node\n",
       "",
       {CallRecord({"sudo", "sh", "/usr/local/bin/k3s-uninstall.sh"}),
        CallRecord({"sh", kScript, "join", "https://m:6443", "K10tok"})}},
      {"force=false does not uninstall",
       {"-u", "https://m:6443", "-t", "K10tok", "--force=false"},
       1,
       "Joining new node to existing node\nunable to join node\n",
       "",
       {CallRecord({"sh", kScript, "join", "https://m:6443", "K10tok"})}},
      {"empty url",
       {"-u", "", "-t", "K10tok", "-f"},
       1,
       "Error: --url and --token need a value\n",
       "",
       {}},
      {"a separate false after -f",
       {"-u", "https://m:6443", "-t", "K10tok", "-f", "false"},
       1,
       "",
       "Error: \"false\" after -f is not taken as its value: write --force=false\n",
       {}},
      {"token missing",
       {"-u", "https://m:6443"},
       1,
       "",
       "Error: required flag(s) \"token\" not set\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    MakeAppliance(box);
    // The reset fails in every case that reaches it, and the join is still tried, since a machine
    // without k3s has nothing to remove. With --force=false the absence of a sudo call shows that
    // no reset was tried.
    box.Rule("sudo *", 1, "", "sh: 0: cannot open /usr/local/bin/k3s-uninstall.sh\n");
    box.Rule("sh *", 1, "", "join refused\n");
    std::vector<std::string> args = {"setup", "node", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = box.Cli(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
    EXPECT_EQ(box.Calls(), c.calls);
  }
}

TEST(SetupNodeTokenCli, PrintsTheJoinCommandOrWhyNot) {
  struct Case {
    std::string name;
    int status_exit;
    std::string status_err;
    // Empty means no file is written. The command names the ranges when both are present: with
    // just K3S_SERVICE_CIDR set, neither --cluster-cidr nor --service-cidr is printed.
    std::string env_file;
    int cat_exit;
    std::string out;
    // How many of the two possible calls are expected: 1 stops after the status probe, 2 also
    // reads the token. It must not exceed 2, as it is used as an offset into a list of two.
    size_t calls;
    int status = 1;
  };
  const Case cases[] = {
      {"installed, both ranges", 0, "",
       "K3S_CLUSTER_CIDR=10.42.0.0/16\nK3S_SERVICE_CIDR=10.43.0.0/16\n", 0,
       "Update NodeIp with your Master-Ip and run following command\n"
       "zelkora-collector-start setup node add --cluster-cidr 10.42.0.0/16 --service-cidr "
       "10.43.0.0/16 -u https://{NodeIp}:6443 -t K10abc::server:xyz\n\n",
       2, 0},
      {"installed, one range", 0, "", "K3S_SERVICE_CIDR=10.43.0.0/16\n", 0,
       "Update NodeIp with your Master-Ip and run following command\n"
       "zelkora-collector-start setup node add -u https://{NodeIp}:6443 -t K10abc::server:xyz\n\n",
       2, 0},
      {"token unreadable", 0, "", "", 1, "unable to get token\n", 2},
      {"not installed", 4, "Unit k3s.service could not be found.\n", "", 0,
       "Kubernetes is not installed. Install kubernetes and try again.\n", 1},
      {"status unknown", 3, "", "", 0,
       "Unable to get kubernetes status. Check kubernetes status and try again.\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    MakeAppliance(box);
    box.Rule("service k3s status", c.status_exit, "● k3s.service\n", c.status_err);
    if (c.cat_exit == 0) {
      // The fake sudo prints the fixture token file (the rule's fifth field) as cat would.
      WriteFile(box.HostPath(kTokenFile), "K10abc::server:xyz\n");
      // Appending keeps the rules already there. The fields are separated by tabs: pattern, exit
      // status 0, empty stdout, empty stderr, then the file to print.
      std::ofstream(box.path() + "/rules", std::ios::app)
          << "sudo cat " << kTokenFile << "\t0\t\t\t" << kTokenFile << "\n";
    } else {
      box.Rule(std::string("sudo cat ") + kTokenFile, 1, "", "cat: denied\n");
    }
    if (!c.env_file.empty())
      WriteFile(box.HostPath("/etc/systemd/system/k3s.service.env"), c.env_file);
    const RunResult run = box.Cli({"setup", "node", "token"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> calls = {
        CallRecord({"service", "k3s", "status"}),
        CallRecord({"sudo", "cat", "/var/lib/rancher/k3s/server/node-token"})};
    EXPECT_EQ(box.Calls(), std::vector<std::string>(calls.begin(), calls.begin() + c.calls));
  }
}

}  // namespace
}  // namespace zelkora::test_support
