// The judges of the gateway's workloads: pure functions over what helm and kubectl print.
#include "k8s/workload_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelkora::k8s {
namespace {

using nlohmann::json;

// Builds a pod in the shape kubectl prints as JSON, with one container. The image in its spec
// matters: the crash case below gives none in its status and is still expected to report
// reg/kestro:17.
json Pod(const std::string& name, json status, json labels = {{"app", "gw"}}) {
  // nlohmann::json makes an object of a braced list whose elements are all pairs that begin with a
  // string, and an array of any other. The extra braces round the container turn "containers" into
  // an array of one object.
  return {{"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "gw"}, {"labels", labels}}},
          {"spec", {{"containers", {{{"name", "kestro"}, {"image", "reg/kestro:17"}}}}}},
          {"status", status}};
}

TEST(JudgePod, NamesWhyAPodIsNotReady) {
  struct Case {
    std::string name;
    json status;
    std::string reason, message, image;
  };
  // The pod is both not Ready and has a waiting container. The container's reason has to win,
  // since it names the cause. In the message the line end becomes a blank and the escape byte a ?.
  const json waiting_pull = {
      {"phase", "Pending"},
      {"conditions", {{{"type", "Ready"}, {"status", "False"}}}},
      {"containerStatuses",
       {{{"name", "kestro"},
         {"ready", false},
         {"image", "reg/kestro:17"},
         {"state",
          {{"waiting",
            {{"reason", "ImagePullBackOff"},
             {"message", "Back-off pulling image \"reg/kestro:17\": not found\n\x1b[2J"}}}}}}}}};
  // The waiting message tells only of a delayed restart. The reason is therefore taken from the
  // waiting state, but the message from lastState: Error, exit code 2.
  const json crash = {
      {"phase", "Running"},
      {"containerStatuses",
       {{{"name", "kestro"},
         {"ready", false},
         {"restartCount", 4},
         {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "back-off 40s"}}}}},
         {"lastState", {{"terminated", {{"reason", "Error"}, {"exitCode", 2}}}}}}}}};
  // No container exists before the pod is scheduled, so reason and message come from the
  // PodScheduled condition and the image stays empty.
  const json unscheduled = {{"phase", "Pending"},
                            {"conditions",
                             {{{"type", "PodScheduled"},
                               {"status", "False"},
                               {"reason", "Unschedulable"},
                               {"message", "0/1 nodes are available: 1 Insufficient memory."}}}}};
  const Case cases[] = {
      {"an image that cannot be pulled, the registry's words made printable", waiting_pull,
       "ImagePullBackOff", "Back-off pulling image \"reg/kestro:17\": not found ?[2J",
       "reg/kestro:17"},
      {"a crash loop: how the container last ended", crash, "CrashLoopBackOff",
       "last ended: Error, exit code 2", "reg/kestro:17"},
      {"not scheduled: the scheduler's message", unscheduled, "Unschedulable",
       "0/1 nodes are available: 1 Insufficient memory.", ""},
      {"no status yet", json::object(), "Pending", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = JudgePod(Pod("p", c.status));
    // Fatal, because the lines below read through the optional.
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->reason, c.reason);
    EXPECT_EQ(problem->message, c.message);
    EXPECT_EQ(problem->image, c.image);
  }
  // A failed pull counts as a pod that cannot start. A crash loop and a lack of memory do not, as
  // a later restart or freed memory may still bring such a pod up.
  EXPECT_TRUE(CannotStart(*JudgePod(Pod("p", waiting_pull))));
  EXPECT_FALSE(CannotStart(*JudgePod(Pod("p", crash))));
  EXPECT_FALSE(CannotStart(*JudgePod(Pod("p", unscheduled))));
  // A ready pod yields no problem, even when its status lists no containers.
  EXPECT_FALSE(JudgePod(
      Pod("p", {{"phase", "Running"}, {"conditions", {{{"type", "Ready"}, {"status", "True"}}}}})));
}

