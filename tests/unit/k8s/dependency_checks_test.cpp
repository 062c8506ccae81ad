#include "k8s/dependency_checks.h"

#include <gtest/gtest.h>

#include <set>

#include "k8s/validator_pod.h"
#include "settings/troubleshooting.h"
#include "support/fake_runner.h"
#include "system/console.h"

namespace zelkora::k8s {
namespace {

using test_support::Exited;
using test_support::Ok;
using Lines = std::vector<std::string>;

const std::string kTroubleshooting =
    std::string("Please check troubleshooting document for more information. \n") +
    settings::kTroubleshootingGuide + "\n";

// Only the host varies between entries; the other fields are fixed filler.
cloud::DependencyResponse Dependencies(const std::vector<std::string>& hosts) {
  cloud::DependencyResponse deps;
  for (const auto& host : hosts) deps.Dependency.push_back({"n", "t", host, true, 443});
  return deps;
}

// The empty proxy address and port make this the direct case, for which name lookups are expected.
// kProxy fills them in and gets TLS checks.
const ReachabilityInputs kDirect{"", "", "registry.example", "cloud.example", "", "", "http", "gw"};
const ReachabilityInputs kProxy{
    "10.0.0.1", "3128", "registry.example", "cloud.example", "ops", "s3cret", "http", "gw"};

// Joins with single blanks and no quoting, the form in which CallLines gives the recorded calls.
std::string Line(const std::vector<std::string>& arguments) {
  std::string line = "kubectl";
  for (const auto& argument : arguments) line += " " + argument;
  return line;
}
std::string LookupPod(const std::string& host) {
  return Line(ValidatorPodArguments("gw", "registry.example", ProbeForm::lookup, host));
}
// The proxy details repeat those of kProxy and must change together with them, as these lines are
// compared with calls made from it.
std::string TlsPod(const std::string& host) {
  return Line(ValidatorPodArguments("gw", "registry.example", ProbeForm::tls, host,
                                    {"10.0.0.1", "3128", "ops", "s3cret"}));
}

// The spinner's final line, which a log gets too.
const std::string kPassed = "Gateway registration pre-checks passed ✔ \n";

struct Run {
  bool passed;
  std::string printed;
};
Run Check(test_support::FakeContext& fake, const cloud::DependencyResponse& deps,
          const ReachabilityInputs& in, const SkippedChecks& skipped = {}) {
  bool passed = CheckDependencies(fake.context, deps, in, skipped);
  return {passed, fake.Out()};
}

// Even with nothing to probe, the passed line is printed.
TEST(CheckDependencies, AnEmptyListPassesWithoutAPod) {
  test_support::FakeContext fake;
  auto run = Check(fake, {}, kDirect);
  EXPECT_TRUE(run.passed);
  EXPECT_EQ(run.printed, kPassed);
  EXPECT_TRUE(fake.runner.calls().empty());
}

TEST(CheckDependencies, ProbesEveryHostInOrder) {
  struct Case {
    std::string name;
    ReachabilityInputs in;
    Lines calls;
  } cases[] = {
      {"direct",
       kDirect,
       {LookupPod("a.example"), LookupPod("b.example:8443"), LookupPod("c.example")}},
      {"proxy", kProxy, {TlsPod("a.example"), TlsPod("b.example:8443"), TlsPod("c.example")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeContext fake;
    // Only the TLS check needs a scripted answer, since its output must contain 200. A name lookup
    // passes on the empty success the fake gives to unscripted calls.
    fake.runner.On("kubectl", "run * tls-conn-check *", Ok("status 200\n"));
    auto run = Check(fake, Dependencies({"a.example", "b.example:8443", "c.example"}), c.in);
    EXPECT_TRUE(run.passed);
    EXPECT_EQ(run.printed, kPassed);
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
  }
  // A port means nothing to a name lookup; the TLS check gets the address as the cloud gave it.
  EXPECT_EQ(ValidatorPodArguments("gw", "r", ProbeForm::lookup, "b.example:8443").back(),
            "b.example");
}

// --skip-check leaves out single dependencies by their name, or all of them.
TEST(CheckDependencies, LeavesOutTheDependenciesNamedToSkip) {
  cloud::DependencyResponse deps;
  deps.Dependency = {{"metrics", "t", "a.example", true, 443},
                     {"logs\x1b", "t", "b.example", true, 443},
                     {"", "t", "c.example", true, 443}};
  struct Case {
    std::set<std::string> names;
    std::string printed;
    Lines calls;
  } cases[] = {
      {{"metrics"},
       "Pre-check of the dependency \"metrics\" skipped (--skip-check)\n" + kPassed,
       {LookupPod("b.example"), LookupPod("c.example")}},
      {{"metrics", "logs\x1b"},
       "Pre-check of the dependency \"metrics\" skipped (--skip-check)\nPre-check of the "
       "dependency \"logs?\" skipped (--skip-check)\n" +
           kPassed,
       {LookupPod("c.example")}},
      {{"dependencies"}, "Pre-check dependencies skipped (--skip-check)\n", {}},
      {{"dns"}, kPassed, {LookupPod("a.example"), LookupPod("b.example"), LookupPod("c.example")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    test_support::FakeContext fake;
    auto run = Check(fake, deps, kDirect, SkippedChecks{c.names});
    EXPECT_TRUE(run.passed);
    EXPECT_EQ(run.printed, c.printed);
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
  }
}

// In each case a.example passes and b.example fails, so c.example must not appear in the calls.
// Failures come in two kinds: kubectl succeeds but its output speaks against the host, or kubectl
// itself fails and the exit status precedes its output.
TEST(CheckDependencies, StopsAtTheFirstHostOutOfReach) {
  struct Case {
    std::string name;
    ReachabilityInputs in;
    std::string pattern;
    system::CommandResult answer;
    Lines calls;
    std::string printed;
  } cases[] = {
      {"direct, cannot resolve",
       kDirect,
       "run * nslookup b.example",
       Ok("nslookup: can't resolve 'b.example'\n"),
       {LookupPod("a.example"), LookupPod("b.example")},
       "\nUnable to connect to zelkora cloud from container. Url: b.example \nError: nslookup: "
       "can't resolve 'b.example'\n\n"},
      {"direct, kubectl failed",
       kDirect,
       "run * nslookup b.example",
       Exited(1, "error: timed out waiting for the condition\n"),
       {LookupPod("a.example"), LookupPod("b.example")},
       "\nUnable to connect to zelkora cloud from container. Url: b.example \nError: exit status "
       "1: error: timed out waiting for the condition\n\n"},
      {"proxy, no 200",
       kProxy,
       "run * -u b.example *",
       Ok("connect failed: 403 Forbidden\n"),
       {TlsPod("a.example"), TlsPod("b.example")},
       "\nUnable to connect to zelkora cloud with proxy from container. Url: b.example \nError: "
       "connect failed: 403 Forbidden\n\n"},
      {"proxy, kubectl failed",
       kProxy,
       "run * -u b.example *",
       Exited(1, "ImagePullBackOff\n"),
       {TlsPod("a.example"), TlsPod("b.example")},
       "\nUnable to connect to zelkora cloud with proxy from container. Url: b.example \nError: "
       "exit status 1: ImagePullBackOff\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeContext fake;
    // The general pattern also matches the proxy probe of b.example, so the specific one is
    // registered ahead of it. In the direct cases the general pattern matches nothing, and
    // a.example gets the fake's empty success.
    fake.runner.On("kubectl", c.pattern, c.answer)
        .On("kubectl", "run * tls-conn-check *", Ok("HTTP/1.1 200 Connection established\n"));
    auto run = Check(fake, Dependencies({"a.example", "b.example", "c.example"}), c.in);
    EXPECT_FALSE(run.passed);
    // The order counts: the reason, the troubleshooting hint, then the spinner's final line.
    EXPECT_EQ(run.printed,
              c.printed + kTroubleshooting + "Gateway registration pre-checks Failed ✘\n");
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
  }
}

// A host name from the cloud goes to kubectl and the console only when it names a host; one that
// does not is reported with its control characters replaced, and the walk stops there.
TEST(CheckDependencies, RefusesAHostThatIsNoHostName) {
  struct Case {
    std::string name;
    ReachabilityInputs in;
    std::string pod;
  } cases[] = {{"direct", kDirect, LookupPod("a.example")}, {"proxy", kProxy, TlsPod("a.example")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeContext fake;
    fake.runner.On("kubectl", "run * tls-conn-check *", Ok("status 200\n"));
    cloud::DependencyResponse deps = Dependencies({"a.example"});
    deps.Dependency.push_back({"lo\x1bgs\x9b", "t", "-x\r\n\xc2\x9b\x7f.example", true, 443});
    deps.Dependency.push_back({"c", "t", "c.example", true, 443});
    auto run = Check(fake, deps, c.in);
    EXPECT_FALSE(run.passed);
    EXPECT_EQ(run.printed,
              "\nThe cloud lists the dependency \"lo?gs?\" with an invalid host name: "
              "\"-x????.example\"\n" +
                  kTroubleshooting + "Gateway registration pre-checks Failed ✘\n");
    EXPECT_EQ(fake.runner.CallLines(), Lines{c.pod});
  }
  // A dependency without a name is named as one.
  test_support::FakeContext fake;
  cloud::DependencyResponse deps;
  deps.Dependency.push_back({"", "t", "bad host", true, 443});
  auto run = Check(fake, deps, kDirect);
  EXPECT_FALSE(run.passed);
  EXPECT_EQ(run.printed,
            "\nThe cloud lists a dependency without a name with an invalid host name: \"bad "
            "host\"\n" +
                kTroubleshooting + "Gateway registration pre-checks Failed ✘\n");
}

// Through the proxy, 200 anywhere in the output is enough, even inside "code: 1200". The probe of
// fail.example is unscripted and succeeds with empty output, so it has no 200 and the printed
// error is empty. The same empty answer passes the direct lookup, because nothing in it reports an
// unresolved name.
TEST(RegistrationRequirements, JudgesOneHost) {
  test_support::FakeContext fake;
  fake.runner.On("kubectl", "run * -u pass.example *", Ok("code: 1200\n"));
  EXPECT_TRUE(RegistrationRequirements(fake.context, "pass.example", kProxy));
  EXPECT_FALSE(RegistrationRequirements(fake.context, "fail.example", kProxy));
  EXPECT_TRUE(RegistrationRequirements(fake.context, "any.example", kDirect));
  EXPECT_EQ(fake.Out(),
            "\nUnable to connect to zelkora cloud with proxy from container. Url: fail.example "
            "\nError: \n");
}

TEST(RegistrationRequirements, AFailedPodsOwnOutputFollowsTheReport) {
  test_support::FakeContext fake;
  auto pod = Exited(1, "pod gw/zelkora-collector-validator terminated (Error)\n");
  pod.output_on_failure = "dial tcp: lookup dep.example: no such host\n";
  fake.runner.On("kubectl", "run * -u dep.example *", pod);
  EXPECT_FALSE(RegistrationRequirements(fake.context, "dep.example", kProxy));
  EXPECT_EQ(fake.Out(),
            "\nUnable to connect to zelkora cloud with proxy from container. Url: dep.example "
            "\nError: exit status 1: pod gw/zelkora-collector-validator terminated (Error)\n\n"
            "Validator pod output:\n  dial tcp: lookup dep.example: no such host\n");
}

}  // namespace
}  // namespace zelkora::k8s
