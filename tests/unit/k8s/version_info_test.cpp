// The version-info config map: its creation from the built-in list and the rewrite of its
// "appliance" and "solvane-gw-chart" lines from the installed release.

#include "k8s/version_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "support/fake_runner.h"
#include "templates/template_tree.h"

namespace zelkora::k8s {
namespace {

using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;

using Args = std::vector<std::string>;

// kubectl echoes the list between the double quotes of the jsonpath template.
constexpr const char* kCurrentList =
    "\"appliance=17.0.0\nsolvane-updater=2.2.2\nsolvane-gw-chart=1.7.0\nkestro=17.0.0\n"
    "packages=17.0.0\nk3s=1.29.0\nwebprobe=17.0.0\"";

// These versions, 17.0.4 and 1.7.3, differ from the 17.0.0 and 1.7.0 of kCurrentList, so a rewrite
// that did nothing would be noticed.
constexpr const char* kRelease =
    R"([{"name":"solvane-gw","namespace":"ns1","revision":"1","updated":"2024-05-01",)"
    R"("status":"deployed","chart":"solvane-gw-1.7.3","app_version":"17.0.4"}])";

// What the operator sees: what the step wrote, then its failure as the install prints it.
std::string Shown(const FakeContext& fake, const Status& status) {
  // The step returns its failure instead of printing it, so the message is appended here with the
  // line feed the caller adds. On success the result is just what was printed, which the tests
  // expect to be empty.
  return fake.Out() + (status ? "" : status.error().message + "\n");
}

// The arguments reach the program without a shell. The double quotes around the jsonpath template
// are therefore literally part of the argument and come back in kubectl's output, and a list with
// line feeds stays one argument.
TEST(VersionInfo, ArgumentVectors) {
  const struct {
    Args actual, expected;
  } cases[] = {
      {CreateVersionInfoArguments("ns1", "a=1\nb=2"),
       {"create", "configmap", "kestro-version-info", "--from-literal=versionInfo=a=1\nb=2",
        "--namespace", "ns1"}},
      {ReleaseListArguments("ns1"), {"list", "-f", "^solvane-gw$", "-n", "ns1", "-o", "json"}},
      {GetVersionInfoArguments("ns1"),
       {"get", "cm", "kestro-version-info", "-n", "ns1", "-o",
        "jsonpath=\"{['data']['versionInfo']}\""}},
      {PatchVersionInfoArguments("ns1", "{}"),
       {"patch", "configmap", "kestro-version-info", "-n", "ns1", "--patch", "{}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// This is a plain text removal of "solvane-gw-", not a parse of a version, so a chart with another
// name comes back whole instead of giving an error.
TEST(VersionInfo, ChartVersion) {
  const std::pair<std::string, std::string> cases[] = {
      {"solvane-gw-1.7.0", "1.7.0"},
      {"gateway-1.7.0", "gateway-1.7.0"},               // no prefix: kept as it is
      {"solvane-gw-solvane-gw-2.0", "solvane-gw-2.0"},  // only the first is removed
      {"x-solvane-gw-3", "x-3"},                        // wherever it stands
      {"", ""},
  };
  for (const auto& [chart, version] : cases) {
    SCOPED_TRACE(chart);
    EXPECT_EQ(ChartVersion(chart), version);
  }
}

// The double quotes are removed first, then the text is split at line feeds, and each piece is
// written back with a line feed after it. So "kestro=1\n" splits into "kestro=1" and an empty
// piece and gives "kestro=1\n\n", and empty output is one empty piece and gives "\n". A line is
// replaced whole when it begins with the key, even without "=", while "xappliance=1" and
// "solvane-gw=1" stay.
TEST(VersionInfo, UpdatedVersionInfo) {
  const struct {
    const char* name;
    std::string current;
    std::string expected;
  } cases[] = {
      {"the built-in list", kCurrentList,
       "appliance=17.0.4\nsolvane-updater=2.2.2\nsolvane-gw-chart=1.7.3\nkestro=17.0.0\n"
       "packages=17.0.0\nk3s=1.29.0\nwebprobe=17.0.0\n"},
      {"any line beginning with appliance", "\"appliancex=1\nappliance\nxappliance=1\"",
       "appliance=17.0.4\nappliance=17.0.4\nxappliance=1\n"},
      {"any line beginning with solvane-gw-chart", "\"solvane-gw-chartfoo=9\nsolvane-gw=1\"",
       "solvane-gw-chart=1.7.3\nsolvane-gw=1\n"},
      {"a trailing line feed gives one more empty line", "\"kestro=1\n\"", "kestro=1\n\n"},
      {"every double quote goes", "\"k3s=\"1\"\"", "k3s=1\n"},
      {"empty output", "", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The release's app version goes to the appliance line and the chart version to the chart
    // line; both are plain strings, so swapping them would still compile.
    EXPECT_EQ(UpdatedVersionInfo(c.current, "17.0.4", "1.7.3"), c.expected);
  }
}

// The versions come from the first entry of the array: with "other-2.0" ahead of "solvane-gw-9"
// the result is "1" and "other-2.0". A missing key gives an empty version without an error, but a
// key with a value that is not a string is refused, as are an empty array and any other JSON
// shape.
TEST(VersionInfo, ReleaseVersionsFromList) {
  const struct {
    std::string json;
    // An empty `error` marks a case that must succeed; the two versions are compared in those
    // cases alone.
    std::string app_version, chart_version, error;
  } cases[] = {
      {kRelease, "17.0.4", "1.7.3", ""},
      {R"([{"name":"solvane-gw"}])", "", "", ""},
      {R"([{"chart":"other-2.0","app_version":"1"},{"chart":"solvane-gw-9"}])", "1", "other-2.0",
       ""},
      {"[]", "", "", "No solvane-gw release found in namespace ns1"},
      {R"({"chart":"solvane-gw-1"})", "", "", "helm release list: not a JSON array"},
      {R"(["solvane-gw"])", "", "", "helm release list: an entry is not a JSON object"},
      {R"([{"app_version":17}])", "", "", "helm release list: \"app_version\" is not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto versions = ReleaseVersionsFromList(c.json, "ns1");
    if (c.error.empty()) {
      // A fatal assertion is needed here, because the lines below dereference the result, which is
      // not allowed when it holds an error.
      ASSERT_TRUE(versions.has_value()) << versions.error().message;
      EXPECT_EQ(versions->app_version, c.app_version);
      EXPECT_EQ(versions->chart_version, c.chart_version);
    } else {
      ASSERT_FALSE(versions.has_value());
      EXPECT_EQ(versions.error().message, c.error);
    }
  }
  auto broken = ReleaseVersionsFromList("Error: not json", "ns1");
  ASSERT_FALSE(broken.has_value());
  // Just the start of the message is compared: the rest is the JSON library's own description of
  // the position and the token.
  EXPECT_TRUE(broken.error().message.starts_with("[json.exception.parse_error.101]"))
      << broken.error().message;
  // A number beyond a double's range is the parser's error too, never an exception that ends
  // the program.
  auto overflow = ReleaseVersionsFromList(R"([{"app_version":"1","x":6e666}])", "ns1");
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().message,
            "[json.exception.out_of_range.406] number overflow parsing '6e666'");
}

// Whatever the version texts hold, the patch is one JSON document whose versionInfo is the text.
TEST(VersionInfo, PatchStaysValidJson) {
  const struct {
    std::string text;
    std::optional<std::string> read_back;  // when not the text itself
  } cases[] = {
      {"appliance=17.0.0\n", std::nullopt},
      {"appliance=1\"},\"x\":{\"y\":\"z\nsolvane-gw-chart=\\\\n\\\"\n", std::nullopt},
      {"tab\there\r\nnul\x01\x7f\n", std::nullopt},
      {"", std::nullopt},
      // A byte that is not UTF-8 stands as U+FFFD, in its place: the version is not shortened.
      {"appliance=1\xff.2\n", "appliance=1\xef\xbf\xbd.2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The patch is parsed back rather than compared as text, so the test leaves the choice of
    // escapes open and still catches a quote that ends the string early. In the second case an
    // unescaped quote would add a key "x" next to "versionInfo".
    const auto patch = nlohmann::json::parse(VersionInfoPatch(c.text));
    EXPECT_EQ(patch, (nlohmann::json{{"data", {{"versionInfo", c.read_back.value_or(c.text)}}}}));
  }
}

// Runs the whole update against one fake context. Update() must come before PatchedList(), which
// reads the calls it recorded.
class UpdateVersionInfoTest : public ::testing::Test {
 protected:
  bool Update() {
    const Status updated = UpdateVersionInfoConfigMap(fake.context, "ns1");
    out = Shown(fake, updated);
    return updated.has_value();
  }
  // The versionInfo value of the recorded patch, which must parse as JSON.
  std::string PatchedList() const {
    // The patch has to be the last command of the run, since it is taken from the end of the
    // record. ASSERT macros cannot be used in a function that returns a value, so an empty record
    // is reported by EXPECT and left by hand before back() is reached.
    const auto& calls = fake.runner.calls();
    EXPECT_FALSE(calls.empty());
    if (calls.empty()) return "";
    const auto& patch = calls.back();
    // The last argument is fed back into the builder, so this compares everything except the patch
    // text itself; the parse below covers that.
    EXPECT_EQ(patch.arguments, PatchVersionInfoArguments("ns1", patch.arguments.back()));
    return nlohmann::json::parse(patch.arguments.back())
        .at("data")
        .at("versionInfo")
        .get<std::string>();
  }

  FakeContext fake;
  std::string out;
};

// The order is fixed: helm list, kubectl get, kubectl patch. The versions must be known before the
// list is rewritten, and the list must be read before it can be patched.
TEST_F(UpdateVersionInfoTest, ChartModeTakesTheVersionsOfTheRelease) {
  fake.runner.On("helm", "list *", Ok(kRelease)).On("kubectl", "get cm *", Ok(kCurrentList));
  // Versions of an earlier run in the environment give way to the release's.
  fake.environment =
      test_support::Variables({{"app_version", "16.0.0"}, {"chart_version", "1.6.0"}});
  ASSERT_TRUE(Update());
  EXPECT_EQ(out, "");
  const auto lines = fake.runner.CallLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "helm list -f ^solvane-gw$ -n ns1 -o json");
  EXPECT_EQ(lines[1],
            "kubectl get cm kestro-version-info -n ns1 -o jsonpath=\"{['data']['versionInfo']}\"");
  EXPECT_EQ(PatchedList(),
            "appliance=17.0.4\nsolvane-updater=2.2.2\nsolvane-gw-chart=1.7.3\nkestro=17.0.0\n"
            "packages=17.0.0\nk3s=1.29.0\nwebprobe=17.0.0\n");
  // Stored in the environment, where cloud-native mode reads them.
  EXPECT_EQ(fake.environment.Get("app_version"), "17.0.4");
  EXPECT_EQ(fake.environment.Get("chart_version"), "1.7.3");
}

// After JSON decoding the chart is `solvane-gw-1"},"x":"`, so its version is `1"},"x":"`. The
// quotes in it survive because quotes are stripped from the current list before the new versions
// go in. The line feed inside app_version splits the appliance entry, leaving "c" as a line of its
// own, and the backslashes in the mngr line pass through unchanged.
TEST_F(UpdateVersionInfoTest, HostileVersionTextsKeepThePatchValid) {
  fake.runner
      .On("helm", "list *",
          Ok(R"([{"chart":"solvane-gw-1\"},\"x\":\"","app_version":"a\\\"b\nc"}])"))
      .On("kubectl", "get cm *", Ok("\"appliance=1\nsolvane-gw-chart=2\nmngr=\\\\x\""));
  ASSERT_TRUE(Update());
  EXPECT_EQ(PatchedList(), "appliance=a\\\"b\nc\nsolvane-gw-chart=1\"},\"x\":\"\nmngr=\\\\x\n");
}

// In this mode the versions come from app_version and chart_version in the environment, not from a
// release. A version given as nullopt ends up as an empty value, "appliance=", and the update
// still succeeds.
TEST_F(UpdateVersionInfoTest, CloudNativeModeReadsTheEnvironment) {
  const struct {
    std::optional<std::string> app, chart;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "appliance=\nsolvane-gw-chart=\nkestro=17.0.0\n"},
      {"18.0.0", "1.8.0", "appliance=18.0.0\nsolvane-gw-chart=1.8.0\nkestro=17.0.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each case needs its own environment from the start and a call record of its own, so the
    // fixture's context is not used here.
    FakeContext local(system::MapEnvironment(
        test_support::Changed({{"zelkora_cloud_native", "enable"}},
                              {{"app_version", c.app}, {"chart_version", c.chart}})));
    local.runner.On("kubectl", "get cm *",
                    Ok("\"appliance=17.0.0\nsolvane-gw-chart=1.7.0\n"
                       "kestro=17.0.0\""));
    const Status updated = UpdateVersionInfoConfigMap(local.context, "ns1");
    EXPECT_TRUE(updated);
    EXPECT_EQ(Shown(local, updated), "");
    ASSERT_EQ(local.runner.calls().size(), 2u);  // no helm
    EXPECT_EQ(local.runner.calls()[0].program, "kubectl");
    // Call 0 is the read and call 1 the patch, whose last argument is the JSON text.
    EXPECT_EQ(nlohmann::json::parse(local.runner.calls()[1].arguments.back()),
              (nlohmann::json{{"data", {{"versionInfo", c.expected}}}}));
  }
}

// A failing step ends the run, and `calls` shows where: 1 after the release listing, 2 after
// reading the config map, 3 after the patch. An unusable listing counts as the first step too, so
// the config map is left untouched.
TEST(UpdateVersionInfo, Failures) {
  const struct {
    const char* name;
    // Used as helm's output when `list` succeeded; when it failed, `list` itself is the answer and
    // this text plays no part.
    std::string list_json;
    system::CommandResult list, get, patch;
    // Empty stands for a message from the JSON parser, of which the test then compares just the
    // beginning.
    std::string out;
    size_t calls;
  } cases[] = {
      {"release listing fails", "", Exited(1, "Error: boom"), Ok(kCurrentList), Ok(),
       "Failed to get solvane-gw helm chart. Error: exit status 1: Error: boom\n", 1},
      {"no release", "[]", Ok(), Ok(kCurrentList), Ok(),
       "No solvane-gw release found in namespace ns1\n", 1},
      {"not JSON", "[{", Ok(), Ok(kCurrentList), Ok(), "", 1},
      {"config map unreadable", kRelease, Ok(), Exited(1, "Error from server (NotFound)"), Ok(),
       "Failed to get kestro-version-info configmap. Error: exit status 1: Error from server "
       "(NotFound)\n",
       2},
      {"patch refused", kRelease, Ok(), Ok(kCurrentList), Exited(1, "denied"),
       "Failed to update kestro-version-info configmap. Error: exit status 1: denied\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("helm", "list *", c.list.ok() ? Ok(c.list_json) : c.list)
        .On("kubectl", "get cm *", c.get)
        .On("kubectl", "patch *", c.patch);
    const Status updated = UpdateVersionInfoConfigMap(fake.context, "ns1");
    EXPECT_FALSE(updated);
    const std::string out = Shown(fake, updated);
    if (c.out.empty())
      EXPECT_TRUE(out.starts_with("[json.exception.parse_error.101]")) << out;
    else
      EXPECT_EQ(out, c.out);
    EXPECT_EQ(fake.runner.calls().size(), c.calls);
  }
}

// With no tree given, the list comes from the templates built into the program. It is passed whole
// as one argument and without a line feed after its last entry, so a change to the built-in
// versions has to be repeated here.
TEST(CreateVersionInfo, CreatesTheConfigMapFromTheBuiltInList) {
  FakeContext fake;
  const Status created = CreateVersionInfoConfigMap(fake.context, "ns1");
  EXPECT_TRUE(created);
  EXPECT_EQ(Shown(fake, created), "");
  ASSERT_EQ(fake.runner.calls().size(), 1u);
  EXPECT_EQ(fake.runner.calls()[0].program, "kubectl");
  EXPECT_EQ(fake.runner.calls()[0].arguments,
            (Args{"create", "configmap", "kestro-version-info",
                  "--from-literal=versionInfo=appliance=17.0.0\nsolvane-updater=2.2.2\n"
                  "solvane-gw-chart=1.7.0\nkestro=17.0.0\npackages=17.0.0\nk3s=1.29.0\n"
                  "webprobe=17.0.0",
                  "--namespace", "ns1"}));
}

// The two causes are told apart by their message: kubectl refusing the creation, and the list not
// being found in the template tree.
TEST(CreateVersionInfo, Failures) {
  {
    FakeContext fake;
    fake.runner.On("kubectl", "create configmap *", Exited(1, "already exists"));
    const Status created = CreateVersionInfoConfigMap(fake.context, "ns1");
    EXPECT_FALSE(created);
    EXPECT_EQ(Shown(fake, created),
              "Unable to create configmap kestro-version-info exit status 1: already exists\n");
  }
  {
    // Passing an empty tree replaces the built-in one, so reading tpl/versionInfo fails. That must
    // happen before kubectl is started, or a config map without versions could be created.
    const templates::Tree empty;
    FakeContext fake;
    const Status created = CreateVersionInfoConfigMap(fake.context, "ns1", empty);
    const std::string out = Shown(fake, created);
    EXPECT_FALSE(created);
    EXPECT_EQ(out, "Unable to get appliance versions open tpl/versionInfo: file does not exist\n");
    EXPECT_TRUE(fake.runner.calls().empty());
  }
}

}  // namespace
}  // namespace zelkora::k8s
