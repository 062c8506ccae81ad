// install for Kubernetes from end to end: fake helm, kubectl and nslookup, a local HTTPS cloud
// with a test CA answering the requirements and the registration, and tinyproxy for the proxy
// form. What runs, in which order, what is printed and how each way out ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "support/cluster_fakes.h"
#include "support/harness.h"
#include "support/proxy.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

// The token, the keys and the uuId carry the marker SECRET, which the command-line checks look
// for. A secret added here without the marker would go unnoticed by them.
const std::string kValid =
    "<registration><status>valid</status><client_id>client-7</client_id><uuId>uuid-SECRET-4</uuId>"
    "<api_server>api.example</api_server><api_key>key-SECRET-2</api_key>"
    "<api_secret>secret-SECRET-3</api_secret><managed_server>managed.example</managed_server>"
    "</registration>";
// Meant for MatchesRegex, which must match the whole text, so this fixed-width pattern is joined
// with the exact line expected after it.
const std::string kTimestampedLine = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
// The start shared by the validator pods' records, up to and including the tab before the image.
// The proxy test also cuts it off to compare what remains.
const std::string kPod = "kubectl\trun\t-it\t--rm\t--restart=Never\tzelkora-collector-validator\t";
// One field list of a record the fakes logged.
std::vector<std::string> Fields(const std::string& record) {
  // Starting with one empty field means an empty record gives one empty field, and a trailing tab
  // gives an empty last field. A caller may therefore read field 0 without a check.
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < record.size(); ++i) {
    // A raw tab separates fields, while a backslash followed by "t" is a tab inside an argument.
    // The text a\tb, a raw tab and c become two fields: "a", tab, "b" in the first and "c" in the
    // second.
    if (record[i] == '\t') {
      fields.emplace_back();
    } else if (record[i] == '\\' && i + 1 < record.size()) {
      // The increment consumes the escaped character too, so an escaped backslash cannot start
      // another escape. Apart from t and n, the character stands for itself. A lone backslash at
      // the very end fails the length test above and is kept as it is.
      const char next = record[++i];
      fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      fields.back() += record[i];
    }
  }
  return fields;
}

// What the first call whose record starts with `prefix` read on its standard input, as the
// fakes logged it; nothing when there is no such call or it read nothing.
std::optional<std::string> StdinOf(const std::string& log, const std::string& prefix) {
  std::istringstream lines(log);
  bool in_call = false;
  for (std::string line; std::getline(lines, line);) {
    // A line that does not begin with a space is a call's record, and the indented lines after it
    // belong to that call.
    if (!line.starts_with(" ")) {
      // The next record ends the search, so a later call with the same prefix is never consulted,
      // even when the first one had no input.
      if (in_call) return std::nullopt;
      in_call = line.starts_with(prefix);
    } else if (in_call && line.starts_with(" stdin ")) {
      // Seven characters are the length of " stdin ". Fields undoes the log's escapes, so the
      // caller gets the real line breaks and tabs back.
      return Fields(line.substr(7)).at(0);
    }
  }
  return std::nullopt;
}

// Holds no registry host. Each expectation puts its own host in front, which shows that the image
// is taken from the registry in use.
const std::string kBusybox =
    "/zelkora-registry/gateway-cluster-images/vendor-images/docker.io/busybox:1.36.1";

// The order of the data members matters. cloud_ is built from ca_ and its handler reads the three
// answer members, so those come first and outlive it; tmp_ is built from box_'s path and comes
// after it.
class InstallK8s : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHealthyCluster(box_);
    // The program runs as a separate process and learns of the test CA through this variable;
    // without it the local server's certificate would not verify.
    box_.env()["SSL_CERT_FILE"] = ca_.ca_file();
    box_.env()["TMPDIR"] = tmp_;
    // The directory has to exist even if the program never touches it, because is_empty throws on
    // a missing path and tests ask it at their end.
    std::filesystem::create_directories(tmp_);
  }

  // Runs the program with the flags the tests share, the extra ones last. The members the cloud
  // answers from must be set before this call, since the requests are made during it.
  RunResult Install(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"install", "-u", Cloud(), "-k", "tok-SECRET-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.Cli(args);
  }
  // The port differs from run to run, so expectations build the address from here. In the direct
  // form the DNS checks look up the host alone, "localhost" without the port.
  std::string Cloud() const { return "localhost:" + std::to_string(cloud_.port()); }
  std::vector<std::string> CallsOf(const std::string& program) const {
    std::vector<std::string> out;
    // The tab after the name makes this a match of the whole first field. A program whose name
    // merely starts with the same letters is left out, and a call without arguments is still
    // found.
    for (const auto& call : box_.Calls())
      if (call.rfind(program + "\t", 0) == 0 || call == program) out.push_back(call);
    return out;
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    // Cuts at the first "&", which leaves the path and the action and drops the other parameters.
    // A target without "&" is kept whole, because substr accepts npos as a length.
    for (const auto& r : cloud_.requests()) out.push_back(r.target.substr(0, r.target.find('&')));
    return out;
  }
  // No secret of the run on any command line the fakes saw.
  void ExpectNoSecretOnACommandLine() const {
    // Finds the marker only in plain text. The Base64 form of a marked password does not contain
    // it, so the tests that expect Base64 compare that value themselves.
    for (const auto& call : box_.Calls()) EXPECT_EQ(call.find("SECRET"), std::string::npos) << call;
  }

  TestCa ca_;
  // The two entries spell their key differently, "hostname" and "HostName". The expected calls
  // look up both hosts, so the program has to accept either spelling.
  std::string requirements_ =
      R"({"dependencies":[{"hostname":"dep1.example"},{"HostName":"dep2.example"}]})";
  int requirements_status_ = 200;
  std::string answer_ = kValid;
  // The handler captures this and reads the members at each request, so a test can change an
  // answer after the fixture is built. Anything that is not a requirements request gets answer_
  // with status 200.
  HttpsServer cloud_{ca_, [this](const HttpRequest& r) {
                       if (r.target.find("registrationRequirements") != std::string::npos)
                         return Respond(requirements_status_,
                                        requirements_status_ == 200 ? "OK" : "Unauthorized",
                                        requirements_);
                       return Respond(200, "OK", answer_);
                     }};
  Sandbox box_;
  std::string tmp_ = box_.path() + "/tmp";
};

