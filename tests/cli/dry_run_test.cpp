// install --dry-run and uninstall --dry-run through the real binary, with fake helm, kubectl,
// nslookup and docker and a local HTTPS cloud: every check of the install runs, nothing changes
// (no registration, no install, no cluster object, no login kept, no file left), and the plan
// names what the install would then do, which a real install afterwards does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "k8s/gateway_install.h"
#include "support/cluster_fakes.h"
#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

// The cloud's answer to a registration. A dry run must not ask for it, so these values reach the
// program in the real installs alone; the words with SECRET in them make a leak easy to search
// for.
const std::string kValid =
    "<registration><status>valid</status><client_id>client-7</client_id><uuId>uuid-SECRET-4</uuId>"
    "<api_server>api.example</api_server><api_key>key-SECRET-2</api_key>"
    "<api_secret>secret-SECRET-3</api_secret><managed_server>managed.example</managed_server>"
    "</registration>";
// Last line of both install plans, Kubernetes and Docker. The uninstall plans end with a different
// line.
const std::string kPlanEnd = "Dry run: nothing was registered, installed or stored.\n";

// Every path below `dir`, to tell that nothing was left there.
std::vector<std::string> Tree(const std::string& dir) {
  // The directory iterator gives no fixed order, so the paths are sorted; two snapshots of an
  // unchanged tree then compare equal. The iterator throws if `dir` is missing, which is why
  // Prepare creates the home directory before a test takes its snapshot.
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The chart values the plan lists: "key" -> "value as shown".
std::map<std::string, std::string> PlannedValues(const std::string& out) {
  std::map<std::string, std::string> values;
  // Value lines are indented by seven spaces and step lines by two, so a newline with seven spaces
  // finds the values and passes over the steps. The newline that ends one value also begins the
  // next marker, and the search resumes at `at + 1`, before it.
  const std::string marker = "\n       ";
  for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
    const auto start = at + marker.size();
    const auto end = out.find('\n', start);
    // On a last line without a newline `end` is npos; the length is then far too large and substr
    // cuts it to the rest of the text.
    const std::string line = out.substr(start, end - start);
    const auto colon = line.find(": ");
    // Splits at the first ": ", so "repoPassword: (secret)" gives the key repoPassword with
    // "(secret)", and a value may itself hold ": ". A line without the separator is skipped, and a
    // repeated key keeps its last value.
    if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return values;
}

// Googletest builds a new fixture for each TEST_F, so the requests in `cloud_` and the calls in
// `box_` belong to one test. `ca_` has to stay declared before `cloud_`, which is constructed from
// it.
class DryRun : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(box_); }
  // Kept apart from SetUp because one test makes further sandboxes and needs them in the same
  // state. TMPDIR points inside the sandbox so that a temporary file left behind can be noticed.
  void Prepare(Sandbox& box) const {
    FakeHealthyCluster(box);
    box.env()["SSL_CERT_FILE"] = ca_.ca_file();
    box.env()["TMPDIR"] = box.path() + "/tmp";
    fs::create_directories(box.path() + "/tmp");
    fs::create_directories(box.home());
  }
  std::vector<std::string> Args(std::vector<std::string> extra) const {
    // The extra options go after the fixed ones, so a test that appends --dry-run last finds it at
    // the end of the command line.
    std::vector<std::string> args = {"install", "-u", Cloud(), "-k", "tok-SECRET-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The port belongs to this run's server, so expected texts are put together from this rather
  // than written out.
  std::string Cloud() const { return "localhost:" + std::to_string(cloud_.port()); }
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    // Cuts the target at its first '&', which drops the activation token:
    // "...?action=registrationRequirements&activation_token=..." becomes
    // "...?action=registrationRequirements". With no '&', find returns npos and the whole target
    // is kept.
    for (const auto& r : cloud_.requests()) out.push_back(r.target.substr(0, r.target.find('&')));
    return out;
  }

  TestCa ca_;
  // The requirements name one host, dep1.example, which the install must then look up from inside
  // the cluster. Any other request gets a valid registration, so a dry run that registered by
  // mistake would succeed, and only the recorded requests would give it away.
  HttpsServer cloud_{ca_, [](const HttpRequest& r) {
                       if (r.target.find("registrationRequirements") != std::string::npos)
                         return Respond(200, "OK",
                                        R"({"dependencies":[{"hostname":"dep1.example"}]})");
                       return Respond(200, "OK", kValid);
                     }};
  Sandbox box_;
};

