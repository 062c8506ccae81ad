// setup init through the real binary with fake service, sh and helm. Every scenario here ends
// before the K3s settle wait, which the program sleeps for real; the install that goes on to
// the wait and the high-availability steps is covered by the unit tests over a fake clock.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace zelkora::testing {
namespace {

const std::string kScript = "/var/voz/asserts_k3s/k3s_setup.sh";
const std::string kNoUnit = "Unit k3s.service could not be found.\n";

TEST(SetupInitCli, RefusesOrFailsBeforeTheWait) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status_exit;
    std::string status_err;
    int script_exit;
    std::string out;
    std::vector<std::string> calls;
  };
  const std::string probe = CallRecord({"service", "k3s", "status"});
  const Case cases[] = {
      {"already installed",
       {"-E", "-L", "10.0.0.50"},
       1,
       "Failed to connect to bus\n",
       0,
       "Kubernetes is already installed. Hence skipping kubernetes installation.\n",
       {probe}},
      {"high availability without an address",
       {"--enable-ha"},
       4,
       kNoUnit,
       0,
       "LoadBalancer-Ip required\nUnable to install k3s\n",
       {probe}},
      {"script fails",
       {"-c", "10.42.0.0", "-S", "10.43.0.0"},
       4,
       kNoUnit,
       1,
       "Installing K3s\nunable to install k3s exit status 1: boom\n\nUnable to install k3s\n",
       {probe, CallRecord({"sh", kScript, "init", "10.42.0.0/16", "10.43.0.0/16"})}},
      {"high-availability script fails, no login yet",
       {"-E", "-L", "10.0.0.50", "-R", "reg.local", "-a", "robot", "-s", "pw-secret"},
       4,
       kNoUnit,
       1,
       "Installing K3s\nunable to install k3s\nUnable to install k3s\n",
       {probe, CallRecord({"sh", kScript, "init", "enableha"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.SetApplianceInfo("iso_details=true\n");
    box.Fake({"service", "sh", "helm", "kubectl", "sudo"});
    box.Rule("service k3s status", c.status_exit, "", c.status_err);
    box.Rule("sh *", c.script_exit, "", "boom\n");
    std::vector<std::string> args = {"setup", "init"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = box.Cli(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(box.Calls(), c.calls);
    EXPECT_EQ(box.CallsText().find("pw-secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelkora::testing
