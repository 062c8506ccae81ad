/*
 * Pins down the K3s bootstrap commands: first the functions that build argument lists and
 * interpret the status probe, then whole runs of SetupInit, SetupNodeAdd and SetupNodeToken. Each
 * run gets a FakeContext whose runner answers commands from patterns and logs them, and whose
 * clock notes sleeps instead of waiting. Tests compare the result, the printed text and the exact
 * sequence of command lines, so both the order of steps and the absence of a step are checked.
 * Rules must be set before the call, the more specific pattern ahead of the general one.
 */
#include "appliance/bootstrap.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::appliance {
namespace {

using namespace std::chrono_literals;
using test_support::Exited;
using test_support::FakeContext;
using test_support::NotStarted;
using test_support::Ok;
using Sleeps = std::vector<std::chrono::milliseconds>;
using Lines = std::vector<std::string>;

const std::string kScript = "/var/voz/asserts_k3s/k3s_setup.sh";
// The successful probe of a running unit. The reader used by init looks at the text as well as the
// status: a success that describes another unit counts as not installed.
const std::string kInstalledStatus =
    "● k3s.service - Lightweight Kubernetes\n     Loaded: loaded\n     Active: active (running)\n";
const std::string kNoUnit = "Unit k3s.service could not be found.\n";
// The add-on calls that every high-availability set-up ends with, in this order.
const std::string kCharts = "oci://registry.zelkora.com/zelkora-registry/gateway-cluster-charts/";
const std::string kLonghornInstall = "helm install longhorn " + kCharts +
                                     "longhorn --version 1.5.3 --set-string "
                                     "imageRepository=registry.zelkora.com --create-namespace -n "
                                     "longhorn-system";
const std::string kLonghornBackendQuery =
    "kubectl get service longhorn-backend -n longhorn-system -o jsonpath='{ .spec.clusterIP }'";
const std::string kMetallbReadyQuery =
    "kubectl get deployments metallb-controller -n kube-system -o "
    "jsonpath='{.status.readyReplicas}'";
// The pool's address is the load balancer address that the high-availability tests set in their
// options.
const std::string kIpAddressPoolInstall =
    "helm install ipaddresspool " + kCharts +
    "ipaddresspool --version 2.0.0 --set IPAddressPool={10.0.0.50} --create-namespace -n "
    "kube-system";

TEST(K3sArguments, InitForms) {
  const struct {
    bool ha;
    std::string cluster, service;
    Lines arguments;
  } cases[] = {
      {false, "", "", {kScript, "init"}},
      {false, "10.42.0.0", "10.43.0.0", {kScript, "init", "10.42.0.0/16", "10.43.0.0/16"}},
      {true, "", "", {kScript, "init", "enableha"}},
      {true,
       "10.42.0.0",
       "10.43.0.0",
       {kScript, "init", "enableha", "10.42.0.0/16", "10.43.0.0/16"}},
      {false, "10.42.0.0", "", {kScript, "init"}},
      {true, "", "10.43.0.0", {kScript, "init", "enableha"}},
      // A range written with its prefix length goes on as written.
      {false, "10.42.0.0/16", "10.43.0.0", {kScript, "init", "10.42.0.0/16", "10.43.0.0/16"}},
      {true,
       "10.42.0.0/20",
       "10.43.0.0/24",
       {kScript, "init", "enableha", "10.42.0.0/20", "10.43.0.0/24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cluster + "|" + c.service + (c.ha ? "|ha" : ""));
    EXPECT_EQ(K3sInitArguments(c.ha, c.cluster, c.service), c.arguments);
  }
}

TEST(K3sArguments, JoinFormsPassTheRangesUnchanged) {
  // A join takes the ranges from a command line that already carries their prefix lengths, so
  // nothing is appended. As with init, one range alone is dropped.
  const struct {
    std::string cluster, service;
    Lines arguments;
  } cases[] = {
      {"", "", {kScript, "join", "https://m:6443", "K10tok"}},
      {"10.42.0.0/16",
       "10.43.0.0/16",
       {kScript, "join", "https://m:6443", "K10tok", "10.42.0.0/16", "10.43.0.0/16"}},
      {"10.42.0.0/16", "", {kScript, "join", "https://m:6443", "K10tok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cluster + "|" + c.service);
    EXPECT_EQ(K3sJoinArguments("https://m:6443", "K10tok", c.cluster, c.service), c.arguments);
  }
  // These lists do not include the program that runs them: in the set-up tests the first appears
  // as "service k3s status" and the other two run through sudo.
  EXPECT_EQ(K3sStatusArguments(), (Lines{"k3s", "status"}));
  EXPECT_EQ(K3sUninstallArguments(), (Lines{"sh", "/usr/local/bin/k3s-uninstall.sh"}));
  EXPECT_EQ(ReadTokenArguments("/var/lib/rancher/k3s/server/node-token"),
            (Lines{"cat", "/var/lib/rancher/k3s/server/node-token"}));
}

TEST(K3sPresence, InitAndTokenReadTheProbeDifferently) {
  // Init takes an unclear probe, such as status 3 or a missing service program, for an installed
  // K3s and so does not install over it. The token reader calls the same answers unknown.
  // Conversely, the token reader accepts a successful probe whatever its text, where init wants
  // the right unit.
  const struct {
    std::string name;
    system::CommandResult status;
    K3sState init, token;
  } cases[] = {
      {"running unit", Ok(kInstalledStatus), K3sState::installed, K3sState::installed},
      {"other unit", Ok("● other.service\n"), K3sState::not_installed, K3sState::installed},
      {"no unit", Exited(4, kNoUnit), K3sState::not_installed, K3sState::not_installed},
      {"stopped", Exited(3, ""), K3sState::installed, K3sState::unknown},
      {"no service program", NotStarted("service"), K3sState::installed, K3sState::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadK3sStateForInit(c.status), c.init);
    EXPECT_EQ(ReadK3sStateForToken(c.status), c.token);
  }
}

TEST(JoinCommandLine, LongFormOnlyWithBothRanges) {
  // {NodeIp} is printed literally for the user to replace. The token is appended exactly as given,
  // so a trailing newline in it ends up at the end of the line.
  const struct {
    std::string cluster, service, token, line;
  } cases[] = {
      {"10.42.0.0/16", "10.43.0.0/16", "K10tok",
       "zelkora-collector-start setup node add --cluster-cidr 10.42.0.0/16 --service-cidr "
       "10.43.0.0/16 -u https://{NodeIp}:6443 -t K10tok"},
      {"10.42.0.0/16", "", "K10tok",
       "zelkora-collector-start setup node add -u https://{NodeIp}:6443 -t K10tok"},
      {"", "", "K10tok\n",
       "zelkora-collector-start setup node add -u https://{NodeIp}:6443 -t K10tok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(JoinCommandLine(c.cluster, c.service, c.token), c.line);
  }
}

TEST(SetupInit, RefusalsAndFailuresInstallNothing) {
  // `calls` is the complete log, so a case that lists only the status probe also proves that the
  // script was not run.
  struct Case {
    std::string name;
    std::string enable_ha, loadbalancer_ip;
    system::CommandResult status, script;
    std::string out;
    Lines calls;
    bool done = false;
    std::string repo_user = "", repo_file = "";
  };
  const std::string init_status = "service k3s status";
  // The checks run in a fixed order: the probe, the registry credentials, the load balancer
  // address and then the script. A credentials problem is therefore reported before "Installing
  // K3s" is printed. When the script fails, the single-node form prints its status and output,
  // while the high-availability form prints a fixed line.
  const Case cases[] = {
      {"a status that is no answer counts as installed",
       "false",
       "10.0.0.50",
       Exited(1, "Failed to connect to bus\n"),
       Ok(),
       "Kubernetes is already installed. Hence skipping kubernetes installation.\n",
       {init_status},
       true},
      {"installed and running",
       "false",
       "",
       Ok(kInstalledStatus),
       Ok(),
       "Kubernetes is already installed. Hence skipping kubernetes installation.\n",
       {init_status},
       true},
      {"registry user without a password, before the script",
       "true",
       "10.0.0.50",
       Exited(4, kNoUnit),
       Ok(),
       "Please pass valid repository credentials\n",
       {init_status},
       false,
       "robot"},
      {"unreadable password file, before the script",
       "true",
       "10.0.0.50",
       Exited(4, kNoUnit),
       Ok(),
       "Unable to read repository Password from file\n",
       {init_status},
       false,
       "robot",
       "/nonexistent-zc-test/pass"},
      {"high availability without an address",
       "true",
       "",
       Exited(4, kNoUnit),
       Ok(),
       "LoadBalancer-Ip required\nUnable to install k3s\n",
       {init_status}},
      {"single-node script fails",
       "false",
       "",
       Exited(4, kNoUnit),
       Exited(1, "boom\n"),
       "Installing K3s\nunable to install k3s exit status 1: boom\n\nUnable to install k3s\n",
       {init_status, "sh " + kScript + " init"}},
      {"high-availability script fails",
       "true",
       "10.0.0.50",
       Exited(4, kNoUnit),
       Exited(1, "boom\n"),
       "Installing K3s\nunable to install k3s\nUnable to install k3s\n",
       {init_status, "sh " + kScript + " init enableha"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    // The script's answer is set for every case, including those that must stop before it; there
    // the call log shows that it went unused.
    fake.runner.On("service", "k3s status", c.status).On("sh", "*", c.script);
    settings::Options options;
    options.enable_ha = c.enable_ha;
    options.loadbalancer_ip = c.loadbalancer_ip;
    options.repoUser = c.repo_user;
    options.repoFile = c.repo_file;
    EXPECT_EQ(SetupInit(fake.context, options), c.done);
    EXPECT_EQ(fake.Out(), c.out);
    EXPECT_EQ(fake.Err(), "");
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
    // The wait for K3s to start comes after a successful script, so none of these cases may sleep.
    EXPECT_EQ(fake.clock.sleeps, Sleeps{});
  }
}

TEST(SetupInit, SingleNodeInstallWaitsThirtySecondsAndStops) {
  // "True" is not "true": the single-node flavour, no high-availability steps.
  for (const std::string enable_ha : {"false", "True"}) {
    SCOPED_TRACE(enable_ha);
    FakeContext fake;
    // The script has no rule of its own here, and the run still succeeds: the fake runner treats a
    // command without a rule as a success.
    fake.runner.On("service", "k3s status", Exited(4, kNoUnit));
    settings::Options options;
    options.enable_ha = enable_ha;
    // Set on purpose although the single-node flavour has no use for it; the address alone must
    // not bring in the add-on steps.
    options.loadbalancer_ip = "10.0.0.50";
    options.clusterCIDR = "10.42.0.0";
    options.serviceCIDR = "10.43.0.0";
    EXPECT_EQ(SetupInit(fake.context, options), true);
    EXPECT_EQ(fake.Out(), "Installing K3s\nWaiting for K3s to start\nInstalled K3s\n");
    // Two calls in all: the probe and the script, with /16 added to both ranges.
    EXPECT_EQ(fake.runner.CallLines(),
              (Lines{"service k3s status", "sh " + kScript + " init 10.42.0.0/16 10.43.0.0/16"}));
    // The wait is recorded by the fake clock, so the test itself does not take thirty seconds.
    EXPECT_EQ(fake.clock.sleeps, Sleeps{30s});
  }
}

TEST(SetupInit, HighAvailabilityInstallRunsTheAddOnSteps) {
  FakeContext fake;
  // The answers carry the quotes of the jsonpath queries. '1' is the number of ready MetalLB
  // replicas and is enough to end that wait.
  fake.runner.On("service", "k3s status", Exited(4, kNoUnit))
      .On("kubectl", "get service *", Ok("'10.43.0.5'"))
      .On("kubectl", "get deployments *", Ok("'1'"));
  std::vector<std::string> probed;
  // Stands in for the real network connection and notes each address. Succeeding at once ends the
  // Longhorn wait on its first try, which is why the output shows (1/9) and no sleep follows it.
  fake.context.tcp_connect = [&](const std::string& address, std::chrono::milliseconds) {
    probed.push_back(address);
    return true;
  };
  settings::Options options;
  options.enable_ha = "true";
  options.loadbalancer_ip = "10.0.0.50";
  EXPECT_EQ(SetupInit(fake.context, options), true);
  EXPECT_EQ(fake.Out(),
            "Installing K3s\nWaiting for K3s to start\nInstalled K3s\nHA enabled successfully\n"
            "waiting for longhorn to come up\nWaiting for longhorn-backend (1/9)\n"
            "longhorn is running\nWaiting for metallb to come up (1/30)\nMetallb is running ✔\n");
  // Both charts are installed before either is waited for. The address pool comes last, once
  // Longhorn answers and MetalLB reports a ready replica.
  EXPECT_EQ(
      fake.runner.CallLines(),
      (Lines{"service k3s status", "sh " + kScript + " init enableha",
             "helm install metallb " + kCharts +
                 "metallb --version 4.4.3 --set-string "
                 "controller.image.registry=registry.zelkora.com --set-string "
                 "speaker.image.registry=registry.zelkora.com --create-namespace -n "
                 "kube-system",
             kLonghornInstall, kLonghornBackendQuery, kMetallbReadyQuery, kIpAddressPoolInstall}));
  // The service address from kubectl with its quotes removed and Longhorn's port 9500 added; one
  // entry means a single attempt.
  EXPECT_EQ(probed, Lines{"10.43.0.5:9500"});
  EXPECT_EQ(fake.clock.sleeps, Sleeps{30s});
}

// A first `setup init --enable-ha` whose Longhorn chart failed after K3s and MetalLB were
// installed; the second run installs what is missing, and not K3s.
TEST(SetupInit, AgainWithHighAvailabilityCompletesWhatAnEarlierRunLeft) {
  // Shared by both runs, so the second differs from the first only in what the machine answers.
  settings::Options options;
  options.enable_ha = "true";
  options.loadbalancer_ip = "10.0.0.50";
  {
    FakeContext first;
    // Only the Longhorn install fails. The script and the MetalLB install have no rule and
    // succeed, which leaves the half-finished state that the second run starts from.
    first.runner.On("service", "k3s status", Exited(4, kNoUnit))
        .On("helm", "install longhorn *", Exited(1, "Error: pull access denied\n"));
    auto done = SetupInit(first.context, options);
    // Must hold before error() is read on the next line, since a successful result carries no
    // error. The message there is the exit status and the command's output without its final
    // newline.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().error, "exit status 1: Error: pull access denied");
  }
  FakeContext again;
  // MetalLB's rule stands before the general status rule, so it alone is reported as deployed and
  // the other two releases as not found.
  again.runner.On("service", "k3s status", Ok(kInstalledStatus))
      .On("helm", "status metallb -n kube-system", Ok("NAME: metallb\nSTATUS: deployed\n"))
      .On("helm", "status * -n *", Exited(1, "Error: release: not found\n"))
      .On("kubectl", "get service *", Ok("'10.43.0.5'"))
      .On("kubectl", "get deployments *", Ok("'1'"));
  EXPECT_EQ(SetupInit(again.context, options), true);
  EXPECT_EQ(again.Out(),
            "Kubernetes is already installed. Hence skipping kubernetes installation.\n"
            "Installing the high availability add-ons not installed yet\n"
            "HA enabled successfully\nwaiting for longhorn to come up\n"
            "Waiting for longhorn-backend (1/9)\nlonghorn is running\n"
            "Waiting for metallb to come up (1/30)\nMetallb is running ✔\n");
  // The state of all three releases is read before anything is installed. After that only the
  // missing charts are installed, with the same waits as in a first run; neither the K3s script
  // nor the MetalLB chart is run again.
  EXPECT_EQ(
      again.runner.CallLines(),
      (Lines{"service k3s status", "helm status metallb -n kube-system",
             "helm status longhorn -n longhorn-system", "helm status ipaddresspool -n kube-system",
             kLonghornInstall, kLonghornBackendQuery, kMetallbReadyQuery, kIpAddressPoolInstall}));
  // No thirty-second wait, because K3s was not installed in this run.
  EXPECT_EQ(again.clock.sleeps, Sleeps{});
}

TEST(SetupInit, AgainWithHighAvailabilityStopsWhereTheAddOnsCannotBeCompleted) {
  const std::string skipped =
      "Kubernetes is already installed. Hence skipping kubernetes installation.\n";
  // Listed in the order they are queried, since a case expects a leading part of this list.
  const std::string statuses[] = {"helm status metallb -n kube-system",
                                  "helm status longhorn -n longhorn-system",
                                  "helm status ipaddresspool -n kube-system"};
  // A release that is absent still lets the other two be queried, hence 3 calls. A query that
  // fails for another reason, or a release in a state other than deployed, ends the run at the
  // first one, hence 1. The address and the credentials are looked at after all three.
  const struct {
    std::string name;
    std::string loadbalancer_ip, repo_user;
    system::CommandResult metallb;
    std::string out;
    size_t status_calls;
    bool done;
  } cases[] = {
      {"everything deployed", "10.0.0.50", "", Ok("STATUS: deployed\n"),
       "High availability add-ons are already installed\n", 3, true},
      // What is needed to install is asked for only when something is left to install.
      {"everything deployed, no address", "", "", Ok("STATUS: deployed\n"),
       "High availability add-ons are already installed\n", 3, true},
      {"no address", "", "", Exited(1, "Error: release: not found\n"), "LoadBalancer-Ip required\n",
       3, false},
      {"a user without a password", "10.0.0.50", "robot", Exited(1, "Error: release: not found\n"),
       "Please pass valid repository credentials\n", 3, false},
      {"helm cannot tell", "10.0.0.50", "", Exited(1, "Error: Kubernetes cluster unreachable\n"),
       "Unable to get helm status exit status 1: Error: Kubernetes cluster unreachable\n\n", 1,
       false},
      {"a release that did not deploy", "10.0.0.50", "", Ok("NAME: metallb\nSTATUS: failed\n"),
       "The helm release metallb in kube-system is failed: remove it (helm uninstall metallb -n "
       "kube-system) and run setup init again\n",
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    // Only MetalLB's answer varies; the last rule reports the other releases as deployed. What a
    // case prints therefore depends on that single release.
    fake.runner.On("service", "k3s status", Ok(kInstalledStatus))
        .On("helm", "status metallb *", c.metallb)
        .On("helm", "status *", Ok("STATUS: deployed\n"));
    settings::Options options;
    options.enable_ha = "true";
    options.loadbalancer_ip = c.loadbalancer_ip;
    options.repoUser = c.repo_user;
    EXPECT_EQ(SetupInit(fake.context, options), c.done);
    EXPECT_EQ(fake.Out(), skipped + c.out);
    Lines calls = {"service k3s status"};
    // Appends the first `status_calls` entries: with 1, the log must end at the MetalLB query. As
    // the whole log is compared, this also proves that no install was started.
    calls.insert(calls.end(), statuses, statuses + c.status_calls);
    EXPECT_EQ(fake.runner.CallLines(), calls);
  }
}

TEST(SetupNodeAdd, ResetsOnlyOnTrueAndJoinsEitherWay) {
  // The uninstall result is set even where no reset is asked for; in those cases `calls` holds the
  // join alone.
  struct Case {
    std::string name;
    std::string reset;
    system::CommandResult uninstall, join;
    std::string out;
    Lines calls;
  };
  const std::string uninstall = "sudo sh /usr/local/bin/k3s-uninstall.sh";
  const std::string join = "sh " + kScript + " join https://10.0.0.1:6443 K10tok";
  // Only the exact text "true" resets, so "false" counts as no reset. An uninstall that fails, for
  // instance because there is no script to run, is reported and the join goes on.
  const Case cases[] = {
      {"force",
       "true",
       Ok(),
       Ok(),
       "successfully uninstalled k3s\nJoining new node to existing node\nJoined new node to "
       "existing node\n",
       {uninstall, join}},
      {"force, nothing to uninstall",
       "true",
       Exited(127, "sh: not found\n"),
       Ok(),
       "k3s is not found on machine\nJoining new node to existing node\nJoined new node to "
       "existing node\n",
       {uninstall, join}},
      {"force=false",
       "false",
       Ok(),
       Ok(),
       "Joining new node to existing node\nJoined new node to existing node\n",
       {join}},
      {"no force, join fails",
       "",
       Ok(),
       Exited(1, "refused\n"),
       "Joining new node to existing node\nunable to join node\n",
       {join}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("sudo", "*", c.uninstall).On("sh", "*", c.join);
    settings::Options options;
    options.nodeurl = "https://10.0.0.1:6443";
    options.token = "K10tok";
    options.reset = c.reset;
    // Success depends on the join alone; the failed uninstall in the second case does not change
    // it.
    EXPECT_EQ(SetupNodeAdd(fake.context, options), c.join.ok());
    EXPECT_EQ(fake.Out(), c.out);
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
  }
}

TEST(SetupNodeAdd, RangesGoToTheJoinAndEmptyRequiredValuesRunNothing) {
  FakeContext fake;
  settings::Options options;
  options.nodeurl = "https://10.0.0.1:6443";
  options.token = "K10tok";
  options.clusterCIDR = "10.42.0.0/16";
  options.serviceCIDR = "10.43.0.0/16";
  // No rule is set, so the join succeeds, and with no reset asked for it is the only call.
  SetupNodeAdd(fake.context, options);
  EXPECT_EQ(
      fake.runner.CallLines(),
      Lines{"sh " + kScript + " join https://10.0.0.1:6443 K10tok 10.42.0.0/16 10.43.0.0/16"});

  for (auto [url, token] : {std::pair{"", "K10tok"}, std::pair{"https://10.0.0.1:6443", ""}}) {
    FakeContext empty;
    settings::Options given;
    given.nodeurl = url;
    given.token = token;
    // Set so that the empty call log means something: the missing value is refused before the
    // uninstall, and a node is not wiped for a join that cannot happen.
    given.reset = "true";
    EXPECT_FALSE(SetupNodeAdd(empty.context, given));
    EXPECT_EQ(empty.Out(), "Error: --url and --token need a value\n");
    EXPECT_EQ(empty.runner.CallLines(), Lines{});
  }
}

TEST(SetupNodeToken, PrintsTheJoinCommandOrWhyNot) {
  test_support::TempDir root;
  const std::string root_env = root / "etc/systemd/system/k3s.service.env";
  // `env_file` is the content written under the temporary root, with empty meaning no file.
  // `as_root` decides whether the service's environment file is read directly or through sudo.
  struct Case {
    std::string name;
    system::CommandResult status;
    std::string env_file;
    system::CommandResult token;
    std::string out;
    Lines calls;
    bool as_root = true;
  };
  const std::string probe = "service k3s status";
  const std::string read = "sudo cat /var/lib/rancher/k3s/server/node-token";
  const std::string both_ranges =
      "Update NodeIp with your Master-Ip and run following command\n"
      "zelkora-collector-start setup node add --cluster-cidr 10.42.0.0/16 --service-cidr "
      "10.43.0.0/16 -u https://{NodeIp}:6443 -t K10abc::server:x\n\n";
  // The long form needs both ranges, so with only the cluster range the short form is printed. The
  // token's own newline is kept and one more is added: "K10abc::server:x\n" ends in two newlines,
  // "K10abc" in one. The token is not read when the probe says unknown or not installed.
  const Case cases[] = {
      {"status unknown",
       Exited(3, ""),
       "",
       Ok(),
       "Unable to get kubernetes status. Check kubernetes status and try again.\n",
       {probe}},
      {"not installed",
       Exited(4, kNoUnit),
       "",
       Ok(),
       "Kubernetes is not installed. Install kubernetes and try again.\n",
       {probe}},
      {"both ranges",
       Ok("anything"),
       "K3S_CLUSTER_CIDR=10.42.0.0/16\nK3S_SERVICE_CIDR=10.43.0.0/16\n",
       Ok("K10abc::server:x\n"),
       both_ranges,
       {probe, read}},
      {"not root: the environment file read through sudo as the token is",
       Ok("anything"),
       "",
       Ok("K10abc::server:x\n"),
       both_ranges,
       {probe, "sudo cat " + root_env, read},
       false},
      {"one range missing",
       Ok(""),
       "K3S_CLUSTER_CIDR=10.42.0.0/16\n",
       Ok("K10abc"),
       "Update NodeIp with your Master-Ip and run following command\n"
       "zelkora-collector-start setup node add -u https://{NodeIp}:6443 -t K10abc\n",
       {probe, read}},
      {"token unreadable",
       Ok(""),
       "",
       Exited(1, "cat: no such file\n"),
       "unable to get token\n",
       {probe, read}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.env_file.empty())
      test_support::WriteFile(root / "etc/systemd/system/k3s.service.env", c.env_file);
    FakeContext fake(root.path());
    fake.effective_user_id = c.as_root ? 0 : 1000;
    // The environment file's rule has to come before "cat *", which would match it too and return
    // the token in its place.
    fake.runner.On("service", "k3s status", c.status)
        .On("sudo", "cat " + root_env,
            Ok("K3S_CLUSTER_CIDR=10.42.0.0/16\nK3S_SERVICE_CIDR=10.43.0.0/16\n"))
        .On("sudo", "cat *", c.token);
    // The expected result is derived from the text: success is exactly the case where the join
    // instructions are printed.
    EXPECT_EQ(SetupNodeToken(fake.context, kNodeTokenFile), c.out.starts_with("Update NodeIp"));
    EXPECT_EQ(fake.Out(), c.out);
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
    // The root is shared by all cases, so the file is removed to keep its ranges out of the next
    // one. Removing a file that was not written is no error.
    std::filesystem::remove(root / "etc/systemd/system/k3s.service.env");
  }
}

}  // namespace
}  // namespace zelkora::appliance