// Runs the dry run and then the real install with the same options in the same sandbox. The plan
// is parsed into key and value pairs, checked against the chart's full key list, and then held
// against the helm command line of the real install.
TEST_F(DryRun, KubernetesRunsEveryCheckChangesNothingAndShowsWhatTheInstallDoes) {
  WriteFile(box_.path() + "/pw", "pw-SECRET-5\n");
  WriteFile(box_.path() + "/config.yaml", "snmp_trap_v3_credentials: snmp-SECRET-6\n");
  const std::vector<std::string> options = {"-R",
                                            "reg.local:5000",
                                            "-a",
                                            "robot",
                                            "--read-repopass-from-file",
                                            box_.path() + "/pw",
                                            "-F",
                                            box_.path() + "/config.yaml",
                                            "-N",
                                            "gw-one",
                                            "-V",
                                            "2.3.4",
                                            "-P",
                                            "proxy-SECRET-7"};
  std::vector<std::string> dry = options;
  dry.push_back("--dry-run");
  // Taken after the settings files are written and before the program starts, so any difference
  // later is the dry run's doing.
  const auto home_before = Tree(box_.home());
  auto run = box_.Cli(Args(dry));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  // Every check ran, each printing the install's own line.
  EXPECT_THAT(run.out, ::testing::StartsWith(
                           "Helm registry login successful\nRepository check passed ✔\n"
                           "Coredns status check passed ✔\nZelkora cloud checks passed ✔ \n"
                           "Gateway registration pre-checks passed ✔ \n"
                           "Dry run: every check passed. The install would, in this order:\n"));
  EXPECT_THAT(run.out, ::testing::EndsWith(kPlanEnd));
  const std::string log = box_.CallsText();
  // The fakes log a call with its arguments joined by tabs, so these strings match whole arguments
  // in their order. A missing one means that a check was skipped in the dry run.
  for (const char* check :
       {"helm\tversion\t--short", "helm\tlist\t--all\t-f\t^solvane-gw$\t-n\tdefault",
        "kubectl\tversion", "kubectl\tget\tpod\tzelkora-collector-validator", "nslookup\treg.local",
        "nslookup\tkubernetes.default", "nslookup\tdep1.example",
        "kubectl\tget\tnamespace\tdefault",
        "kubectl\tget\tconfigmap\tkestro-version-info\t-n\tdefault"})
    EXPECT_NE(log.find(check), std::string::npos) << check;
  // The login was checked in a registry configuration of the run's own, in TMPDIR, and is gone.
  const std::string login =
      "helm\tregistry\tlogin\t-u\trobot\t--password-stdin\treg.local:5000\t"
      "--registry-config\t" +
      box_.path() + "/tmp/zelkora-login-check.";
  // The search text stops at the dot after "zelkora-login-check", so the rest of the file name is
  // left open.
  EXPECT_NE(log.find(login), std::string::npos) << log;
  // The password has to arrive on standard input, matching --password-stdin, and not among the
  // arguments.
  EXPECT_NE(log.find(" stdin pw-SECRET-5\n"), std::string::npos) << log;
  // Nothing changed: no registration, no object made or removed, no file left.
  EXPECT_EQ(Targets(),
            std::vector<std::string>{"/saregandlicdownload.do?action=registrationRequirements"});
  // The tabs on both sides of "sa" and "roles" make them match as whole arguments, not as part of
  // a longer name.
  for (const char* change : {"helm\tinstall", "helm\tuninstall", "kubectl\tcreate",
                             "kubectl\tdelete", "kubectl\tpatch", "\tsa\t", "\troles\t"})
    EXPECT_EQ(log.find(change), std::string::npos) << change;
  EXPECT_EQ(Tree(box_.home()), home_before);
  // The streamed expression is evaluated only when the check fails. The directory then holds at
  // least one entry, so taking element 0 is within bounds.
  EXPECT_TRUE(fs::is_empty(box_.path() + "/tmp")) << Tree(box_.path() + "/tmp")[0];

  // The plan: the steps in order, every chart value by its key, no secret's text.
  EXPECT_THAT(run.out, ::testing::HasSubstr(
                           "  2. register the gateway with the cloud " + Cloud() +
                           " as \"gw-one\", spending the activation token\n"
                           "  3. create the config map kestro-version-info in namespace "
                           "\"default\", holding the versions of the gateway's parts\n"
                           "  4. install the chart oci://reg.local:5000/zelkora-registry/"
                           "gateway-cluster-charts/solvane-gw, version 2.3.4, as the helm release "
                           "solvane-gw in namespace \"default\", with the values:\n"));
  const auto planned = PlannedValues(run.out);
  // Called with empty settings because only the keys matter here. Equal sizes together with each
  // key being found mean that the plan lists exactly the chart's values; a value added to the
  // chart but absent from the plan fails.
  const auto values = k8s::GatewayChartValues({}, false, {});
  // Fatal, because the at() calls below throw on a key the plan lacks.
  ASSERT_EQ(planned.size(), values.size()) << run.out;
  for (const auto& value : values) EXPECT_TRUE(planned.contains(value.key)) << value.key;
  EXPECT_EQ(planned.at("kestro.reginfo.API_SERVER"), "(from the registration)");
  EXPECT_EQ(planned.at("kestro.reginfo.API_KEY"), "(secret)");
  EXPECT_EQ(planned.at("repoPassword"), "(secret)");
  EXPECT_EQ(planned.at("snmp_trap_v3_credentials"), "(secret)");
  EXPECT_EQ(planned.at("proxy.ProxyPassword"), "(secret)");
  EXPECT_EQ(planned.at("storageClassName"), "(empty)");
  for (const char* secret :
       {"tok-SECRET-1", "pw-SECRET-5", "cHowJ5DYWvJRYNO=", "snmp-SECRET-6", "proxy-SECRET-7"})
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;

  // The install that follows does what the plan said: the same chart and every value the plan
  // showed (all but what the cloud answers and the secrets, which go on standard input).
  fs::remove(box_.path() + "/calls.log");
  auto install = box_.Cli(Args(options));
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  std::vector<std::string> helm;
  for (const auto& call : box_.Calls())
    if (call.starts_with("helm\tinstall\t")) helm.push_back(call);
  ASSERT_EQ(helm.size(), 1u);
  EXPECT_THAT(helm[0],
              ::testing::HasSubstr("\toci://reg.local:5000/zelkora-registry/gateway-cluster-charts/"
                                   "solvane-gw\t--version\t2.3.4\t"));
  // Walks the tab-separated arguments of the helm call and compares each key=value one with the
  // plan. For "storageClassName=" the key ends at index 16 and the value is empty, so it has to be
  // shown as "(empty)".
  size_t compared = 0;
  for (size_t start = 0; start < helm[0].size();) {
    size_t end = helm[0].find('\t', start);
    if (end == std::string::npos) end = helm[0].size();
    const std::string field = helm[0].substr(start, end - start);
    // After the last argument this is one past the length of the text, which ends the loop.
    start = end + 1;
    const auto equals = field.find('=');
    // Skips arguments such as --version that hold no '=', and those whose key the plan does not
    // list. Only the first '=' splits, so a value may contain more.
    if (equals == std::string::npos || !planned.contains(field.substr(0, equals))) continue;
    const std::string shown = planned.at(field.substr(0, equals));
    const std::string value = field.substr(equals + 1);
    if (shown == "(from the registration)") continue;
    EXPECT_EQ(shown, value.empty() ? "(empty)" : value) << field;
    ++compared;
  }
  // Without this count the loop would pass with nothing compared if no argument matched a planned
  // key. A new chart value that is neither secret nor answered by the cloud raises the number.
  EXPECT_EQ(compared, 18u);  // all but the 10 secrets and the 4 values the cloud answers
}