// Pins the full sequence for a healthy cluster. Reordering any step in the program fails here, so
// a deliberate change of order has to be made in this list as well.
TEST_F(InstallK8s, ChecksRegistersAndDeploysInOrder) {
  auto run = Install();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The pre-checks' final lines reach a log too.
  EXPECT_THAT(run.out, ::testing::StartsWith(
                           "Repository check passed ✔\nCoredns status check passed ✔\nZelkora "
                           "cloud checks passed ✔ \nGateway registration pre-checks passed ✔ \n"
                           "Registration Status  valid\n"));
  EXPECT_THAT(run.out, ::testing::EndsWith("Zelkora gateway installed successfully\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Targets(),
            (std::vector<std::string>{"/saregandlicdownload.do?action=registrationRequirements",
                                      "/saregandlicdownload.do?action=automaticRegistration"}));

  // No -R is given, so the image and the registry lookups below use the default registry host.
  const std::string image = "--image=registry.zelkora.com" + kBusybox;
  std::vector<std::string> calls = box_.Calls();
  std::vector<std::string> expected_prefix = {
      // The install's claim on the namespace is looked for first.
      "kubectl\tget\tconfigmaps\tsolvane-gw-install-claim\t-n\tdefault\t-o\tjson\t--ignore-not-"
      "found",
      "helm\tversion\t--short",
      "helm\tlist\t--all\t-f\t^solvane-gw$\t-n\tdefault\t-o\tjson",
      "kubectl\tversion",
      "kubectl\tget\tpod\tzelkora-collector-validator\t-n\tdefault",
      "nslookup\tregistry.zelkora.com",
      kPod + image + "\t-n\tdefault\t--\tnslookup\tregistry.zelkora.com",
      kPod + image + "\t-n\tdefault\t--\tnslookup\tkubernetes.default",
      kPod + image + "\t-n\tdefault\t--\tnslookup\tlocalhost",
      "nslookup\tlocalhost",
      kPod + image + "\t-n\tdefault\t--\tnslookup\tdep1.example",
      kPod + image + "\t-n\tdefault\t--\tnslookup\tdep2.example",
      "kubectl\tget\tnamespace\tdefault",
      "kubectl\tget\tconfigmap\tkestro-version-info\t-n\tdefault",
      // Claimed before anything changes.
      "kubectl\tcreate\t-f\t-\t-o\tname",
      "kubectl\tget\tsa\tderegister-sa\t-n\tdefault",
      "kubectl\tget\troles\tderegister-role\t-n\tdefault",
      "kubectl\tget\trolebinding\tderegister-rb\t-n\tdefault",
  };
  // Must stop the test when it fails: the iterator ranges below would otherwise run past the end
  // of a shorter list.
  ASSERT_GE(calls.size(), expected_prefix.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected_prefix.size()),
            expected_prefix);
  std::vector<std::string> rest(calls.begin() + expected_prefix.size(), calls.end());
  // The exact count catches an extra call as well as a missing one, and it makes the indices below
  // valid.
  ASSERT_EQ(rest.size(), 8u) << box_.CallsText();
  // The cloud's answer is kept in the cluster first; the claim records the chart's start.
  EXPECT_EQ(rest[0],
            "kubectl\tcreate\tsecret\tgeneric\tsolvane-gw-registration\t"
            "--from-file=registration=/dev/stdin\t-n\tdefault");
  EXPECT_THAT(rest[1], ::testing::StartsWith(
                           "kubectl\tcreate\tconfigmap\tkestro-version-info\t--from-literal="
                           "versionInfo="));
  // The claim is patched after the kept answer and the version map exist and directly before helm
  // starts.
  EXPECT_THAT(rest[2], ::testing::StartsWith(
                           "kubectl\tpatch\tconfigmap\tsolvane-gw-install-claim\t-n\tdefault\t"
                           "--type\tmerge\t-p\t{\"data\":{\"renewed\":"));
  // Indices shift by two from here. The claim's patch, checked as rest[2], is now rest[0], helm
  // install is rest[1], and the closing delete, the eighth call, is rest[5].
  rest.erase(rest.begin(), rest.begin() + 2);
  EXPECT_THAT(rest[1], ::testing::StartsWith(
                           "helm\tinstall\tsolvane-gw\toci://registry.zelkora.com/"
                           "zelkora-registry/gateway-cluster-charts/solvane-gw\t--version\t\t"));
  EXPECT_THAT(rest[1], ::testing::HasSubstr("\t--set\tproxy.ConnectionType=direct\t"));
  EXPECT_THAT(rest[1], ::testing::HasSubstr("\t--set-string\tisISO=false\t"));
  EXPECT_THAT(rest[1], ::testing::EndsWith("\t-n\tdefault"));
  EXPECT_EQ(rest[2], "helm\tlist\t-f\t^solvane-gw$\t-n\tdefault\t-o\tjson");
  EXPECT_THAT(rest[3], ::testing::StartsWith("kubectl\tget\tcm\tkestro-version-info\t-n\tdefault"));
  EXPECT_THAT(rest[4], ::testing::StartsWith("kubectl\tpatch\tconfigmap\tkestro-version-info"));
  // Done: the kept answer and the claim go.
  EXPECT_EQ(rest[5],
            "kubectl\tdelete\tsecret/solvane-gw-registration\t"
            "configmap/solvane-gw-install-claim\t-n\tdefault\t--ignore-not-found");
  ExpectNoSecretOnACommandLine();
  // The secret values travel on standard input, and this shows that no copy of them was left
  // behind in a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "something was written to TMPDIR";
}