TEST(JudgeWorkloads, CountsReadyAgainstDesiredAndPicksThePodsOfEachSelector) {
  // Each kind reports its ready pods in a field of its own: availableReplicas for the Deployment,
  // readyReplicas for the StatefulSet and numberAvailable for the DaemonSet. The DaemonSet's
  // desired number also comes from the status, as its spec has no replicas.
  const json objects = {
      {"kind", "List"},
      {"items",
       {{{"kind", "Deployment"},
         {"metadata", {{"name", "gw"}, {"namespace", "gw"}, {"generation", 2}}},
         {"spec", {{"replicas", 2}, {"selector", {{"matchLabels", {{"app", "gw"}}}}}}},
         {"status", {{"observedGeneration", 2}, {"availableReplicas", 1}}}},
        {{"kind", "StatefulSet"},
         {"metadata", {{"name", "db"}, {"namespace", "gw"}}},
         {"spec", {{"selector", {{"matchLabels", {{"app", "db"}}}}}}},
         {"status", {{"observedGeneration", 1}, {"readyReplicas", 1}}}},
        {{"kind", "DaemonSet"},
         {"metadata", {{"name", "agent"}, {"namespace", "gw"}, {"generation", 3}}},
         {"spec", {{"selector", {{"matchLabels", {{"app", "agent"}}}}}}},
         {"status",
          {{"observedGeneration", 2}, {"desiredNumberScheduled", 1}, {"numberAvailable", 1}}}},
        {{"kind", "ConfigMap"}, {"metadata", {{"name", "values"}}}}}}};
  const json pods = {{"items",
                      {Pod("gw-1", {{"phase", "Running"},
                                    {"conditions", {{{"type", "Ready"}, {"status", "True"}}}}}),
                       Pod("gw-2", {{"phase", "Pending"}}),
                       Pod("other", {{"phase", "Pending"}}, {{"app", "x"}})}}};
  const auto workloads = JudgeWorkloads(objects, pods);
  // Three out of four items: the ConfigMap is no workload and is passed over.
  ASSERT_EQ(workloads.size(), 3u);
  EXPECT_EQ(workloads[0].ready, 1);
  EXPECT_EQ(workloads[0].desired, 2);
  EXPECT_FALSE(workloads[0].Available());
  // Pods are kept only if they match the selector and have a problem. gw-1 matches but is ready,
  // and the pod named other carries app=x.
  ASSERT_EQ(workloads[0].pods.size(), 1u);
  EXPECT_EQ(workloads[0].pods[0].name, "gw-2");
  // No replicas given means one; a settled one counts.
  EXPECT_TRUE(workloads[1].Available());
  // The controller has not observed the latest generation yet.
  EXPECT_FALSE(workloads[2].Available());
  // The second argument indents the workload's line, and its pods get two blanks more. With no
  // message or image to show, a pod's line ends after the reason.
  EXPECT_EQ(WorkloadLines(workloads[0], "  "),
            (std::vector<std::string>{"  Deployment gw: 1/2 ready", "    pod gw-2: Pending"}));
}

TEST(WorkloadsInManifest, ReadsTheTopLevelKindAndNameOfEachDocument) {
  // Several names here must not be taken: the label not-this, the pod template's nor-this, the
  // quoted "name: x" and the text inside the block scalar. The StatefulSet has its metadata before
  // its kind, so the order of keys must not matter, and quotes and trailing comments are not part
  // of a value.
  const std::string manifest =
      "---\n# Source: gw/templates/cm.yaml\napiVersion: v1\nkind: ConfigMap\nmetadata:\n"
      "  name: values\n---\n# Source: gw/templates/deploy.yaml\napiVersion: apps/v1\n"
      "kind: Deployment\nmetadata:\n  labels:\n    name: not-this\n  name: \"kestro\"\n"
      "spec:\n  template:\n    metadata:\n      name: nor-this\n---\nmetadata:\n  name: db\n"
      "kind: StatefulSet  # the database\n"
      // Flow style, a block scalar above the name and a key that only looks like one.
      "---\n{kind: DaemonSet, metadata: {annotations: {note: \"name: x\"}, name: agent}}\n"
      "---\nkind: Deployment\nmetadata:\n  annotations:\n    text: |\n      name: not-this\n"
      "  name: web\n";
  // The result follows the order of the documents, without the ConfigMap.
  EXPECT_EQ(WorkloadsInManifest(manifest), (std::vector<WorkloadRef>{{"Deployment", "kestro"},
                                                                     {"StatefulSet", "db"},
                                                                     {"DaemonSet", "agent"},
                                                                     {"Deployment", "web"}}));
}

TEST(ReleaseStateFromJson, TakesTheStateVersionsAndOnlyThePlainRegistrationValues) {
  const json status = {
      {"name", "solvane-gw"},
      {"version", 3},
      {"info", {{"status", "deployed"}, {"last_deployed", "2027-01-05T04:00:00Z"}}},
      {"chart", {{"metadata", {{"version", "1.7.0"}, {"appVersion", "3.2.1"}}}}},
      {"config",
       {{"kestro",
         {{"reginfo",
           {{"API_SERVER", "api.example"}, {"API_KEY", "key-2"}, {"CLIENT_ID", "client-7"}}}}}}},
      {"manifest", "kind: Deployment\n"}};
  auto release = ReleaseStateFromJson(status.dump());
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->status, "deployed");
  // The revision is the top-level "version". The chart's and the application's versions lie under
  // chart.metadata and must not be mixed up with it.
  EXPECT_EQ(release->revision, 3);
  EXPECT_EQ(release->chart_version, "1.7.0");
  EXPECT_EQ(release->app_version, "3.2.1");
  EXPECT_EQ(release->api_server, "api.example");
  EXPECT_EQ(release->client_id, "client-7");
  // Text that can't be parsed gives an empty result; an exception escaping from the parser would
  // fail the test.
  EXPECT_FALSE(ReleaseStateFromJson("not json").has_value());
}

}  // namespace
}  // namespace zelkora::k8s