// For each failing check, a dry run and a real install must print the same text, so --dry-run
// neither hides a failure nor words it differently.
TEST_F(DryRun, AFailingCheckEndsWithTheInstallsOwnLineAndStatusOne) {
  // `rule` is the command pattern a fake answers, with `exit`, `out` and `err` as its answer;
  // `extra` holds the options that make the install reach that check.
  struct Case {
    std::string name;
    std::string rule;
    int exit;
    std::string out, err;
    std::vector<std::string> extra;
  };
  // In the first and last cases the child exits with 0, so the failure has to be read from its
  // output: a release status of pending-install, or the resolver's message.
  const Case cases[] = {
      {"release left pending",
       "helm list --all *",
       0,
       R"([{"name":"solvane-gw","status":"pending-install"}])",
       "",
       {}},
      {"registry login refused",
       "helm registry login *",
       1,
       "",
       "401 Unauthorized\n",
       {"-R", "reg.local:5000", "-a", "robot", "-s", "pw-SECRET-5"}},
      {"namespace missing",
       "kubectl get namespace *",
       1,
       "",
       "Error from server (NotFound): namespaces \"gw\" not found\n",
       {"-n", "gw"}},
      {"dependency out of reach",
       "kubectl run * nslookup dep1.example",
       0,
       "nslookup: can't resolve 'dep1.example'\n",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<bool, RunResult> runs;
    for (const bool dry : {true, false}) {
      // A new sandbox for each run keeps the files and calls of one from influencing the other.
      Sandbox box;
      Prepare(box);
      // Added after the healthy answers from Prepare; the case depends on this rule winning for
      // the commands it matches.
      box.Rule(c.rule, c.exit, c.out, c.err);
      std::vector<std::string> extra = c.extra;
      if (dry) extra.push_back("--dry-run");
      runs[dry] = box.Cli(Args(extra));
      if (dry) {
        EXPECT_TRUE(fs::is_empty(box.path() + "/tmp"));
      }
    }
    EXPECT_EQ(runs[true].status, 1);
    EXPECT_EQ(runs[true].out, runs[false].out);
    EXPECT_EQ(runs[true].out.find("Dry run"), std::string::npos);
  }
  // The cloud is shared by all the cases and by both kinds of run, so this also shows that the
  // real installs stopped before registering.
  for (const auto& r : cloud_.requests())
    EXPECT_EQ(r.target.find("automaticRegistration"), std::string::npos);
}

// The value is matched exactly, case included: "True" is refused just as "yes" is.
TEST_F(DryRun, AValueOtherThanTrueOrFalseIsRefused) {
  for (const auto& args : std::vector<std::vector<std::string>>{Args({"--dry-run=True"}),
                                                                {"uninstall", "--dry-run=yes"}}) {
    SCOPED_TRACE(args[0]);
    auto run = box_.Cli(args);
    EXPECT_EQ(run.status, 1);
    // The message repeats the text after '=': in "--dry-run=True" the '=' is at index 9, so the
    // value shown is "True".
    EXPECT_EQ(run.out, "Invalid value for --dry-run: \"" +
                           args.back().substr(args.back().find('=') + 1) +
                           "\". Use true or false\n");
    // No child was started, so the option is refused before any check runs.
    EXPECT_EQ(box_.CallsText(), "");
  }
}

TEST_F(DryRun, DockerChecksTheHostAndListsWhatItWouldLayDown) {
  box_.Fake({"docker", "docker-compose"});
  // Makes the compose plugin look absent, so the program falls back to the separate docker-compose
  // client, the one the plan's last step must name.
  box_.Rule("docker compose version", 1);
  auto run = box_.Cli(Args({"-e", "docker", "-N", "gw-two", "-P", "proxy-SECRET-7", "--dry-run"}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string data = box_.home() + "/zelkora_gateway";
  EXPECT_THAT(run.out, ::testing::StartsWith(
                           "Dry run: every check passed. The install would, in this order:\n"
                           "  1. register the gateway with the cloud " +
                           Cloud() +
                           " as \"gw-two\", spending the activation token\n"
                           "  2. lay down the data directory " +
                           data +
                           " (only its owner may enter), writing the registration into it:\n"
                           "       DB/\n       conf/\n       conf/alarmtraq.conf ("));
  // Entries that end in "(" leave the text in the parentheses open, while initdb.sql is held to
  // mode 0644. Their order is not checked here.
  for (const char* entry :
       {"\n       regInfo (", "\n       proxyInfo (", "\n       gateway-compose.yml (",
        "\n       conf/log4j2.xml (", "\n       initdb.sql (0644)\n", "\n       tmp/\n"})
    EXPECT_NE(run.out.find(entry), std::string::npos) << entry;
  EXPECT_THAT(run.out,
              ::testing::EndsWith("  3. start the gateway's containers: docker-compose -f " + data +
                                  "/gateway-compose.yml up -d\n" + kPlanEnd));
  EXPECT_EQ(run.out.find("proxy-SECRET-7"), std::string::npos);
  // An exact list: one call to the engine, then the two compose clients tried in turn, and nothing
  // that would start a container.
  EXPECT_EQ(box_.Calls(), (std::vector<std::string>{"docker\tps", "docker\tcompose\tversion",
                                                    "docker-compose\tversion"}));
  // Unlike the Kubernetes dry run, which asks the cloud for its requirements, this one sends no
  // request.
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_FALSE(Exists(data));
  EXPECT_TRUE(fs::is_empty(box_.path() + "/tmp"));

  // A data directory the install would refuse fails the dry run with the install's lines.
  fs::create_symlink(box_.path() + "/elsewhere", data);
  auto refused = box_.Cli(Args({"-e", "docker", "--dry-run"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Error:  refusing the data directory " + data +
                             ": it is a symbolic link\nZelkora gateway installation failed!\n");
}

TEST_F(DryRun, DockerOnARegisteredHostWhoseGatewayIsDownPlansItsStart) {
  box_.Fake({"docker", "docker-compose"});
  box_.Rule("docker compose version", 1);
  // The compose file has two services and the next rule reports one of them as running, so kestro
  // counts as down and the plan is to start the gateway, not to leave it alone.
  box_.Rule("docker-compose * config --services", 0, "postgres\nkestro\n");
  box_.Rule("docker-compose * ps --services *", 0, "postgres\n");
  const std::string data = box_.home() + "/zelkora_gateway";
  // The registration kept here is what makes the host count as registered, so the plan has one
  // step and no registration.
  WriteFile(data + "/regInfo", "API_SERVER=api.example\n");
  auto run = box_.Cli(Args({"-e", "docker", "--dry-run"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Dry run: every check passed. The install would, in this order:\n"
            "  1. start the registered gateway's containers from the data directory " +
                data + " as it stands, without a new registration: docker-compose -f " + data +
                "/gateway-compose.yml up -d\n" + kPlanEnd);
  // The real start would be logged as "up" followed by "-d", with a tab on either side of "up".
  for (const auto& call : box_.Calls()) EXPECT_EQ(call.find("\tup\t"), std::string::npos) << call;
  EXPECT_TRUE(cloud_.requests().empty());
}

// Needs no cloud, so it does without the fixture. `box` serves the plain Kubernetes and the Docker
// uninstall, `native_box` the one with zelkora_cloud_native enabled; their calls are checked
// together at the end.
TEST(UninstallDryRun, ListsWhatWouldBeRemovedAndRemovesNothing) {
  Sandbox box, native_box;
  const std::string data = box.home() + "/zelkora_gateway";
  WriteFile(data + "/gateway-compose.yml", "services: {}\n");
  for (Sandbox* each : {&box, &native_box}) {
    each->Fake({"kubectl", "helm", "docker", "docker-compose"});
    // The plan names a third-party release by the part after the slash: "deployment.apps/app-one"
    // is listed as app-one.
    each->Rule("kubectl get deployments *", 0,
               "deployment.apps/app-one\ndeployment.apps/app-two\n");
  }
  box.Rule("kubectl get configmap kestro-version-info *", 0, "kestro-version-info 1\n");
  box.Rule("helm list --all *", 0, R"([{"name":"solvane-gw","status":"deployed"}])");
  box.Rule("helm list -q -n *", 0, "webprobe\n");
  box.Rule("docker compose version", 1);
  box.Rule("docker-compose * ps -a --services", 0, "postgres\nkestro\n");

  auto k8s = box.Cli({"uninstall", "-n", "gw", "--dry-run"});
  EXPECT_EQ(k8s.status, 0);
  EXPECT_EQ(k8s.out,
            "Dry run: the uninstall would remove from namespace \"gw\" (the namespace stays):\n"
            "  the config map kestro-version-info\n"
            "  the helm release solvane-gw (deployed)\n"
            "  the helm release webprobe\n"
            "  the helm release app-one (a third-party app: its deployment is labelled "
            "appType=solvane-gw)\n"
            "  the helm release app-two (a third-party app: its deployment is labelled "
            "appType=solvane-gw)\n"
            "Dry run: nothing was removed.\n");

  // With this setting the secret kestro-secret joins the list. No -n is given, so the namespace
  // shown is "default".
  native_box.env()["zelkora_cloud_native"] = "enable";
  native_box.Rule("kubectl get secret kestro-secret *", 0, "kestro-secret Opaque 1\n");
  // The failed lookup must show up in the plan with its reason, while the remaining items are
  // still listed.
  native_box.Rule("kubectl get configmap *", 1, "", "Unable to connect to the server\n");
  // What could not be checked is no removal that would get through: status 1, as for it.
  auto native = native_box.Cli({"uninstall", "--dry-run"});
  EXPECT_EQ(native.status, 1);
  EXPECT_EQ(native.out,
            "Dry run: the uninstall would remove from namespace \"default\" (the namespace "
            "stays):\n"
            "  the config map kestro-version-info: could not be checked: exit status 1: Unable "
            "to connect to the server\n"
            "  the secret kestro-secret\n"
            "  the helm release app-one (a third-party app: its deployment is labelled "
            "appType=solvane-gw)\n"
            "  the helm release app-two (a third-party app: its deployment is labelled "
            "appType=solvane-gw)\n"
            "Dry run: nothing was removed.\n");

  auto docker = box.Cli({"uninstall", "-e", "docker", "--dry-run"});
  EXPECT_EQ(docker.status, 0);
  EXPECT_EQ(docker.out,
            "Dry run: the uninstall would remove from this host:\n"
            "  the containers of " +
                data +
                "/gateway-compose.yml with their volumes: postgres, kestro\n"
                "  the data directory " +
                data +
                ", the database's data included\n"
                "Dry run: nothing was removed.\n");
  EXPECT_TRUE(Exists(data + "/gateway-compose.yml"));
  std::vector<std::string> calls = box.Calls();
  for (const auto& call : native_box.Calls()) calls.push_back(call);
  // Covers the calls of all three dry runs. The words are searched anywhere in a call, so they are
  // caught whichever client or argument carries them.
  for (const auto& call : calls) {
    EXPECT_EQ(call.find("delete"), std::string::npos) << call;
    EXPECT_EQ(call.find("uninstall"), std::string::npos) << call;
    EXPECT_EQ(call.find("down"), std::string::npos) << call;
  }
}

}  // namespace
}  // namespace zelkora::test_support