TEST_F(InstallK8s, EachStopOfThePreparationExitsOneWithItsLine) {
  // One way the preparation can stop. The text in out must equal the whole standard output, so an
  // additional line fails too. The last two members have defaults, and most rows leave them out.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> rules;  // pattern -> "exit|stdout|stderr"
    std::vector<std::string> extra;
    std::string out;
    std::map<std::string, std::string> env = {};
    bool asks_cloud = true;  // the requirements, never the registration
  };
  // A failed command is reported as its exit status, then its error text with its own line break,
  // then the message's line break. So "1||no cluster\n" ends in "exit status 1: no cluster" and
  // two line breaks. The namespace and config map rows pass --skip-prechecks because those lookups
  // come after the pre-checks, whose probes no rule here answers.
  const std::vector<Case> cases = {
      {"helm missing its version",
       {{"helm version --short", "1||boom"}},
       {},
       "Unable to get helm version\n"},
      {"helm too old",
       {{"helm version --short", "0|v3.8.1+g1|"}},
       {},
       "Install helm higher than or equal to 3.8.2 \n"},
      {"helm list fails",
       {{"helm list --all *", "1||no cluster\n"}},
       {},
       "Unable to get helm status exit status 1: no cluster\n\n"},
      {"release exists",
       {{"helm list --all *", R"(0|[{"name":"solvane-gw","status":"deployed"}]|)"}},
       {},
       "Gateway is already registered to cloud\n"},
      {"release left by an interrupted install",
       {{"helm list --all *", R"(0|[{"name":"solvane-gw","status":"pending-install"}]|)"}},
       {},
       "Release \"solvane-gw\" in namespace \"default\" is pending-install: an earlier install "
       "or removal did not complete. Remove it with \"zelkora-collector-start uninstall -n "
       "default\" and install again; a new activation token will be needed\n"},
      {"cluster unreachable",
       {{"kubectl version", "1||refused\n"}},
       {},
       "Unable to access Kubernetes exit status 1: refused\n\n"},
      {"custom registry without password",
       {},
       {"-R", "reg.local:5000", "-a", "robot"},
       "Please pass valid repository credentials\n"},
      {"password file unreadable",
       {},
       {"-R", "reg.local:5000", "-a", "robot", "--read-repopass-from-file", "/nonexistent/pw"},
       "Unable to read repository Password from file\n"},
      {"registry login refused",
       {{"helm registry login *", "1||401 Unauthorized\n"}},
       {"-R", "reg.local:5000", "-a", "robot", "-s", "pw-SECRET-5"},
       "Helm registry login failed exit status 1: 401 Unauthorized\n\n"
       "Helm registry login failed. Please pass valid credentials\n"},
      {"namespace missing",
       {{"kubectl get namespace *",
         "1||Error from server (NotFound): namespaces \"gw\" not found\n"}},
       {"-n", "gw", "--skip-prechecks"},
       "Namespace \"gw\" not found. Hence skipping the registration.\n"},
      {"namespace error",
       {{"kubectl get namespace *", "1||forbidden\n"}},
       {"--skip-prechecks"},
       "Error while registering gateway. Error: exit status 1: forbidden\n\n"},
      {"config map present",
       {{"kubectl get configmap *", "0|NAME DATA\nkestro-version-info 1\n|"}},
       {"--skip-prechecks"},
       "Configmap kestro-version-info already exists on machine. Please delete it manually and "
       "register again\n"},
      {"config map lookup error",
       {{"kubectl get configmap *", "1||timeout\n"}},
       {"--skip-prechecks"},
       "Unable to get configmap status exit status 1: timeout\n\n"},
      {"bad gateway setting",
       {},
       {},
       "ZELKORA_DB_CIPHER_NONCE: the nonce must be 32 hexadecimal digits\n",
       {{"ZELKORA_DB_CIPHER_NONCE", "zz"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own sandbox, so the rules and the logged calls of one row cannot affect
    // the next. The cloud is shared by all rows.
    Sandbox box;
    box.Fake({"helm", "kubectl", "nslookup"});
    // Copied for SSL_CERT_FILE and TMPDIR. The three assignments after it must follow the copy, or
    // the program would run with the fixture's home, fakes and log instead of this box's.
    box.env() = box_.env();
    box.env()["HOME"] = box.home();
    box.env()["PATH"] = box.bin() + ":/usr/bin:/bin";
    box.env()["ZC_FAKE_DIR"] = box.path();
    for (const auto& [pattern, answer] : c.rules) {
      // Splits at the first two bars, so the error text may contain a bar but the output may not.
      // For "0|v3.8.1+g1|" the bars are at 1 and 11: exit 0, nine characters of output and no
      // error text.
      auto first = answer.find('|'), second = answer.find('|', first + 1);
      box.Rule(pattern, std::stoi(answer.substr(0, first)),
               answer.substr(first + 1, second - first - 1), answer.substr(second + 1));
    }
    // Answers that let the install go on: a recent enough helm and no version map yet. Rows that
    // answer the same commands themselves depend on their own answer being used, so these are
    // added after the row's.
    box.Rule("helm version --short", 0, "v3.12.1\n");
    box.Rule("kubectl get configmap kestro-version-info *", 1, "",
             "Error from server (NotFound): configmaps \"kestro-version-info\" not found\n");
    for (const auto& [name, value] : c.env) box.env()[name] = value;
    // Repeats what Install() passes, because Install() would run in the fixture's sandbox and not
    // in this row's.
    std::vector<std::string> args = {"install", "-u", Cloud(), "-k", "tok-SECRET-1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The server keeps its requests across rows, so a row that must not reach the cloud is judged
    // by the count before and after its run.
    const size_t requests = cloud_.requests().size();
    auto run = box.Cli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    if (!c.asks_cloud) {
      EXPECT_EQ(cloud_.requests().size(), requests);
    }
    // Nothing was registered: the only request, if any, asked for the requirements.
    for (const auto& r : cloud_.requests())
      EXPECT_EQ(r.target.find("automaticRegistration"), std::string::npos);
    // Reads this row's box; the fixture's helper would look at the calls in box_. It matters most
    // for the login row, whose password is given with -s.
    for (const auto& call : box.Calls()) EXPECT_EQ(call.find("SECRET"), std::string::npos) << call;
  }
}

TEST_F(InstallK8s, RefusedRequirementsStopBeforeTheRegistryAndTheChecks) {
  // Any status other than 200 also changes the reason phrase to "Unauthorized", which the expected
  // message repeats after the number.
  requirements_status_ = 401;
  auto run = Install();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Please provide valid activation token. Error: 401 Unauthorized\n");
  EXPECT_EQ(CallsOf("nslookup").size(), 0u);
  // That one request is the refused one, so the token was never used for a registration.
  EXPECT_EQ(Targets().size(), 1u);
}

TEST_F(InstallK8s, TheDependencyWalkStopsAtTheFirstUnreachableHost) {
  // The fake pod exits 0 and only its text says that the name was not resolved. The program
  // therefore has to judge the lookup by the output and not by the exit status.
  box_.Rule("kubectl run * nslookup dep1.example", 0,
            "Server: 10.43.0.10\nnslookup: can't resolve 'dep1.example'\n");
  auto run = Install();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, ::testing::HasSubstr("\nUnable to connect to zelkora cloud from container. "
                                            "Url: dep1.example \nError: "));
  // Searches the whole log, so neither the host nor a pod may have tried the second dependency.
  EXPECT_EQ(box_.CallsText().find("dep2.example"), std::string::npos);
  EXPECT_EQ(Targets().size(), 1u);  // no registration
}

TEST_F(InstallK8s, SkipPrechecksLeavesOutOnlyTheFourChecks) {
  struct Case {
    std::vector<std::string> flag;
    // Only the bare flag turns the checks off; the second row pins that the value "True" with a
    // capital T leaves them on.
    bool checks;
  } cases[] = {{{"--skip-prechecks"}, false}, {{"--skip-prechecks=True"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag[0]);
    // Both rows run in the same sandbox. Without this the calls of the first run would be found
    // again in the second.
    std::filesystem::remove(box_.path() + "/calls.log");
    auto run = Install(c.flag);
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string calls = box_.CallsText();
    // Compares two truth values, so it fails both when the checks run though skipped and when they
    // are missing though wanted.
    EXPECT_EQ(calls.find("nslookup") != std::string::npos, c.checks);
    // A validator pod that a killed run left is removed either way.
    EXPECT_NE(calls.find("kubectl\tget\tpod\tzelkora-collector-validator"), std::string::npos);
    for (const char* always : {"helm\tversion", "kubectl\tversion", "kubectl\tget\tnamespace",
                               "kubectl\tget\tconfigmap", "helm\tinstall"})
      EXPECT_NE(calls.find(always), std::string::npos) << always;
  }
}

// --skip-check leaves out the pre-checks it names, each with a line where it would have run, and
// refuses a name that is no pre-check's before the registry login and the registration.
TEST_F(InstallK8s, SkipCheckLeavesOutTheNamedPreChecksAndRefusesAnyOtherName) {
  // Gives the dependencies names, since --skip-check selects a dependency by its name and not by
  // its host.
  requirements_ = R"({"dependencies":[{"name":"metrics","hostname":"dep1.example"},)"
                  R"({"name":"logs","hostname":"dep2.example"}]})";
  auto run = Install({"--skip-check", "dns,metrics"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::StartsWith(
                           "Repository check passed ✔\nPre-check dns skipped (--skip-check)\n"
                           "Zelkora cloud checks passed ✔ \nPre-check of the dependency "
                           "\"metrics\" skipped (--skip-check)\nGateway registration pre-checks "
                           "passed ✔ \nRegistration Status  valid\n"));
  const std::string calls = box_.CallsText();
  // The skipped "dns" check is the lookup of kubernetes.default from inside the cluster. The
  // lookups of the registry and of the remaining dependency still run.
  EXPECT_EQ(calls.find("nslookup\tkubernetes.default"), std::string::npos);
  EXPECT_EQ(calls.find("dep1.example"), std::string::npos);
  EXPECT_NE(calls.find("nslookup\tdep2.example"), std::string::npos);

  const std::size_t requests = cloud_.requests().size();
  std::filesystem::remove(box_.path() + "/calls.log");
  // One unknown name refuses the whole list, although "dns" is valid. The message also lists the
  // names the cloud sent, so the refusal can only come after the requirements were fetched, hence
  // the one extra request.
  auto refused =
      Install({"--skip-check=dns,coredns", "-R", "reg.local", "-a", "robot", "-s", "pw-SECRET-5"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "Error: --skip-check names no pre-check: \"coredns\" (the pre-checks: resources, "
            "repository, dns, cloud, dependencies, \"metrics\", \"logs\")\n");
  EXPECT_EQ(cloud_.requests().size(), requests + 1);  // the requirements alone
  EXPECT_EQ(box_.CallsText().find("registry\tlogin"), std::string::npos);
}

// The password file is read as helm reads its standard input (one "\n", then one "\r"
// dropped), and the login and the chart's pull secret carry that same password: on standard
// input framed so that helm reads it back unchanged, in the values on helm's input in Base64.
TEST_F(InstallK8s, CustomRegistryLogsInWithThePasswordOnStandardInput) {
  // In stdin_record a line break appears in the log's escaped form and a carriage return appears
  // raw. In the last row the file loses one "\n", so the password still ends in "\n"; it is sent
  // with "\r\n" added, helm drops those two, and the password is whole again.
  const struct {
    std::string file, stdin_record, base64;
  } cases[] = {
      {"file-SECRET-6\n", "file-SECRET-6", "ZmlsZS1TRUNSRVQtNg=="},
      {"file-SECRET-6\r\n", "file-SECRET-6", "ZmlsZS1TRUNSRVQtNg=="},
      {"file-SECRET-6\r", "file-SECRET-6", "ZmlsZS1TRUNSRVQtNg=="},
      {"file-SECRET-6", "file-SECRET-6", "ZmlsZS1TRUNSRVQtNg=="},
      // The second line break is the password's: helm is handed it followed by what it drops.
      {"file-SECRET-6\n\n", "file-SECRET-6\\n\r\\n", "ZmlsZS1TRUNSRVQtNgo="},
  };
  for (const auto& c : cases) {
    // Prints the escapes, so rows that differ only in their line ending can be told apart in a
    // failure.
    SCOPED_TRACE(::testing::PrintToString(c.file));
    std::filesystem::remove(box_.path() + "/calls.log");
    WriteFile(box_.path() + "/pw", c.file);
    auto run = Install({"-R", "reg.local:5000", "-a", "robot", "--read-repopass-from-file",
                        box_.path() + "/pw", "--skip-prechecks"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, ::testing::StartsWith("Helm registry login successful\n"));
    const std::string log = box_.CallsText();
    // The record and its input are searched as one text, which ties the password to the login call
    // and not to some other call's input.
    EXPECT_NE(log.find("helm\tregistry\tlogin\t-u\trobot\t--password-stdin\treg.local:5000\n"
                       " stdin " +
                       c.stdin_record + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("oci://reg.local:5000/zelkora-registry/gateway-cluster-charts/solvane-gw"),
              std::string::npos);
    // The values handed to helm: the same password, in Base64.
    const std::string values = StdinOf(log, "helm\tinstall\t").value_or("");
    EXPECT_NE(values.find("repoPassword: \"" + c.base64 + "\"\n"), std::string::npos) << values;
    ExpectNoSecretOnACommandLine();
  }
}

TEST_F(InstallK8s, TheCloudsRegistryReplacesTheDefaultWithoutALogin) {
  requirements_ = R"({"dependencies":[],"registryUrl":"mirror.example"})";
  // A user and a password are given but no -R. With the registry named by the cloud, they must not
  // lead to a login.
  auto run = Install({"-a", "robot", "-s", "pw-SECRET-5", "--skip-prechecks"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string log = box_.CallsText();
  EXPECT_EQ(log.find("registry\tlogin"), std::string::npos);
  EXPECT_NE(log.find("oci://mirror.example/zelkora-registry/"), std::string::npos);
}

TEST_F(InstallK8s, CloudNativeModeRegistersAndStoresTheSecretWithoutHelm) {
  // In this mode the requirements are not requested either: the registration is the only request,
  // and the first kubectl call is already the lookup of the service account, without a claim or a
  // version check before it.
  box_.env()["zelkora_cloud_native"] = "enable";
  auto run = Install();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::EndsWith("Zelkora gateway installed successfully\n"));
  EXPECT_TRUE(CallsOf("helm").empty()) << box_.CallsText();
  EXPECT_TRUE(CallsOf("nslookup").empty());
  auto kubectl = CallsOf("kubectl");
  // Stops the test before kubectl[0] is read from a list that could be empty.
  ASSERT_GE(kubectl.size(), 4u);
  EXPECT_EQ(kubectl[0], "kubectl\tget\tsa\tderegister-sa\t-n\tdefault");
  EXPECT_EQ(Targets(),
            std::vector<std::string>{"/saregandlicdownload.do?action=automaticRegistration"});
  EXPECT_NE(box_.CallsText().find("kubectl\tcreate\tsecret\tgeneric\tkestro-secret\t"),
            std::string::npos);
  ExpectNoSecretOnACommandLine();
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(InstallK8s, AFailedChartInstallIsAFatalStop) {
  box_.Rule("helm install *", 1, "", "Error: INSTALLATION FAILED: chart not found\n");
  auto run = Install({"--skip-prechecks"});
  // The pattern must match all of standard error, so helm's message may appear once only and
  // nothing may follow the timestamped line.
  EXPECT_EQ(run.status, 1);
  // helm wrote its own message straight to the console; the stop adds the run error.
  EXPECT_THAT(run.err, ::testing::MatchesRegex("Error: INSTALLATION FAILED: chart not found\n" +
                                               kTimestampedLine + "exit status 1\n"));
  EXPECT_EQ(run.out.find("installation failed"), std::string::npos);
  EXPECT_EQ(run.out.find("installed successfully"), std::string::npos);
  // Checked on the failing path too, where a file meant to be removed at the end could stay
  // behind.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "something was written to TMPDIR";
}

TEST_F(InstallK8s, RefusedRegistrationExitsOneBeforeAnythingIsCreated) {
  // The HTTP status is still 200; the refusal is only in the body, so the program has to read the
  // registration's own status.
  answer_ =
      "<registration><status>invalid</status><errorMessage>expired</errorMessage>"
      "</registration>";
  auto run = Install({"--skip-prechecks"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, ::testing::EndsWith("Registration Status  invalid\nError: expired\n"
                                           "Error:  registration failed\n"));
  // Only the install's claim on the namespace was made, and it went again: nothing was spent.
  const auto calls = box_.Calls();
  // Counts "create" anywhere in a record, so a secret or config map made by any other call would
  // raise the number above one.
  EXPECT_EQ(std::count_if(
                calls.begin(), calls.end(),
                [](const std::string& call) { return call.find("create") != std::string::npos; }),
            1)
      << box_.CallsText();
  EXPECT_THAT(box_.CallsText(), ::testing::HasSubstr("kubectl\tcreate\t-f\t-\t-o\tname\n"));
  // The same closing delete as after a success. The secret was never created here, and
  // --ignore-not-found keeps kubectl from failing over that.
  EXPECT_EQ(calls.back(),
            "kubectl\tdelete\tsecret/solvane-gw-registration\tconfigmap/solvane-gw-install-claim\t"
            "-n\tdefault\t--ignore-not-found");
}

TEST_F(InstallK8s, ProxyModeProbesThroughTheProxyFromHostAndCluster) {
  Tinyproxy proxy("pu", "pp-SECRET-7", {cloud_.port()});
  // The pod's probe is faked with a proxy's answer to CONNECT, so the checks from the cluster pass
  // without a real pod.
  box_.Rule("kubectl run * tls-conn-check *", 0, "HTTP/1.1 200 Connection established\n");
  const std::string repo = "127.0.0.1:" + std::to_string(cloud_.port());
  auto run = Install({"-R", repo, "-i", "127.0.0.1", "-p", std::to_string(proxy.port()), "-U", "pu",
                      "-P", "pp-SECRET-7"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string tls_image = "--image=" + repo +
                                "/zelkora-registry/gateway-cluster-images/vendor-images/"
                                "solvane-tls-check:2.1.1";
  // The validator pod's program takes the proxy password as an argument: its interface.
  std::vector<std::string> pods;
  // Keeps the order of the calls, so the comparison below covers the sequence as well as the
  // arguments.
  for (const auto& call : CallsOf("kubectl"))
    if (call.rfind(kPod, 0) == 0) pods.push_back(call.substr(kPod.size()));
  const std::string tail =
      "\t-i\t127.0.0.1\t-p\t" + std::to_string(proxy.port()) + "\t-U\tpu\t-P\tpp-SECRET-7";
  // Only the lookup of kubernetes.default stays an nslookup, a name that exists inside the cluster
  // and is not reached through the proxy. The other four probes carry the proxy's address and
  // credentials.
  EXPECT_EQ(pods,
            (std::vector<std::string>{
                tls_image + "\t-n\tdefault\t--\ttls-conn-check\tconnect\t-u\t" + repo + tail,
                "--image=" + repo + kBusybox + "\t-n\tdefault\t--\tnslookup\tkubernetes.default",
                tls_image + "\t-n\tdefault\t--\ttls-conn-check\tconnect\t-u\t" + Cloud() + tail,
                tls_image + "\t-n\tdefault\t--\ttls-conn-check\tconnect\t-u\tdep1.example" + tail,
                tls_image + "\t-n\tdefault\t--\ttls-conn-check\tconnect\t-u\tdep2.example" + tail,
            }));
  // With a proxy the host resolves no names itself. The fixture's secret check is left out of this
  // test, because the pods' command lines do contain the marked proxy password.
  EXPECT_TRUE(CallsOf("nslookup").empty());
  EXPECT_THAT(box_.CallsText(), ::testing::HasSubstr("\t--set\tproxy.ConnectionType=proxy\t"));
}

// Run under nohup over ssh, a closing terminal hangs up the whole process group: the install
// goes on, and helm, which inherits the ignored hang-up, goes on too.
TEST_F(InstallK8s, AHangUpTheCallerIgnoredStaysIgnoredInHelm) {
  namespace fs = std::filesystem;
  // Puts a script in helm's place. On install it hangs up its whole process group, leaves a file
  // if it survived, and then runs the fake under real/, so the calls are still logged and
  // answered.
  fs::create_directories(box_.path() + "/real");
  fs::create_symlink(ZC_FAKE, box_.path() + "/real/helm");
  // Removed first because writing to an entry that is a link would overwrite the program it points
  // to.
  fs::remove(box_.bin() + "/helm");
  // A shell cannot catch a signal ignored at its start: it lives on only when helm's was ignored.
  WriteFile(box_.bin() + "/helm",
            "#!/bin/sh\n"
            "if [ \"$1\" = install ]; then kill -HUP 0; echo ignored > \"$ZC_FAKE_DIR/hup\"; fi\n"
            "exec \"$ZC_FAKE_DIR/real/helm\" \"$@\"\n");
  fs::permissions(box_.bin() + "/helm", fs::perms::owner_all);
  // A session of its own, so the hang-up reaches nothing but the program and its children.
  auto run = box_.Exec({"/usr/bin/setsid", "-w", "/usr/bin/nohup", ZC_BINARY, "install", "-u",
                        Cloud(), "-k", "tok-SECRET-1", "--skip-prechecks"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::EndsWith("Zelkora gateway installed successfully\n"));
  EXPECT_EQ(ReadFile(box_.path() + "/hup"), "ignored\n");
  EXPECT_TRUE(fs::is_empty(tmp_)) << "something was written to TMPDIR";
}

// The recorded argument vectors and standard input replayed in the real helm's and kubectl's
// offline forms: what they make of them is what the chart and the cluster receive. Cloud values,
// the SNMP credentials and the password file carry what helm's --set syntax or a careless read
// would change.
TEST_F(InstallK8s, TheRealHelmAndKubectlReceiveEveryValueAsMeant) {
  namespace fs = std::filesystem;
  const std::string helm = ZC_SOURCE_DIR "/build/tools/helm";
  const std::string kubectl = ZC_SOURCE_DIR "/build/tools/kubectl";
  // Both tools are needed, since the replays below use helm for the chart's values and kubectl for
  // the config map and the secret.
  if (::access(helm.c_str(), X_OK) != 0 || ::access(kubectl.c_str(), X_OK) != 0) {
    // CI always fetches them (scripts/setup.sh): there a missing tool is a failure.
    if (std::getenv("CI") != nullptr) FAIL() << "no real helm or kubectl in build/tools";
    GTEST_SKIP() << "NOT TESTED: no real helm or kubectl in " ZC_SOURCE_DIR
                    "/build/tools; run scripts/fetch-tools.sh";
  }
  // Each value holds characters that --set treats as syntax: a comma starts a new pair, braces
  // make a list, brackets an index, and a backslash escapes. Unescaped, "{a,b}" would reach the
  // chart as a list of two.
  answer_ =
      "<registration><status>valid</status><client_id>c,1\\2=x</client_id>"
      "<uuId>u-SECRET-{a,b}</uuId><api_server>{a,b}</api_server>"
      "<api_key>k-SECRET-[0]=x</api_key><api_secret>s-SECRET-\\,=</api_secret>"
      "<managed_server>[0].x=y</managed_server><profile_type>1234</profile_type>"
      "</registration>";
  WriteFile(box_.path() + "/pw", "pw-SECRET-9\n");
  WriteFile(box_.path() + "/config.yaml",
            "snmp_trap_v3_credentials: trapuser,SHA,auth-SECRET,AES,priv-SECRET\n");

  TempDir tools;
  // The replays get this environment alone, so helm or kubectl settings of the person running the
  // tests cannot change the result.
  const std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"HOME", tools.path()},
      {"XDG_CONFIG_HOME", tools / "config"},
      {"XDG_CACHE_HOME", tools / "cache"},
      {"XDG_DATA_HOME", tools / "data"},
      {"KUBECONFIG", tools / "no-cluster"}};  // no cluster: every replay is offline
  WriteFile(tools / "chart/Chart.yaml", "apiVersion: v2\nname: solvane-gw\nversion: 1.0.0\n");
  // The chart's only template prints all its values as JSON, so rendering it shows exactly what
  // helm understood from the arguments and the input.
  WriteFile(tools / "chart/templates/values.yaml", "{{ .Values | toJson }}\n");
  // Returns the first matching call as decoded arguments, ready to be run again. The prefixes end
  // in a tab, so that the last word is matched whole.
  const auto call_of = [this](const std::string& prefix) {
    for (const auto& call : box_.Calls())
      if (call.rfind(prefix, 0) == 0) return Fields(call);
    ADD_FAILURE() << "no call " << prefix << "\n" << box_.CallsText();
    return std::vector<std::string>{};
  };
  const auto json_of = [](const RunResult& run) {
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // helm template prints a separator and a source comment before the rendered text, so parsing
    // starts at the first brace. Text that is not JSON gives a discarded value instead of an
    // exception, which the is_object check then reports.
    const auto start = run.out.find('{');
    return nlohmann::json::parse(run.out.substr(start == std::string::npos ? 0 : start), nullptr,
                                 false);
  };

  auto run = Install({"-R", "reg.local:5000", "-a", "robot", "--read-repopass-from-file",
                      box_.path() + "/pw", "--registration-config", box_.path() + "/config.yaml",
                      "--skip-prechecks"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // helm template in place of helm install: the local chart instead of the registry's, the
  // secret values on standard input as helm install had them.
  const auto install = call_of("helm\tinstall\t");
  // The "-" after --values makes helm read the values from standard input, which is why the replay
  // has to supply that input too.
  EXPECT_EQ(std::vector<std::string>(install.end() - 4, install.end()),
            (std::vector<std::string>{"--values", "-", "-n", "default"}));
  std::vector<std::string> replay = {helm, "template"};
  // Starts at 2 to leave out "helm" and "install". The version and its value are dropped, the oci
  // address becomes the local chart, and the rest keeps its order, since a later setting overrides
  // an earlier one.
  for (size_t i = 2; i < install.size(); ++i) {
    if (install[i] == "--version") {
      ++i;
    } else if (install[i].starts_with("oci://")) {
      replay.push_back(tools / "chart");
    } else {
      replay.push_back(install[i]);
    }
  }
  const auto secret_values = StdinOf(box_.CallsText(), "helm\tinstall\t");
  ASSERT_TRUE(secret_values.has_value()) << box_.CallsText();
  const auto values = json_of(RunProcess(replay, env, *secret_values));
  ASSERT_TRUE(values.is_object()) << values;
  // Compared as a whole object, so an unexpected extra key fails as well as a changed value.
  const nlohmann::json reginfo = {{"ACTIVATION_KEY", "tok-SECRET-1"},
                                  {"API_KEY", "k-SECRET-[0]=x"},
                                  {"API_SERVER", "{a,b}"},
                                  {"API_SECRET", "s-SECRET-\\,="},
                                  {"CLIENT_ID", "c,1\\2=x"},
                                  {"AUTH_TOKEN", "u-SECRET-{a,b}"},
                                  {"MANAGED_SERVER", "[0].x=y"},
                                  {"PROFILE_TYPE", 1234}};  // --set makes a number
  EXPECT_EQ(values["kestro"]["reginfo"], reginfo);
  EXPECT_EQ(values["snmp_trap_v3_credentials"], "trapuser,SHA,auth-SECRET,AES,priv-SECRET");
  // The password that logged in, without the file's line break, in Base64.
  EXPECT_EQ(values["repoPassword"], "cHnbB0BRRrOWFCt=");
  EXPECT_EQ(values["repoUsername"], "robot");
  EXPECT_EQ(values["isISO"], "false");  // --set-string keeps a string
  EXPECT_EQ(values["proxy"]["ConnectionType"], "direct");
  EXPECT_EQ(values["postgres"]["username"], "zelkora");
  EXPECT_EQ(values["global"]["imageRegistry"], "reg.local:5000");
  EXPECT_EQ(values["postgres"]["password"], "Kt4%Wy8#Hb6&q");
  EXPECT_NE(box_.CallsText().find(" stdin pw-SECRET-9\n"), std::string::npos)
      << "the login's password differs from the chart's";

  // The config map as kubectl creates it, then patched as the version update patches it.
  auto create = call_of("kubectl\tcreate\tconfigmap\t");
  // Field 0 is only the name the fake was called by and is replaced with the real tool's path.
  // With --dry-run=client kubectl prints the object without asking a cluster.
  create[0] = kubectl;
  create.insert(create.end(), {"--dry-run=client", "-o", "json"});
  const auto created = RunProcess(create, env);
  ASSERT_EQ(created.status, 0) << created.err;
  WriteFile(tools / "configmap.json", created.out);
  const auto patch = call_of("kubectl\tpatch\tconfigmap\tkestro-version-info\t");
  // Fields 4 to 7, everything after the map's name, are reused unchanged below; the name itself
  // gives way to --local and the file just written.
  ASSERT_EQ(patch.size(), 8u);
  const auto patched =
      json_of(RunProcess({kubectl, "patch", "--local", "-f", tools / "configmap.json", patch[4],
                          patch[5], patch[6], patch[7], "-o", "json"},
                         env));
  EXPECT_EQ(patched["data"]["versionInfo"],
            "appliance=16.1.0\nsolvane-gw-chart=2.3.4\nkestro=16.0.0\n");

  // The cloud-native secret as kubectl creates it from its standard input.
  fs::remove(box_.path() + "/calls.log");
  box_.env()["zelkora_cloud_native"] = "enable";
  run = Install();
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto secret = call_of("kubectl\tcreate\tsecret\t");
  EXPECT_EQ(secret.at(5), "--from-file=regInfo=/dev/stdin");
  secret[0] = kubectl;
  secret.insert(secret.end(), {"--dry-run=client", "-o", "json"});
  const auto registration = StdinOf(box_.CallsText(), "kubectl\tcreate\tsecret\t");
  ASSERT_TRUE(registration.has_value()) << box_.CallsText();
  // The recorded arguments name /dev/stdin as the file, so the real kubectl reads the registration
  // from the input passed here.
  const auto stored = json_of(RunProcess(secret, env, *registration));
  // kubectl stores a secret's data in Base64, so it has to be decoded before the text can be
  // compared.
  const auto decoded =
      RunProcess({"/usr/bin/base64", "-d"}, env, stored["data"]["regInfo"].get<std::string>());
  // No --set parser reads this text, so the values must appear without any escaping: the client id
  // is c,1\2=x exactly as the cloud sent it. An escape meant for helm would show up here.
  EXPECT_EQ(decoded.out,
            "ACTIVATION_KEY=tok-SECRET-1\nAPI_KEY=k-SECRET-[0]=x\nAPI_SERVER={a,b}\n"
            "API_SECRET=s-SECRET-\\,=\nCLIENT_ID=c,1\\2=x\nAUTH_TOKEN=u-SECRET-{a,b}\n"
            "MANAGED_SERVER=[0].x=y\nPROFILE_TYPE=1234\nOFFLINE_ALERTS=false\n"
            "MASK_RESOURCE_IDENTITY=false\nACTIVATION_TIME=\nCOMM_TYPE=TLS");
}

}  // namespace
}  // namespace zelkora::test_support
