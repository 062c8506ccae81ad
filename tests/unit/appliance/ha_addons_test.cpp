/*
 * Checks the high-availability add-on steps by comparing exact argument lists, console text,
 * pauses and call counts. Each flow test builds a FakeContext, scripts kubectl and helm replies by
 * argument pattern, replaces the TCP connect with ScriptedConnect, runs one entry point and then
 * reads back what the fakes recorded. The expected texts and command lines are shared constants,
 * so a change of wording or of an argument shows up in several tests at once. The fakes must be
 * scripted before the call under test, and table tests build them anew for each case so that
 * recorded calls and pauses never carry over.
 */
#include "appliance/ha_addons.h"

#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::appliance {
namespace {

using namespace std::chrono_literals;
using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;
using Sleeps = std::vector<std::chrono::milliseconds>;
using Lines = std::vector<std::string>;

// Compared as part of the whole output, so the space before the first line break counts too.
const std::string kTroubleshooting =
    "Please check troubleshooting document for more information. \n"
    "https://docs.zelkora.com/platform-features/solvane-gateways/"
    "solvane-troublesooting-guide/\n";
const std::string kClusterIp =
    "kubectl get service longhorn-backend -n longhorn-system -o jsonpath='{ .spec.clusterIP }'";
const std::string kReadyReplicas =
    "kubectl get deployments metallb-controller -n kube-system -o "
    "jsonpath='{.status.readyReplicas}'";

// The progress lines a wait writes to a log: at the start and after each minute of pauses.
std::string Progress(const std::string& what, const std::vector<int>& attempts, int total) {
  // Attempts count from 1 and are printed as given: attempts {1, 4} with a total of 9 end in
  // "(1/9)" and "(4/9)", one line each.
  std::string lines;
  for (int attempt : attempts)
    lines += what + " (" + std::to_string(attempt) + "/" + std::to_string(total) + ")\n";
  return lines;
}
const std::string kMetallbRunning = "Metallb is running ✔\n";
const std::string kMetallbFailure =
    "Metallb is not running. Please check the matallb status and run following command "
    "manually. Command: helm install ipaddresspool "
    "oci://registry.zelkora.com/zelkora-registry/gateway-cluster-charts/ipaddresspool "
    "--version 2.0.0 --set 'IPAddressPool={10.0.0.50}' --create-namespace -n kube-system ✘\n";

// The fake context's TCP connections, answered from a list (the last answer repeating), each
// try recorded.
struct ScriptedConnect {
  // The list needs at least one answer, since the index below is the smaller of two sizes less one
  // and would wrap around for an empty list.
  ScriptedConnect(FakeContext& fake, std::vector<bool> scripted) : answers(std::move(scripted)) {
    // The lambda keeps a pointer to this object, so the object has to outlive every connect the
    // context makes. The tests declare it after the context and make no calls once it is gone.
    fake.context.tcp_connect = [this](const std::string& address,
                                      std::chrono::milliseconds timeout) {
      addresses.push_back(address);
      timeouts.push_back(timeout);
      // The try is recorded first, so the size is already its 1-based number. With answers {false,
      // true}, the first try reads index 0, the second index 1, and the third stays at index 1.
      size_t i = std::min(addresses.size(), answers.size()) - 1;
      return answers[i];
    };
  }
  // The context's connect refers to this one.
  ScriptedConnect(const ScriptedConnect&) = delete;
  ScriptedConnect& operator=(const ScriptedConnect&) = delete;
  std::vector<bool> answers;
  std::vector<std::string> addresses;
  std::vector<std::chrono::milliseconds> timeouts;
};

// The smallest set of options that passes the address check. No registry, user or password is set,
// so tests that need one add it to their own copy.
settings::Options HaOptions() {
  settings::Options options;
  options.enable_ha = "true";
  options.loadbalancer_ip = "10.0.0.50";
  return options;
}

TEST(HaArguments, ChartsComeFromTheGivenRegistry) {
  const std::string charts = "oci://reg.local:5000/zelkora-registry/gateway-cluster-charts/";
  // The registry appears both in the chart reference and in the image settings, so a private
  // registry with a port has to reach all of them unchanged.
  EXPECT_EQ(
      MetallbInstallArguments("reg.local:5000"),
      (Lines{"install", "metallb", charts + "metallb", "--version", "4.4.3", "--set-string",
             "controller.image.registry=reg.local:5000", "--set-string",
             "speaker.image.registry=reg.local:5000", "--create-namespace", "-n", "kube-system"}));
  EXPECT_EQ(
      LonghornInstallArguments("reg.local:5000"),
      (Lines{"install", "longhorn", charts + "longhorn", "--version", "1.5.3", "--set-string",
             "imageRepository=reg.local:5000", "--create-namespace", "-n", "longhorn-system"}));
  // Several addresses separated by commas stand between the braces unchanged.
  EXPECT_EQ(
      AddressPoolInstallArguments("reg.local:5000", "10.0.0.50,10.0.0.51"),
      (Lines{"install", "ipaddresspool", charts + "ipaddresspool", "--version", "2.0.0", "--set",
             "IPAddressPool={10.0.0.50,10.0.0.51}", "--create-namespace", "-n", "kube-system"}));
  EXPECT_EQ(ClusterIpArguments("longhorn-system"),
            (Lines{"get", "service", "longhorn-backend", "-n", "longhorn-system", "-o",
                   "jsonpath='{ .spec.clusterIP }'"}));
  EXPECT_EQ(ReadyReplicasArguments("kube-system"),
            (Lines{"get", "deployments", "metallb-controller", "-n", "kube-system", "-o",
                   "jsonpath='{.status.readyReplicas}'"}));
}

TEST(LonghornProbeAddress, Ipv6InBrackets) {
  // A colon in the text is what brings the brackets. The failed-lookup text contains one and is
  // therefore bracketed like an IPv6 address, while an empty address leaves just the port.
  const std::pair<std::string, std::string> cases[] = {
      {"10.43.0.5", "10.43.0.5:9500"},
      {"fd00::10", "[fd00::10]:9500"},
      {"", ":9500"},
      {"Failed to execute command : ", "[Failed to execute command : ]:9500"},
  };
  for (const auto& [ip, address] : cases) {
    SCOPED_TRACE(ip);
    EXPECT_EQ(LonghornProbeAddress(ip), address);
  }
}

TEST(MetallbReady, ReadsTheCountAsANumber) {
  // Quotes around the count are optional, but the rest must be a whole number above zero. '10' is
  // ready although it contains a 0, '00' is not, and trailing letters, inner spaces or a minus
  // sign make the reply not ready.
  const std::pair<std::string, bool> cases[] = {
      {"'1'", true},    {"'2'", true},
      {"'10'", true},   {"'21'", true},
      {"3", true},      {"'0'", false},
      {"''", false},    {"", false},
      {"'00'", false},  {"'-1'", false},
      {"'1x'", false},  {"'x1'", false},
      {"'1 2'", false}, {"Failed to execute command : ", false},
  };
  for (const auto& [output, ready] : cases) {
    SCOPED_TRACE(output);
    EXPECT_EQ(MetallbReady(output), ready);
  }
}

TEST(WaitForLonghorn, ProbesNineTimesTwentySecondsApart) {
  struct Case {
    std::string name;
    std::vector<bool> answers;
    size_t probes;
    Sleeps sleeps;
    std::string out;
    bool running;
  };
  const std::string lead = "waiting for longhorn to come up\n";
  // Three pauses of 20 seconds make a minute: a progress line every third probe.
  const std::string every_minute = Progress("Waiting for longhorn-backend", {1, 4, 7}, 9);
  // Success on the ninth probe follows 8 pauses, whereas giving up takes 9, because the wait also
  // pauses after its last failed probe. Sleeps(8, 20s) in parentheses means eight copies of 20s.
  const Case cases[] = {
      {"ready at once",
       {true},
       1,
       {},
       lead + Progress("Waiting for longhorn-backend", {1}, 9) + "longhorn is running\n",
       true},
      {"ready on the last probe",
       {false, false, false, false, false, false, false, false, true},
       9,
       Sleeps(8, 20s),
       lead + every_minute + "longhorn is running\n",
       true},
      {"never ready",
       {false},
       9,
       Sleeps(9, 20s),
       lead + every_minute + "unable to get longhorn status\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("kubectl", "get service *", Ok("'fd00::10'"));
    ScriptedConnect connect(fake, c.answers);
    EXPECT_EQ(WaitForLonghorn(fake.context), c.running);
    EXPECT_EQ(fake.Out(), c.out);
    // The reply was 'fd00::10' in quotes; the probe address shows them removed before the brackets
    // and port are added.
    EXPECT_EQ(connect.addresses, Lines(c.probes, "[fd00::10]:9500"));
    EXPECT_EQ(connect.timeouts, Sleeps(c.probes, 3s));
    // As many lookups as probes: the service address is asked for again before each one, so an
    // address that appears or changes during the wait is picked up.
    EXPECT_EQ(fake.runner.CallLines(), Lines(c.probes, kClusterIp));
    EXPECT_EQ(fake.clock.sleeps, c.sleeps);
  }
}

TEST(WaitForLonghorn, AFailedAddressLookupIsPrintedAndProbedAsNoAddress) {
  FakeContext fake;
  // The replies are used in order: the first lookup fails, the second gives an address. A failed
  // lookup does not end the wait, it only costs that attempt.
  fake.runner.On(
      "kubectl", "get service *",
      {Exited(1, "Error from server (NotFound): services not found\n"), Ok("'10.43.0.5'")});
  ScriptedConnect connect(fake, {false, true});
  WaitForLonghorn(fake.context);
  // The blank line after the error comes from the command's own line break plus the one added in
  // printing. The second attempt prints no progress line, since those fall on attempts 1, 4 and 7.
  EXPECT_EQ(fake.Out(),
            "waiting for longhorn to come up\nWaiting for longhorn-backend (1/9)\n"
            "Error:  exit status 1: Error from server (NotFound): services not found\n\n"
            "longhorn is running\n");
  EXPECT_EQ(connect.addresses, (Lines{"[Failed to execute command : ]:9500", "10.43.0.5:9500"}));
  EXPECT_EQ(fake.clock.sleeps, Sleeps{20s});
}

TEST(MetallbControllerStatus, ProbesThirtyTimesThirtySecondsApart) {
  struct Case {
    std::string name;
    std::vector<system::CommandResult> answers;
    size_t probes;
    Sleeps sleeps;
    std::string out;
    bool ready;
  };
  // 29 empty counts and then a ready one make exactly 30 replies, so success falls on the last
  // attempt allowed.
  std::vector<system::CommandResult> last_ready(29, Ok("''"));
  last_ready.push_back(Ok("'2'"));
  // Two pauses of 30 seconds make a minute: a progress line every other probe.
  std::vector<int> odd;
  // Gives 1, 3, 5 up to 29, which is 15 progress lines for 30 attempts.
  for (int attempt = 1; attempt < 30; attempt += 2) odd.push_back(attempt);
  const std::string first = Progress("Waiting for metallb to come up", {1}, 30);
  const std::string every_minute = Progress("Waiting for metallb to come up", odd, 30);
  // As with longhorn, giving up includes a pause after the last probe: 30 pauses against 29 when
  // the thirtieth succeeds. A kubectl failure is printed and counts as not ready, so the wait goes
  // on.
  const Case cases[] = {
      {"ready at once", {Ok("'1'")}, 1, {}, first + kMetallbRunning, true},
      {"two ready replicas", {Ok("'2'")}, 1, {}, first + kMetallbRunning, true},
      {"ready on the last probe", last_ready, 30, Sleeps(29, 30s), every_minute + kMetallbRunning,
       true},
      {"never ready",
       {Ok("'0'")},
       30,
       Sleeps(30, 30s),
       every_minute + kTroubleshooting + kMetallbFailure,
       false},
      {"kubectl failing, then ready",
       {Exited(1, "connection refused\n"), Ok("'1'")},
       2,
       {30s},
       first + "Error:  exit status 1: connection refused\n\n" + kMetallbRunning,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("kubectl", "get deployments *", c.answers);
    // The options supply the registry and address that the failure line prints; the namespace goes
    // into the kubectl query.
    EXPECT_EQ(MetallbControllerStatus(fake.context, "kube-system", HaOptions()), c.ready);
    EXPECT_EQ(fake.Out(), c.out);
    EXPECT_EQ(fake.runner.CallLines(), Lines(c.probes, kReadyReplicas));
    EXPECT_EQ(fake.clock.sleeps, c.sleeps);
  }
}

TEST(MetallbControllerStatus, FailureLineGivesTheWholeAddressPoolInstall) {
  EXPECT_EQ(MetallbFailureLine("registry.zelkora.com", "10.0.0.50"), kMetallbFailure);
  // The registry in use, and every address the pool gets, quoted for the shell.
  EXPECT_EQ(MetallbFailureLine("reg.local:5000", "10.0.0.50,10.0.0.51 x'y"),
            "Metallb is not running. Please check the matallb status and run following command "
            "manually. Command: helm install ipaddresspool "
            "oci://reg.local:5000/zelkora-registry/gateway-cluster-charts/ipaddresspool "
            "--version 2.0.0 --set 'IPAddressPool={10.0.0.50,10.0.0.51 x'\\''y}' "
            "--create-namespace -n kube-system ✘\n");
}

TEST(HighAvailabilitySteps, ChartsRunOnTheConsoleWithOciSwitchedOn) {
  FakeContext fake;
  fake.runner.On("kubectl", "get service *", Ok("'10.43.0.5'"))
      .On("kubectl", "get deployments *", Ok("'1'"));
  ScriptedConnect connect(fake, {true});
  auto options = HaOptions();
  options.ha_repository = "reg.local";
  // Comparing with true checks more than the absence of a fatal error: the result can also hold
  // false, which is how a failed wait is reported.
  EXPECT_EQ(RunHighAvailabilitySteps(fake.context, options, {}), true);
  EXPECT_EQ(fake.Out(),
            "HA enabled successfully\nwaiting for longhorn to come up\n"
            "Waiting for longhorn-backend (1/9)\nlonghorn is running\n"
            "Waiting for metallb to come up (1/30)\n" +
                kMetallbRunning);
  size_t charts = 0;
  for (const auto& call : fake.runner.calls()) {
    // The kubectl queries are skipped, as only the helm calls are checked for console output and
    // the OCI variable. No user is set, so there is no login among them and argument 1 is the
    // release name, argument 2 the chart.
    if (call.program != "helm") continue;
    ++charts;
    SCOPED_TRACE(call.arguments.at(1));
    EXPECT_TRUE(call.to_console);
    EXPECT_EQ(call.environment,
              (std::vector<std::pair<std::string, std::string>>{{"HELM_EXPERIMENTAL_OCI", "1"}}));
    EXPECT_EQ(call.arguments.at(2),
              "oci://reg.local/zelkora-registry/gateway-cluster-charts/" + call.arguments.at(1));
  }
  // Without this count the loop would pass even if no chart had been installed.
  EXPECT_EQ(charts, 3u);
}

TEST(HighAvailabilitySteps, FailedChartInstallsAreFatalStops) {
  const struct {
    std::string failing;
    // The number of helm calls up to and including the failing one, which fixes the order: load
    // balancer, storage, address pool. Nothing is installed after a failure.
    size_t helm_calls;
  } cases[] = {{"metallb", 1}, {"longhorn", 2}, {"ipaddresspool", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeContext fake;
    fake.runner.On("helm", "install " + c.failing + " *", Exited(1, ""))
        .On("kubectl", "get service *", Ok("'10.43.0.5'"))
        .On("kubectl", "get deployments *", Ok("'1'"));
    ScriptedConnect connect(fake, {true});
    const OrFatal<bool> result = RunHighAvailabilitySteps(fake.context, HaOptions(), {});
    // This asks whether the result holds an error, not whether its value is false. A failed
    // install must arrive as an error, unlike the failed waits in the next test, which return a
    // plain false.
    ASSERT_FALSE(result);
    // The command wrote nothing, so the text ends right after the colon and space.
    EXPECT_EQ(result.error().error, "exit status 1: ");
    size_t helm_calls = 0;
    // The comparison binds tighter than the addition, so each helm call adds 1 and any other call
    // adds 0.
    for (const auto& call : fake.runner.calls()) helm_calls += call.program == "helm";
    EXPECT_EQ(helm_calls, c.helm_calls);
  }
}

TEST(HighAvailabilitySteps, FailedWaitsEndTheStepsWithoutAnAddressPool) {
  {
    FakeContext fake;
    fake.runner.On("kubectl", "get service *", Ok("'10.43.0.5'"));
    ScriptedConnect connect(fake, {false});
    EXPECT_EQ(RunHighAvailabilitySteps(fake.context, HaOptions(), {}), false);
    EXPECT_TRUE(fake.Out().ends_with("unable to get longhorn status\n")) << fake.Out();
    // The load balancer chart itself is installed before this wait, so a search for "metallb"
    // alone would match it. Only the controller query and the address pool install must be absent.
    for (const auto& line : fake.runner.CallLines()) {
      EXPECT_EQ(line.find("metallb-controller"), std::string::npos) << line;
      EXPECT_EQ(line.find("install ipaddresspool"), std::string::npos) << line;
    }
  }
  {
    FakeContext fake;
    fake.runner.On("kubectl", "get service *", Ok("'10.43.0.5'"))
        .On("kubectl", "get deployments *", Ok(""));
    ScriptedConnect connect(fake, {true});
    EXPECT_EQ(RunHighAvailabilitySteps(fake.context, HaOptions(), {}), false);
    EXPECT_TRUE(fake.Out().ends_with("(29/30)\n" + kTroubleshooting + kMetallbFailure))
        << fake.Out();
    // The last command is the replica query, so the address pool install, which comes after both
    // waits, was never reached.
    EXPECT_EQ(fake.runner.CallLines().back(), kReadyReplicas);
    // All 30 pauses belong to the second wait; longhorn answered its first probe and added none.
    EXPECT_EQ(fake.clock.sleeps, Sleeps(30, 30s));
  }
}

TEST(HighAvailabilitySteps, RegistryLogin) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "pass", "s3cret\n");
  test_support::WriteFile(dir / "crlf", "s3cret\r\n");
  test_support::WriteFile(dir / "two", "s3cret\n\n");
  struct Case {
    std::string name;
    std::string user, pass, file;
    system::CommandResult login;
    std::string out_start;
    std::optional<std::string> stdin_password;  // nothing: no login
    bool charts;
  };
  // In the two-line-break row the file holds s3cret and two line breaks. helm strips one "\n" and
  // then one "\r" from what it reads, so s3cret, "\n", "\r\n" leaves it with s3cret and one "\n",
  // the intended password.
  const Case cases[] = {
      {"no user, no login even with a password", "", "pw", "", Ok(), "HA enabled successfully\n",
       std::nullopt, true},
      {"user and password", "robot", "pw", "", Ok(),
       "Helm registry login successful\nHA enabled successfully\n", "pw", true},
      // The final line break is dropped as helm's own login would drop it.
      {"password file", "robot", "", dir / "pass", Ok(),
       "Helm registry login successful\nHA enabled successfully\n", "s3cret", true},
      {"password file ending in CR LF", "robot", "", dir / "crlf", Ok(),
       "Helm registry login successful\nHA enabled successfully\n", "s3cret", true},
      // helm drops one "\n" (then one "\r"): the second line break is the password's, so helm
      // is handed it followed by exactly what it drops.
      {"password file ending in two line breaks", "robot", "", dir / "two", Ok(),
       "Helm registry login successful\nHA enabled successfully\n", "s3cret\n\r\n", true},
      {"user alone", "robot", "", "", Ok(), "Please pass valid repository credentials\n",
       std::nullopt, false},
      {"unreadable password file", "robot", "", dir / "none", Ok(),
       "Unable to read repository Password from file\n", std::nullopt, false},
      {"login refused", "robot", "pw", "", Exited(1, "denied\n"),
       "Helm registry login failed exit status 1: denied\n\n"
       "Helm registry login failed. Please pass valid credentials\n",
       "pw", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("helm", "registry login *", c.login)
        .On("kubectl", "get service *", Ok("'10.43.0.5'"))
        .On("kubectl", "get deployments *", Ok("'1'"));
    ScriptedConnect connect(fake, {true});
    auto options = HaOptions();
    options.repoUser = c.user;
    options.repoPass = c.pass;
    options.repoFile = c.file;
    // The credentials are read before anything is installed, the login comes after K3s; the
    // flow prints a failure to read them as its line.
    std::string out;
    // When the credentials cannot be read the steps are not run at all, so the call list stays
    // empty and the checks below find neither a login nor a chart.
    if (auto credentials = ReadRegistryCredentials(options)) {
      EXPECT_EQ(RunHighAvailabilitySteps(fake.context, options, *credentials), c.charts);
      out = fake.Out();
    } else {
      out = credentials.error().message + "\n";
    }
    EXPECT_TRUE(out.starts_with(c.out_start)) << out;
    const auto& calls = fake.runner.calls();
    if (c.stdin_password) {
      // Guards the access to the first call. The login has to be that first call, ahead of every
      // chart install.
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls[0].arguments, (Lines{"registry", "login", "-u", "robot", "--password-stdin",
                                           "registry.zelkora.com"}));
      // The password is expected on the login's standard input, the counterpart of
      // --password-stdin in its arguments.
      EXPECT_EQ(calls[0].input, c.stdin_password);
    } else {
      for (const auto& call : calls) EXPECT_NE(call.arguments.at(0), "registry");
    }
    bool charts = false;
    for (const auto& call : calls) charts |= call.arguments.at(0) == "install";
    // A refused login has to stop the flow before any chart, while the row with a password but no
    // user still installs them.
    EXPECT_EQ(charts, c.charts);
    // No secret on any command line.
    for (const auto& line : fake.runner.CallLines()) {
      // Works only while the sample passwords are not part of any fixed argument;
      // "--password-stdin", for one, does not contain "pw".
      EXPECT_EQ(line.find("pw"), std::string::npos) << line;
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
  }
}

TEST(HighAvailabilitySteps, LoadBalancerAddressIsRequired) {
  FakeContext fake;
  auto options = HaOptions();
  options.loadbalancer_ip = "";
  // A missing address is a plain false with a message, not a fatal error, and it is found before
  // any command runs.
  EXPECT_EQ(RunHighAvailabilitySteps(fake.context, options, {}), false);
  EXPECT_EQ(fake.Out(), "LoadBalancer-Ip required\n");
  EXPECT_EQ(fake.runner.CallLines(), Lines{});
}

// A second `setup init -E` installs what the first left out, and only that.
TEST(CompleteHighAvailability, InstallsOnlyTheAddOnsThatAreNotDeployed) {
  // What decides is helm's status for each release: a successful reply reporting "deployed" means
  // leave it alone, a failing "not found" means install it.
  const system::CommandResult deployed = Ok("NAME: x\nSTATUS: deployed\n");
  const system::CommandResult missing = Exited(1, "Error: release: not found\n");
  struct Case {
    std::string name;
    system::CommandResult metallb, longhorn, pool;
    Lines installed;  // the releases helm is asked to install, in order
  } cases[] = {
      {"the address pool missing", deployed, deployed, missing, {"ipaddresspool"}},
      {"storage missing, the pool deployed", deployed, missing, deployed, {"longhorn"}},
      {"the load balancer missing", missing, deployed, deployed, {"metallb"}},
      {"nothing deployed", missing, missing, missing, {"metallb", "longhorn", "ipaddresspool"}},
      {"everything deployed", deployed, deployed, deployed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    // Each release has its own status pattern, so one can be missing while the others are
    // deployed. The kubectl replies and the connect are ready at once, which keeps the waits from
    // affecting the outcome.
    fake.runner.On("helm", "status metallb *", c.metallb)
        .On("helm", "status longhorn *", c.longhorn)
        .On("helm", "status ipaddresspool *", c.pool)
        .On("kubectl", "get service *", Ok("'10.43.0.5'"))
        .On("kubectl", "get deployments *", Ok("'1'"));
    ScriptedConnect connect(fake, {true});
    EXPECT_EQ(CompleteHighAvailability(fake.context, HaOptions()), true);
    Lines installed;
    for (const auto& call : fake.runner.calls())
      if (call.program == "helm" && call.arguments.at(0) == "install")
        installed.push_back(call.arguments.at(1));
    // Compares order as well as content: with nothing deployed, the releases must come in the same
    // order as in a first installation.
    EXPECT_EQ(installed, c.installed);
    // Both sides are booleans, so this checks two things: the message opens the output when
    // nothing was installed, and does not when something was.
    EXPECT_EQ(fake.Out().starts_with("High availability add-ons are already installed\n"),
              c.installed.empty())
        << fake.Out();
  }
}

}  // namespace
}  // namespace zelkora::appliance
