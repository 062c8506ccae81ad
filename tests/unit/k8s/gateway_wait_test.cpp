// The Kubernetes wait's flow over scripted helm and kubectl answers: how it ends and what it says.
#include "k8s/gateway_wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/fake_runner.h"

namespace zelkora::k8s {
namespace {

using test_support::FakeContext;
using test_support::Ok;

// The manifest names one Deployment and gives it no namespace, while the kubectl lines expected
// below carry `-n gw`, the namespace handed to WaitForGateway.
const std::string kStatus =
    nlohmann::json{{"info", {{"status", "deployed"}}},
                   {"manifest", "---\nkind: Deployment\nmetadata:\n  name: kestro\n"}}
        .dump();

// Builds kubectl's answer for the one workload, which wants a single replica. With `available` at
// 0 the count is left out rather than written as 0, as Kubernetes does, so the wait has to read a
// missing field as 0 ready.
std::string Deployment(int available) {
  nlohmann::json d = {{"kind", "Deployment"},
                      {"metadata", {{"name", "kestro"}, {"namespace", "gw"}}},
                      {"spec", {{"replicas", 1}, {"selector", {{"matchLabels", {{"app", "k"}}}}}}},
                      {"status", {{"observedGeneration", 1}}}};
  if (available > 0) d["status"]["availableReplicas"] = available;
  return d.dump();
}

// The label `app: k` matches the Deployment's selector above. That match ties the pod to the
// workload, and its phase then shows up as `pod kestro-1: Pending` in the timeout report.
const std::string kPods =
    nlohmann::json{
        {"items",
         {{{"metadata", {{"name", "kestro-1"}, {"namespace", "gw"}, {"labels", {{"app", "k"}}}}},
           {"status", {{"phase", "Pending"}}}}}}}
        .dump();

const std::string kNotRunning =
    "Zelkora gateway is installed but not running: see `zelkora-collector-start status -n gw` and "
    "`kubectl get pods -n gw`\n";

// The three endings differ in exit status: 0 for ready, 1 for out of time, and 130 for an
// interrupt, which is 128 plus SIGINT's number 2.
TEST(WaitForGateway, EndsRunningTimedOutOrInterruptedAndSaysSo) {
  struct Case {
    std::string name;
    // Answers to successive gets, in order: `{Deployment(0), Deployment(1)}` is not ready at first
    // and ready when asked again after the watch.
    std::vector<system::CommandResult> deployment;
    std::chrono::milliseconds timeout;
    int interrupt_after;  // calls of `interrupted` answered false before it says true
    int status;
    std::string out;
  };
  // Expected texts hold `(…)` where the remaining time stood, because a part such as `(4m59s
  // left)` is replaced before comparing. With a timeout of 0 no waiting line is printed at all,
  // just the report.
  const Case cases[] = {
      {"available after one watch",
       {Ok(Deployment(0)), Ok(Deployment(1))},
       std::chrono::minutes(5),
       100,
       0,
       "Waiting up to 5m0s for the gateway's workloads to be ready: 0 of 1 ready (…)\n"
       "Every workload of the gateway is ready (1 of 1)\n"},
      {"no time left",
       {Ok(Deployment(0))},
       std::chrono::milliseconds(0),
       100,
       1,
       "The gateway did not run within 0s:\n  Deployment kestro: 0/1 ready\n"
       "    pod kestro-1: Pending\n" +
           kNotRunning},
      {"interrupted while watching",
       {Ok(Deployment(0))},
       std::chrono::minutes(5),
       1,
       130,
       "Waiting up to 5m0s for the gateway's workloads to be ready: 0 of 1 ready (…)\n"
       "Stopped by SIGINT while waiting: the gateway is installed and left as it is; "
       "`zelkora-collector-start status -n gw` shows how it runs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("helm", "status *", Ok(kStatus))
        .On("helm", "list *", Ok("[]"))
        .On("kubectl", "get Deployment/kestro *", c.deployment)
        .On("kubectl", "get pods *", Ok(kPods));
    // Counts the polls of the callback. With `interrupt_after` 1 the first poll gives 1 > 1,
    // false, so 0; the second gives 2 > 1, so SIGINT.
    int asked = 0;
    const int status = WaitForGateway(fake.context, "gw", c.timeout,
                                      [&] { return ++asked > c.interrupt_after ? SIGINT : 0; });
    EXPECT_EQ(status, c.status);
    // How much time is left depends on the machine's pace: not part of the comparison.
    EXPECT_EQ(std::regex_replace(fake.Out(), std::regex(R"(\([0-9hms]+ left\))"), "(…)"), c.out);
  }
}

// The wait is delegated to `kubectl wait` with the replica count from the spec (1) as the jsonpath
// target, and the whole 10 second budget as its timeout.
TEST(WaitForGateway, WatchesTheFirstWorkloadThatIsNotAvailableThroughKubectlsOwnWait) {
  FakeContext fake;
  fake.runner.On("helm", "status *", Ok(kStatus))
      .On("helm", "list *", Ok("[]"))
      .On("kubectl", "get Deployment/kestro *", {Ok(Deployment(0)), Ok(Deployment(1))})
      .On("kubectl", "get pods *", Ok(kPods));
  ASSERT_EQ(WaitForGateway(fake.context, "gw", std::chrono::seconds(10), [] { return 0; }), 0);
  const auto calls = fake.runner.CallLines();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "kubectl wait Deployment/kestro -n gw "
                      "--for=jsonpath={.status.availableReplicas}=1 --timeout=10s"),
            calls.end());
  // The wait returned at once (the fake's), so the round was stretched: no busy loop.
  ASSERT_EQ(fake.clock.sleeps.size(), 1u);
  // The pause must exceed a second even though the second answer is already ready; otherwise a
  // kubectl wait that returns early would make the loop hammer the API server.
  EXPECT_GT(fake.clock.sleeps[0], std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace zelkora::k8s
