#include "k8s/cluster_probes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_runner.h"

namespace zelkora::k8s {
namespace {

using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;

const std::vector<std::pair<std::string, std::string>> kOci = {{"HELM_EXPERIMENTAL_OCI", "1"}};

TEST(GatewayReleaseState, OnlyTheExactNameCountsInAnyState) {
  struct Case {
    std::string output;
    std::string state;  // "" when there is no release, "error: ..." for a bad answer
  } cases[] = {
      {"", ""},
      {"[]\n", ""},
      {R"([{"name":"solvane-gw","status":"deployed"}])", "deployed"},
      {R"([{"name":"web","status":"deployed"},{"name":"solvane-gw","status":"pending-install"}])",
       "pending-install"},
      {R"([{"name":"solvane-gw","status":"failed"}])", "failed"},
      {R"([{"name":"solvane-gw","status":"uninstalling"}])", "uninstalling"},
      {R"([{"name":"solvane-gw"}])", "unknown"},
      {R"([{"name":"solvane-gw-old","status":"deployed"}])", ""},
      {R"([{"name":" solvane-gw","status":"deployed"}])", ""},
      {R"([{"name":"Solvane-gw","status":"deployed"}])", ""},
      {"solvane-gw\n", "error"},
      {R"({"name":"solvane-gw"})", "error: helm release list: not a JSON array"},
      {"[1]", "error: helm release list: an entry is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto state = GatewayReleaseStateFromList(c.output);
    if (c.state.starts_with("error")) {
      ASSERT_FALSE(state.has_value());
      if (c.state != "error") {
        EXPECT_EQ("error: " + state.error().message, c.state);
      }
    } else {
      ASSERT_TRUE(state.has_value());
      EXPECT_EQ(state->value_or(""), c.state);
    }
  }
  EXPECT_EQ(UnfinishedReleaseLine("pending-install", "gw"),
            "Release \"solvane-gw\" in namespace \"gw\" is pending-install: an earlier install or "
            "removal did not complete. Remove it with \"zelkora-collector-start uninstall -n gw\" "
            "and install again; a new activation token will be needed");
}

// A probe's answer as one text: "yes", "no", the release's state, or "error: <message>".
std::string Said(const Result<bool>& answer) {
  // The outer test is for success and the dereference reads the bool, so a successful "no" stays
  // distinct from an error.
  return answer ? (*answer ? "yes" : "no") : "error: " + answer.error().message;
}
std::string Said(const Status& answer) {
  return answer ? "yes" : "error: " + answer.error().message;
}
// An empty optional reads as "none", which keeps an unlisted release apart from a failed listing.
std::string Said(const Result<std::optional<std::string>>& answer) {
  return answer ? answer->value_or("none") : "error: " + answer.error().message;
}

// Each probe asks one command, prints nothing and turns the answer into a yes, a no or the
// command error.
TEST(ClusterProbes, AskOneCommandAndJudgeItsAnswer) {
  // kubectl reports an absent object as a failed command, so only this text separates a "no" from
  // an error; "forbidden" with the same exit status stays an error.
  const std::string kNamespaceMissing =
      "Error from server (NotFound): namespaces \"gw\" not found\n";
  const std::string kConfigMapMissing =
      "Error from server (NotFound): configmaps \"kestro-version-info\" not found\n";
  struct Case {
    std::string name;
    std::string program, call;
    system::CommandResult answer;
    // As Said puts it.
    std::string judged;
    std::function<std::string(const system::Context&)> probe;
  };
  auto release = [](const system::Context& c) { return Said(GatewayReleaseState(c, "gw")); };
  // helm's -f takes a regular expression, so the anchors keep out names such as solvane-gw-old.
  // With --all, releases in unfinished states are listed too.
  const std::string list = "list --all -f ^solvane-gw$ -n gw -o json";
  auto cluster = [](const system::Context& c) { return Said(KubernetesReachable(c)); };
  auto space = [](const system::Context& c) { return Said(NamespaceExists(c, "gw")); };
  auto config = [](const system::Context& c) { return Said(VersionInfoConfigMapExists(c, "gw")); };
  const std::string get_ns = "get namespace gw";
  const std::string get_cm = "get configmap kestro-version-info -n gw";
  // An empty answer still proves the namespace, while the config map's name must appear in the
  // output. In the last row the NotFound is about the namespace, so the config map probe gives an
  // error and not a "no".
  const Case cases[] = {
      {"release listed", "helm", list, Ok(R"([{"name":"solvane-gw","status":"deployed"}])"),
       "deployed", release},
      {"release not listed", "helm", list, Ok("[]\n"), "none", release},
      {"release list fails", "helm", list, Exited(1, "Error: unreachable\n"),
       "error: exit status 1: Error: unreachable\n", release},
      {"cluster reached", "kubectl", "version", Ok("Client Version: v1.29.0\n"), "yes", cluster},
      {"cluster refused", "kubectl", "version", Exited(1, "connection refused\n"),
       "error: exit status 1: connection refused\n", cluster},
      {"namespace there", "kubectl", get_ns, Ok("gw   Active   1d\n"), "yes", space},
      {"namespace answer empty", "kubectl", get_ns, Ok(""), "yes", space},
      {"namespace not found", "kubectl", get_ns, Exited(1, kNamespaceMissing), "no", space},
      {"namespace lookup fails", "kubectl", get_ns, Exited(1, "forbidden\n"),
       "error: exit status 1: forbidden\n", space},
      {"config map listed", "kubectl", get_cm, Ok("kestro-version-info   1      1d\n"), "yes",
       config},
      {"config map answer without it", "kubectl", get_cm, Ok("No resources\n"), "no", config},
      {"config map not found", "kubectl", get_cm, Exited(1, kConfigMapMissing), "no", config},
      {"other not found", "kubectl", get_cm,
       Exited(1, "Error from server (NotFound): namespaces \"gw\" not found\n"),
       "error: exit status 1: Error from server (NotFound): namespaces \"gw\" not found\n", config},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    // The pattern accepts whatever arguments the probe sends; the exact call is checked
    // afterwards.
    fake.runner.On(c.program, "*", c.answer);
    EXPECT_EQ(c.probe(fake.context), c.judged);
    // Comparing the whole list also rules out a second command, and ASSERT stops the test before
    // calls()[0] is read from an empty list.
    ASSERT_EQ(fake.runner.CallLines(), std::vector<std::string>{c.program + " " + c.call});
    const auto& call = fake.runner.calls()[0];
    EXPECT_EQ(call.environment, c.program == "helm" ? kOci : decltype(kOci){});
    EXPECT_FALSE(call.to_console);
    EXPECT_EQ(fake.Out(), "");
    EXPECT_EQ(fake.Err(), "");
  }
}

}  // namespace
}  // namespace zelkora::k8s
