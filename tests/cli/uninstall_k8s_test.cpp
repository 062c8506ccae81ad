// uninstall for Kubernetes through the real binary with fake kubectl and helm.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

// Runs the built binary's uninstall command in a fresh sandbox for each scenario and compares its
// exit status, both output streams and, in all but one test, the commands it issued. FakeCluster
// scripts the answers of a healthy cluster, and a test adds failing rules or removes a fake to
// steer the run elsewhere. Log turns expected commands into the text that the sandbox records, so
// the first test also pins their order. The banner and closing line are shared because a complete
// removal prints both, while a run that stops or leaves something behind lacks the closing line.
constexpr const char* kBanner =
    "Uninstalling the Zelkora Gateway in K8S environment. Please wait...\n";
constexpr const char* kDone = "Successfully Uninstalled Zelkora Gateway in K8s environment.\n";

// A sandbox whose fakes answer like a cluster that holds the gateway, webprobe and one
// third-party app, and log whether each child saw the OCI switch.
void FakeCluster(Sandbox& box) {
  box.Fake({"kubectl", "helm"});
  // Adds the variable's value to the call log. Log writes its expected text in that form, so the
  // two must change together.
  box.env()["ZC_FAKE_LOG_ENV"] = "HELM_EXPERIMENTAL_OCI";
  box.Rule("helm uninstall solvane-gw *", 0, "release \"solvane-gw\" uninstalled\n");
  box.Rule("kubectl delete secret *", 0, "secret \"kestro-secret\" deleted\n");
  // The answers are fixed, so solvane-gw stays listed even after its removal; only webprobe is
  // expected to be uninstalled because of this list.
  box.Rule("helm list *", 0, "solvane-gw\nwebprobe\n");
  // This is the form kubectl gives with "-o name". The tests expect the part after the slash,
  // app-one, as the helm release to uninstall.
  box.Rule("kubectl get deployments *", 0, "deployment.apps/app-one\n");
}

// The call log's records, each followed by the OCI switch the child saw.
std::string Log(const std::vector<std::vector<std::string>>& calls) {
  std::string log;
  // A helm record is expected to end with "HELM_EXPERIMENTAL_OCI=1" and a kubectl record with
  // "<unset>", so the switch must reach helm's children only. Each argv needs at least the program
  // name, since argv[0] is read unchecked.
  for (const auto& argv : calls)
    log += CallRecord(argv) +
           "\n env HELM_EXPERIMENTAL_OCI=" + (argv[0] == "helm" ? "1" : "<unset>") + "\n";
  return log;
}

TEST(UninstallK8sCommand, RemovesFromTheChosenNamespace) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool cloud_native;
    std::string ns;
    // What the run prints between the banner and the closing line: the fake's answer, which ends
    // in one line break, and a second one after it.
    std::string removal_out;
  };
  const Case cases[] = {
      {"defaults", {"uninstall"}, false, "default", "release \"solvane-gw\" uninstalled\n\n"},
      {"named",
       {"uninstall", "-e", "K8S", "-n", "gw"},
       false,
       "gw",
       "release \"solvane-gw\" uninstalled\n\n"},
      {"cloud-native",
       {"uninstall", "--namespace", "gw"},
       true,
       "gw",
       "secret \"kestro-secret\" deleted\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    FakeCluster(box);
    // The mode comes from the environment and not from an option. It swaps the helm uninstall of
    // solvane-gw for the deletion of kestro-secret; the other seven calls stay the same.
    if (c.cloud_native) box.env()["zelkora_cloud_native"] = "enable";
    auto run = box.Cli(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kBanner + c.removal_out + kDone);
    // Both branches name the vector type because a conditional expression cannot take bare brace
    // lists.
    const std::vector<std::string> removal =
        c.cloud_native
            ? std::vector<std::string>{"kubectl", "delete", "secret", "kestro-secret", "-n", c.ns}
            : std::vector<std::string>{"helm", "uninstall", "solvane-gw", "-n", c.ns};
    EXPECT_EQ(box.CallsText(),
              Log({{"kubectl", "delete", "cm", "kestro-version-info", "-n", c.ns},
                   removal,
                   {"helm", "list", "-q", "-n", c.ns},
                   {"helm", "uninstall", "webprobe", "-n", c.ns},
                   {"kubectl", "get", "deployments", "-n", c.ns, "-o", "name", "--selector",
                    "appType=solvane-gw"},
                   {"helm", "uninstall", "app-one", "-n", c.ns},
                   // What an interrupted install left.
                   {"kubectl", "delete", "secret/solvane-gw-registration",
                    "configmap/solvane-gw-install-claim", "-n", c.ns, "--ignore-not-found"},
                   {"kubectl", "get", "pod", "zelkora-collector-validator", "-n", c.ns}}));
  }
}

