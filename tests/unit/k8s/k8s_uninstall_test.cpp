/*
 * Runs the gateway's removal against scripted helm and kubectl answers and compares the printed
 * text, the exact order of child calls and the returned result. The first tests cover the pure
 * pieces: argument vectors, and the judges that read child output. The later ones drive the whole
 * removal, then its webprobe, third-party and deregistration steps alone. Two outcomes are kept
 * apart throughout: an object that is already gone counts as removed, while one that could not be
 * removed or checked is reported in a LeftBehind or, for the main release or secret, ends the run.
 */
#include "k8s/k8s_uninstall.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::k8s {
namespace {

using test_support::Exited;
using test_support::FakeContext;
using test_support::NotStarted;
using test_support::Ok;
using test_support::TempDir;
using Argv = std::vector<std::string>;

// Holds kubectl's `NotFound` marker with exit status 1. The exit status is the same as for a
// refused connection, so the text alone has to tell an absent object from a failed lookup.
constexpr const char* kNotFoundSa =
    "Error from server (NotFound): serviceaccounts \"deregister-sa\" not found\n";
// A failure that says nothing about whether the object exists, so it must not be taken as absence.
constexpr const char* kRefused =
    "The connection to the server 127.0.0.1:6443 was refused - did you specify the right host or "
    "port?\n";
constexpr const char* kBanner =
    "Uninstalling the Zelkora Gateway in K8S environment. Please wait...\n";

// The environment of a removal in cloud-native mode or not.
system::MapEnvironment Mode(bool cloud_native) {
  // An empty environment selects the chart mode, in which the main removal is a helm uninstall
  // instead of a secret deletion.
  if (!cloud_native) return {};
  return test_support::Variables({{"zelkora_cloud_native", "enable"}});
}

// Every helm child must see the OCI switch; nothing else needs it.
void ExpectHelmCarriesOci(const test_support::FakeRunner& runner) {
  for (const auto& call : runner.calls()) {
    // kubectl calls are skipped, so this holds for any mix of the two programs; it also passes
    // when no helm call was made, which is why the callers compare the call lines as well.
    if (call.program != "helm") continue;
    SCOPED_TRACE(test_support::CallRecord(call.arguments));
    EXPECT_EQ(call.environment,
              (std::vector<std::pair<std::string, std::string>>{{"HELM_EXPERIMENTAL_OCI", "1"}}));
  }
}

// Compares whole vectors, so argument order and the namespace flag are pinned along with the
// names.
TEST(K8sUninstallArguments, BuildsEachVector) {
  struct Case {
    std::string name;
    Argv actual, expected;
  };
  // A cluster role binding belongs to no namespace, so its name carries the namespace to keep two
  // installs apart: `deregister-rb` with `gw` becomes `deregister-rb-gw`. A plain role binding
  // keeps its name as given.
  const Case cases[] = {
      {"config map",
       DeleteConfigMapArguments("gw"),
       {"delete", "cm", "kestro-version-info", "-n", "gw"}},
      {"secret", DeleteSecretArguments("gw"), {"delete", "secret", "kestro-secret", "-n", "gw"}},
      {"third-party deployments",
       ThirdPartyDeploymentsArguments("gw"),
       {"get", "deployments", "-n", "gw", "-o", "name", "--selector", "appType=solvane-gw"}},
      {"helm uninstall",
       HelmUninstallArguments("solvane-gw", "gw"),
       {"uninstall", "solvane-gw", "-n", "gw"}},
      {"helm list", HelmListArguments("gw"), {"list", "-q", "-n", "gw"}},
      {"get sa",
       GetObjectArguments(ObjectKind::service_account, "deregister-sa", "gw"),
       {"get", "sa", "deregister-sa", "-n", "gw"}},
      {"delete sa",
       DeleteObjectArguments(ObjectKind::service_account, "deregister-sa", "gw"),
       {"delete", "sa", "deregister-sa", "-n", "gw"}},
      {"get roles",
       GetObjectArguments(ObjectKind::roles, "deregister-role", "gw"),
       {"get", "roles", "deregister-role", "-n", "gw"}},
      {"delete roles",
       DeleteObjectArguments(ObjectKind::roles, "deregister-role", "gw"),
       {"delete", "roles", "deregister-role", "-n", "gw"}},
      {"get rolebinding",
       GetObjectArguments(ObjectKind::role_binding, "deregister-rb", "gw"),
       {"get", "rolebinding", "deregister-rb", "-n", "gw"}},
      {"delete rolebinding",
       DeleteObjectArguments(ObjectKind::role_binding, "deregister-rb", "gw"),
       {"delete", "rolebinding", "deregister-rb", "-n", "gw"}},
      {"get clusterrolebinding",
       GetObjectArguments(ObjectKind::cluster_role_binding, "deregister-rb", "gw"),
       {"get", "clusterrolebinding", "deregister-rb-gw", "-n", "gw"}},
      {"delete clusterrolebinding",
       DeleteObjectArguments(ObjectKind::cluster_role_binding, "deregister-rb", "gw"),
       {"delete", "clusterrolebinding", "deregister-rb-gw", "-n", "gw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }

  // The environment switch is added by HelmCommand itself, while the arguments pass through
  // unchanged, so builders such as HelmListArguments need not know about it.
  const auto helm = HelmCommand({"list", "-q"});
  EXPECT_EQ(helm.program, "helm");
  EXPECT_EQ(helm.arguments, (Argv{"list", "-q"}));
  EXPECT_EQ(helm.environment,
            (std::vector<std::pair<std::string, std::string>>{{"HELM_EXPERIMENTAL_OCI", "1"}}));
  EXPECT_FALSE(helm.input.has_value());
  EXPECT_FALSE(helm.to_console);
}

// These functions take a finished result or its text and need no runner, so the edge cases of
// parsing are settled here and the flow tests can use plain answers.
TEST(K8sUninstallJudges, LookupWebprobeAndThirdParty) {
  struct LookupCase {
    std::string name;
    system::CommandResult result;
    Lookup expected;
  };
  // Success with output means present, and success with no output means absent. A non-zero exit is
  // absent when the text reports NotFound; otherwise, as with a refused connection or a kubectl
  // that did not start, the lookup has failed.
  const LookupCase lookups[] = {
      {"listed", Ok("NAME            SECRETS   AGE\nderegister-sa   0         1d\n"),
       Lookup::present},
      {"empty answer", Ok(""), Lookup::absent},
      {"not found", Exited(1, kNotFoundSa), Lookup::absent},
      {"unreachable", Exited(1, kRefused), Lookup::failed},
      {"no kubectl", NotStarted("kubectl"), Lookup::failed},
  };
  for (const auto& c : lookups) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeLookup(c.result), c.expected);
  }

  // The name has to fill a line exactly. A prefix match would take `webprobe-old` for the release,
  // and trimming would accept ` webprobe`; a carriage return before the line break also spoils the
  // match. The last line may lack its line break.
  const std::pair<std::string, bool> lists[] = {
      {"webprobe\n", true},    {"solvane-gw\nwebprobe\n", true},
      {"webprobe", true},      {"webprobe-old\n", false},
      {" webprobe\n", false},  {"webprobe \n", false},
      {"solvane-gw\n", false}, {"", false},
      {"webprobe\r\n", false},
  };
  for (const auto& [list, expected] : lists) {
    SCOPED_TRACE(list);
    EXPECT_EQ(ListsWebprobe(list), expected);
  }

  // Turns the output of `-o name` into release names: `deployment.apps/app-one` yields `app-one`.
  // Blank lines are dropped, since an empty name would otherwise lead to a helm uninstall without
  // a release.
  const std::pair<std::string, Argv> deployments[] = {
      {"deployment.apps/app-one\ndeployment.apps/app-two\n", {"app-one", "app-two"}},
      {"deployment.apps/app-one", {"app-one"}},
      {"\n\ndeployment.apps/a\n\n", {"a"}},
      {"", {}},
      // Every occurrence goes, not only a leading one.
      {"deployment.apps/x-deployment.apps/y\n", {"x-y"}},
  };
  for (const auto& [list, expected] : deployments) {
    SCOPED_TRACE(list);
    EXPECT_EQ(ThirdPartyReleases(list), expected);
  }
}

// Pins the full sequence of children for both modes; a reordered, added or missing call fails the
// comparison.
TEST(UninstallK8SGateway, RemovesInOrderInBothModes) {
  struct Case {
    bool cloud_native;
    Argv calls;
    std::string out;
  };
  // The modes differ in the second call: the chart mode uninstalls the `solvane-gw` release, the
  // cloud-native mode deletes `kestro-secret`. The rest is shared. That second child's output is
  // printed with one more line break after its own, hence the double `\n`, while the output of the
  // list calls is not shown.
  const Case cases[] = {
      {false,
       {"kubectl delete cm kestro-version-info -n gw", "helm uninstall solvane-gw -n gw",
        "helm list -q -n gw", "helm uninstall webprobe -n gw",
        "kubectl get deployments -n gw -o name --selector appType=solvane-gw",
        "helm uninstall app-one -n gw", "helm uninstall app-two -n gw"},
       std::string(kBanner) + "release \"solvane-gw\" uninstalled\n\n"},
      {true,
       {"kubectl delete cm kestro-version-info -n gw", "kubectl delete secret kestro-secret -n gw",
        "helm list -q -n gw", "helm uninstall webprobe -n gw",
        "kubectl get deployments -n gw -o name --selector appType=solvane-gw",
        "helm uninstall app-one -n gw", "helm uninstall app-two -n gw"},
       std::string(kBanner) + "secret \"kestro-secret\" deleted\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloud_native ? "cloud-native" : "chart");
    FakeContext fake(Mode(c.cloud_native));
    // Both main removals are scripted whatever the mode, so the call lines decide which one ran.
    // The config map and app removals have no scripted answer here, and the expected empty result
    // shows that the runner's default does not count as a failure.
    fake.runner.On("helm", "uninstall solvane-gw *", Ok("release \"solvane-gw\" uninstalled\n"))
        .On("kubectl", "delete secret *", Ok("secret \"kestro-secret\" deleted\n"))
        .On("helm", "list *", Ok("solvane-gw\nwebprobe\n"))
        .On("kubectl", "get deployments *",
            Ok("deployment.apps/app-one\ndeployment.apps/app-two\n"));
    K8GatewayEnv env;
    env.NameSpace = "gw";

    auto removed = UninstallK8SGateway(fake.context, env);
    EXPECT_EQ(fake.Out(), c.out);
    ASSERT_TRUE(removed.has_value());
    // A default LeftBehind has both lists empty: nothing left and nothing unchecked.
    EXPECT_EQ(*removed, LeftBehind{});
    // Then what an interrupted install left: its claim and kept answer, a validator pod.
    Argv calls = c.calls;
    // These cleanup calls come last in both modes, after the third-party apps. The secret and
    // config map go in one kubectl call with `--ignore-not-found`, so a normal install that has
    // neither does not produce an error.
    calls.insert(calls.end(), {"kubectl delete secret/solvane-gw-registration "
                               "configmap/solvane-gw-install-claim -n gw --ignore-not-found",
                               "kubectl get pod zelkora-collector-validator -n gw"});
    EXPECT_EQ(fake.runner.CallLines(), calls);
    ExpectHelmCarriesOci(fake.runner);
  }
}

// Failing to remove the main release or secret returns an error instead of a LeftBehind. The
// failing config map deletion before it is merely printed, and the run goes on to the main
// removal.
TEST(UninstallK8SGateway, AFailedReleaseOrSecretRemovalIsFatal) {
  constexpr const char* kCmMissing =
      "Error from server (NotFound): configmaps \"kestro-version-info\" not found\n";
  // The message ends in its own line break and the printed line adds another, which is why the
  // expected output below has `kCmMissing` followed by `\n`.
  struct Case {
    bool cloud_native;
    std::string failing_call;
    std::string error;
  };
  // The failing call is also the last one expected, so each row names both the error and the point
  // where the sequence stops.
  const Case cases[] = {
      // The stop ends the line itself: the child's own line break is not kept.
      {false, "helm uninstall solvane-gw -n default",
       "exit status 1: Error: uninstall: Kubernetes cluster unreachable"},
      {true, "kubectl delete secret kestro-secret -n default",
       "exit status 1: error: You must be logged in to the server (Unauthorized)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_call);
    FakeContext fake(Mode(c.cloud_native));
    fake.runner.On("kubectl", "delete cm *", Exited(1, kCmMissing))
        .On("helm", "uninstall solvane-gw *",
            Exited(1, "Error: uninstall: Kubernetes cluster unreachable\n"))
        .On("kubectl", "delete secret *",
            Exited(1, "error: You must be logged in to the server (Unauthorized)\n"));
    K8GatewayEnv env;
    env.NameSpace = "default";

    auto removed = UninstallK8SGateway(fake.context, env);
    EXPECT_EQ(fake.Out(), std::string(kBanner) +
                              "Unable to delete configmap kestro-version-info exit status 1: " +
                              kCmMissing + "\n");
    ASSERT_FALSE(removed.has_value());
    // The error is handed back to the caller and is not in the printed output checked above, so it
    // appears just once if the caller prints it.
    EXPECT_EQ(removed.error().error, c.error);
    // Nothing of webprobe or the third-party apps is touched.
    EXPECT_EQ(fake.runner.CallLines(),
              (Argv{"kubectl delete cm kestro-version-info -n default", c.failing_call}));
  }
}

// Makes a repeated uninstall possible: when an earlier run removed the release or secret but
// stopped later, the next run must get past this step and finish the rest.
TEST(UninstallK8SGateway, AReleaseOrSecretAlreadyGoneCountsAsRemoved) {
  struct Case {
    bool cloud_native;
    std::string line;
  };
  // The child's own error text is replaced by one calm line, with no `exit status` in it. The
  // wording names the release or the secret according to the mode.
  const Case cases[] = {
      {false, "helm release solvane-gw not found in namespace gw, nothing to remove\n"},
      {true, "secret kestro-secret not found in namespace gw, nothing to remove\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FakeContext fake(Mode(c.cloud_native));
    // The config map's success message is scripted but missing from the expected output: a
    // deletion that worked is not echoed for this object.
    fake.runner.On("kubectl", "delete cm *", Ok("configmap \"kestro-version-info\" deleted\n"))
        .On("helm", "uninstall solvane-gw *",
            Exited(1, "Error: uninstall: Release not loaded: solvane-gw: release: not found\n"))
        .On("kubectl", "delete secret *",
            Exited(1, "Error from server (NotFound): secrets \"kestro-secret\" not found\n"))
        .On("helm", "list *", Ok("webprobe\n"))
        .On("kubectl", "get deployments *", Ok("deployment.apps/app-one\n"));
    // The namespace is the one field set here; it reaches both the child calls and the printed
    // line.
    K8GatewayEnv env;
    env.NameSpace = "gw";
    auto removed = UninstallK8SGateway(fake.context, env);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, LeftBehind{});
    EXPECT_EQ(fake.Out(), std::string(kBanner) + c.line);
    // The rest of the gateway is still removed.
    const Argv calls = fake.runner.CallLines();
    // Guards the iterator arithmetic below, as `calls.end() - 4` on a shorter list would be
    // undefined behaviour.
    ASSERT_GE(calls.size(), 4u);
    // Takes the two calls before the last two. The last two are the cleanup after an interrupted
    // install, so this slice is the third-party lookup and its one uninstall.
    EXPECT_EQ(Argv(calls.end() - 4, calls.end() - 2),
              (Argv{"kubectl get deployments -n gw -o name --selector appType=solvane-gw",
                    "helm uninstall app-one -n gw"}));
  }
}

// Failures after the main removal do not stop the run. They are collected and returned as a value,
// so the caller still gets a result but can tell that it is incomplete.
TEST(UninstallK8SGateway, NamesWhatItCouldNotRemove) {
  struct Case {
    std::string name;
    system::CommandResult config_map;
    LeftBehind left;
  };
  // A config map that was not found is not listed, whereas one whose deletion was refused is.
  // Entries follow the order of removal: config map, webprobe, then apps. `app-one` is missing
  // from both rows because its uninstall does not fail.
  const Case cases[] = {
      {"config map never there",
       Exited(1, "Error from server (NotFound): configmaps \"kestro-version-info\" not found\n"),
       {{"helm release webprobe", "helm release app-two"}, {}}},
      {"config map not removed",
       Exited(1, std::string(kRefused)),
       {{"configmap kestro-version-info", "helm release webprobe", "helm release app-two"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("kubectl", "delete cm *", c.config_map)
        .On("helm", "uninstall solvane-gw *", Ok("release \"solvane-gw\" uninstalled\n"))
        .On("helm", "list *", Ok("webprobe\n"))
        .On("helm", "uninstall webprobe *", Exited(1, "Error: timed out\n"))
        .On("kubectl", "get deployments *",
            Ok("deployment.apps/app-one\ndeployment.apps/app-two\n"))
        .On("helm", "uninstall app-two *", Exited(1, "Error: timed out\n"));
    K8GatewayEnv env;
    env.NameSpace = "gw";
    auto left = UninstallK8SGateway(fake.context, env);
    fake.Out();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(*left, c.left);
  }
  // The separator goes between entries and not after the last, and a space inside an entry such as
  // `b c` is kept.
  EXPECT_EQ(JoinLeftBehind({"a", "b c"}), "a, b c");
}

// LeftBehind holds two lists: objects known to remain, and things whose state could not be found
// out.
TEST(UninstallK8SGateway, TheClosingLineSaysWhatIsLeftApartFromWhatCouldNotBeChecked) {
  // The verb follows the first list. Anything known to remain gives `was not completely
  // uninstalled`; with just unchecked items it softens to `may not be`, since they might be gone.
  // When both lists have entries, the firm wording wins and the second list is appended after a
  // full stop.
  const struct {
    LeftBehind left;
    std::string line;
  } cases[] = {
      {{{"configmap kestro-version-info", "helm release app-one"}, {}},
       "Zelkora Gateway in K8s environment was not completely uninstalled. Left behind: configmap "
       "kestro-version-info, helm release app-one"},
      {{{}, {"helm release webprobe", "third party app releases"}},
       "Zelkora Gateway in K8s environment may not be completely uninstalled. Could not check: "
       "helm release webprobe, third party app releases"},
      {{{"configmap kestro-version-info"}, {"helm release webprobe"}},
       "Zelkora Gateway in K8s environment was not completely uninstalled. Left behind: configmap "
       "kestro-version-info. Could not check: helm release webprobe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(LeftBehindLine(c.left), c.line);
  }
}

// Tests the webprobe step alone, where success is silent and a problem is printed but returned as
// a LeftBehind instead of an error.
TEST(UninstallWebprobe, OnlyAnExactLineAndFailuresPrinted) {
  struct Case {
    std::string name;
    system::CommandResult list;
    system::CommandResult uninstall;
    Argv calls;
    std::string out;
    LeftBehind left;
  };
  // A failed list puts webprobe in the second list, unchecked, and no uninstall is tried. A failed
  // uninstall puts it in the first. If helm answers `release: not found`, the release vanished
  // between list and uninstall: the message is still printed, but nothing is reported as left.
  const Case cases[] = {
      {"listed",
       Ok("webprobe\n"),
       Ok(),
       {"helm list -q -n gw", "helm uninstall webprobe -n gw"},
       "",
       {}},
      {"old and indented names",
       Ok("webprobe-old\n webprobe\n"),
       Ok(),
       {"helm list -q -n gw"},
       "",
       {}},
      {"list fails",
       Exited(1, "Error: Kubernetes cluster unreachable\n"),
       Ok(),
       {"helm list -q -n gw"},
       "Failed to get helm status exit status 1: Error: Kubernetes cluster unreachable\n\n",
       {{}, {"helm release webprobe"}}},
      {"uninstall fails",
       Ok("webprobe\n"),
       Exited(1, "Error: timed out\n"),
       {"helm list -q -n gw", "helm uninstall webprobe -n gw"},
       "Failed to uninstall webprobe helm chart exit status 1: Error: timed out\n\n",
       {{"helm release webprobe"}, {}}},
      {"gone before its removal",
       Ok("webprobe\n"),
       Exited(1, "Error: uninstall: Release not loaded: webprobe: release: not found\n"),
       {"helm list -q -n gw", "helm uninstall webprobe -n gw"},
       "Failed to uninstall webprobe helm chart exit status 1: Error: uninstall: Release not "
       "loaded: webprobe: release: not found\n\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    // The uninstall answer is scripted even for rows that must not reach it, so a wrong call would
    // show up in the call lines.
    fake.runner.On("helm", "list *", c.list).On("helm", "uninstall webprobe *", c.uninstall);
    const auto left = UninstallWebprobe(fake.context, "gw");
    EXPECT_EQ(fake.Out(), c.out);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
    ExpectHelmCarriesOci(fake.runner);
  }
}

// The apps are independent releases, so one that times out must not keep the others installed.
TEST(UninstallThirdPartyApps, AFailureDoesNotStopTheNext) {
  FakeContext fake;
  fake.runner
      .On("kubectl", "get deployments *", Ok("deployment.apps/app-one\ndeployment.apps/app-two\n"))
      .On("helm", "uninstall app-one *", Exited(1, "Error: timed out\n"))
      .On("helm", "uninstall app-two *", Exited(1, "Error: release: not found\n"));
  // A release helm does not know is not left behind.
  EXPECT_EQ(UninstallThirdPartyApps(fake.context, "gw"),
            (LeftBehind{{"helm release app-one"}, {}}));
  // Both failures are printed, including the one for `app-two` that is not counted as left behind.
  // The blank line after each comes from the child's line break plus the one added.
  EXPECT_EQ(fake.Out(),
            "failed to uninstall third party app. Error : exit status 1: Error: timed out\n\n"
            "failed to uninstall third party app. Error : exit status 1: Error: release: not "
            "found\n\n");
  EXPECT_EQ(fake.runner.CallLines(),
            (Argv{"kubectl get deployments -n gw -o name --selector appType=solvane-gw",
                  "helm uninstall app-one -n gw", "helm uninstall app-two -n gw"}));
  ExpectHelmCarriesOci(fake.runner);

  // When the lookup itself fails there are no names to report, so a general entry goes into the
  // unchecked list.
  FakeContext unreachable;
  unreachable.runner.On("kubectl", "get deployments *", Exited(1, kRefused));
  EXPECT_EQ(UninstallThirdPartyApps(unreachable.context, "gw"),
            (LeftBehind{{}, {"third party app releases"}}));
  EXPECT_EQ(
      unreachable.Out(),
      std::string("failed to get third party apps. Error : exit status 1: ") + kRefused + "\n");
  // Just the lookup ran; with no known names there is nothing to pass to helm.
  EXPECT_EQ(unreachable.runner.CallLines().size(), 1u);
}

// The four deletions share one flow: look the object up, then delete it if present. Returning true
// means the object is gone, whether or not this call removed it.
TEST(DeleteObjects, AbsentIsGoneAndOtherLookupErrorsDeleteNothing) {
  using Deletion = bool (*)(const system::Context&, const std::string&, const std::string&);
  // A plain function pointer is enough because the four functions have the same signature, which
  // lets one table of cases run against all of them.
  struct Operation {
    Deletion run;
    std::string kind, object, lookup_failed, delete_failed;
  };
  // `object` is the name expected in the kubectl call, not the one passed in. Each function is
  // given `deregister-sa`, and the cluster-wide one turns it into `deregister-sa-gw`.
  const Operation operations[] = {
      {DeleteServiceAccount, "sa", "deregister-sa", "Failed to get service account",
       "Failed to delete sa"},
      {DeleteRoles, "roles", "deregister-sa", "Failed to get roles", "Failed to delete roles"},
      {DeleteRoleBinding, "rolebinding", "deregister-sa", "Failed to get rolebinding",
       "Failed to delete rolebinding"},
      {DeleteClusterRoleBinding, "clusterrolebinding", "deregister-sa-gw",
       "Failed to get clusterrolebinding", "Failed to delete clusterrolebinding"},
  };
  struct Case {
    std::string name;
    system::CommandResult get;
    system::CommandResult del;
    bool expected;
    bool deletes;
    bool lookup_message;
    bool delete_message;
  };
  // The absent row reuses the service account message for the other kinds too, so the judgement
  // must not depend on which resource the text names. An unreachable server returns false without
  // a deletion, because the object's state is unknown.
  const Case cases[] = {
      {"absent", Exited(1, kNotFoundSa), Ok(), true, false, false, false},
      {"empty answer", Ok(""), Ok(), true, false, false, false},
      {"present", Ok("deregister-sa   0   1d\n"), Ok("deleted\n"), true, true, false, false},
      {"unreachable", Exited(1, kRefused), Ok(), false, false, true, false},
      {"delete fails", Ok("deregister-sa   0   1d\n"), Exited(1, "Error: forbidden\n"), false, true,
       false, true},
  };
  // Crosses 4 operations with 5 cases, giving 20 runs, each with its own context so that output
  // and calls do not mix.
  for (const auto& op : operations) {
    for (const auto& c : cases) {
      SCOPED_TRACE(op.kind + ": " + c.name);
      FakeContext fake;
      fake.runner.On("kubectl", "get *", c.get).On("kubectl", "delete *", c.del);
      EXPECT_EQ(op.run(fake.context, "deregister-sa", "gw"), c.expected);
      std::string out = fake.Out();
      // The lookup comes first in every case; a deletion follows when the case expects one, so an
      // extra call fails the comparison.
      Argv calls = {"kubectl get " + op.kind + " " + op.object + " -n gw"};
      if (c.deletes) calls.push_back("kubectl delete " + op.kind + " " + op.object + " -n gw");
      EXPECT_EQ(fake.runner.CallLines(), calls);
      std::string expected_out;
      // A failed lookup prints its fixed text alone, while a failed deletion adds the exit status
      // and the child's error. No case expects both, so the second assignment does not overwrite
      // the first.
      if (c.lookup_message) expected_out = op.lookup_failed + "\n";
      if (c.delete_message)
        expected_out = op.delete_failed + " exit status 1: Error: forbidden\n\n";
      EXPECT_EQ(out, expected_out);
    }
  }
}

// Covers the three deregistration objects in a row: service account, role and binding. The
// function's result is not looked at here; its effect is judged by the calls and the output.
TEST(DeleteSolvaneGatewayUninstallJob, GoesOnAfterFailuresAndPicksTheBindingByTheApplianceFile) {
  struct Case {
    std::string name;
    std::optional<std::string> info;  // the appliance file, when there is one
    std::string binding_call;
  };
  // The binding is cluster-wide when the file says `iso_details=true` and namespaced otherwise.
  // The value is compared with its case, so `TRUE` counts as not set, the same as having no file.
  const Case cases[] = {
      {"appliance", "iso_details=true\n",
       "kubectl delete clusterrolebinding deregister-rb-gw -n gw"},
      {"no appliance file", std::nullopt, "kubectl delete rolebinding deregister-rb -n gw"},
      {"flag not exactly true", "iso_details=TRUE\n",
       "kubectl delete rolebinding deregister-rb -n gw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // The file is placed below the temporary root that the context is built on, so the host's own
    // `/var/voz` is not consulted.
    if (c.info) test_support::WriteFile(root / "var/voz/info.properties", *c.info);
    // The file read at call time decides, not a flag taken at start-up.
    FakeContext fake(root.path());
    // Each lookup answers present, so each of the three objects gets a get followed by a delete:
    // six calls, with the deletions at indexes 1, 3 and 5.
    fake.runner.On("kubectl", "get *", Ok("present\n"));
    DeleteSolvaneGatewayUninstallJob(fake.context, "gw");
    EXPECT_EQ(fake.Out(), "");
    const auto calls = fake.runner.CallLines();
    // Stops the test on a different count, since the indexes below would otherwise read past the
    // end.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[1], "kubectl delete sa deregister-sa -n gw");
    EXPECT_EQ(calls[3], "kubectl delete roles deregister-role -n gw");
    EXPECT_EQ(calls[5], c.binding_call);
  }

  // With every lookup failing, the job still moves on to the next object: three gets, three
  // messages and no deletion. This context has no appliance file, so the third lookup is for the
  // namespaced binding.
  FakeContext unreachable;
  unreachable.runner.On("kubectl", "get *", Exited(1, kRefused));
  DeleteSolvaneGatewayUninstallJob(unreachable.context, "gw");
  EXPECT_EQ(unreachable.Out(),
            "Failed to get service account\nFailed to get roles\nFailed to get rolebinding\n");
  EXPECT_EQ(unreachable.runner.CallLines(),
            (Argv{"kubectl get sa deregister-sa -n gw", "kubectl get roles deregister-role -n gw",
                  "kubectl get rolebinding deregister-rb -n gw"}));
}

}  // namespace
}  // namespace zelkora::k8s