// The two failures are treated differently: the config map's is reported on standard output and
// the run goes on, while the release's goes to standard error and ends it.
TEST(UninstallK8sCommand, AFailedReleaseRemovalStopsWithStatusOne) {
  Sandbox box;
  box.Fake({"kubectl", "helm"});
  box.Rule("kubectl delete cm *", 1, "",
           "Error from server (NotFound): configmaps \"kestro-version-info\" not found\n");
  box.Rule("helm uninstall solvane-gw *", 1, "", "Error: Kubernetes cluster unreachable\n");
  auto run = box.Cli({"uninstall"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "Unable to delete configmap kestro-version-info exit status 1: Error from "
                         "server (NotFound): configmaps \"kestro-version-info\" not found\n\n");
  // The error line starts with the current date and time, so only its shape can be checked.
  // regex_match must cover the whole stream, so extra output before or after the line fails too.
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"
                          R"(exit status 1: Error: Kubernetes cluster unreachable\n)")))
      << run.err;
  // Nothing of webprobe or the third-party apps is touched.
  EXPECT_EQ(box.Calls(),
            (std::vector<std::string>{
                CallRecord({"kubectl", "delete", "cm", "kestro-version-info", "-n", "default"}),
                CallRecord({"helm", "uninstall", "solvane-gw", "-n", "default"})}));
}

TEST(UninstallK8sCommand, WhatCouldNotBeRemovedIsNamedLastWithStatusOne) {
  Sandbox box;
  FakeCluster(box);
  box.Rule("kubectl delete cm *", 1, "", "Unable to connect to the server: i/o timeout\n");
  box.Rule("helm uninstall webprobe *", 1, "", "Error: timed out\n");
  box.Rule("helm uninstall app-one *", 1, "", "Error: timed out\n");
  auto run = box.Cli({"uninstall"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // Each failure is reported where it happens and the removal continues. The closing summary then
  // repeats the three names in the order they were tried, and solvane-gw, which was removed, is
  // not among them.
  EXPECT_EQ(run.out,
            std::string(kBanner) +
                "Unable to delete configmap kestro-version-info exit status 1: Unable to connect "
                "to the server: i/o timeout\n\n"
                "release \"solvane-gw\" uninstalled\n\n"
                "Failed to uninstall webprobe helm chart exit status 1: Error: timed out\n\n"
                "failed to uninstall third party app. Error : exit status 1: Error: timed out\n\n"
                "Zelkora Gateway in K8s environment was not completely uninstalled. Left behind: "
                "configmap kestro-version-info, helm release webprobe, helm release app-one\n");
}

// A program the removal needs that is missing stops it before anything is removed, and the
// removal's dry run says so too.
TEST(UninstallK8sCommand, AMissingProgramStopsTheRemovalBeforeAnythingIsRemoved) {
  for (const char* missing : {"helm", "kubectl"}) {
    for (const bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(missing) + (dry_run ? ", dry run" : ""));
      Sandbox box;
      FakeCluster(box);
      // Must follow FakeCluster, which puts both fakes in place.
      std::filesystem::remove(box.bin() + "/" + missing);
      // Only the sandbox's own programs: the machine may have a kubectl of its own.
      std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + box.bin(), ZC_BINARY, "uninstall"};
      if (dry_run) argv.push_back("--dry-run");
      auto run = box.Exec(argv);
      EXPECT_EQ(run.status, 1);
      // The banner is absent from the expected text, so the check for both programs has to come
      // before it is printed.
      EXPECT_EQ(run.out, std::string("Unable to find ") + missing +
                             ": the removal needs kubectl and helm. Nothing was removed\n");
      EXPECT_EQ(run.err, "");
      // An empty log shows that the program still present was not called either, not even to read
      // from the cluster.
      EXPECT_EQ(box.CallsText(), "");
    }
  }
}

TEST(UninstallK8sCommand, ANonRootUserProceeds) {
  Sandbox box;
  FakeCluster(box);
  // The fakes run as that user too.
  box.ShareWithOtherUsers();
  // runuser can switch users only when root starts it, so this test needs to run as root.
  auto run = box.Exec({"/usr/sbin/runuser", "-u", "nobody", "--", box.program(), "uninstall"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, std::string(kBanner) + "release \"solvane-gw\" uninstalled\n\n" + kDone);
  // The same eight calls that the first test lists for a full removal, so no step is skipped for
  // this user.
  EXPECT_EQ(box.Calls().size(), 8u);
}

}  // namespace
}  // namespace zelkora::test_support
