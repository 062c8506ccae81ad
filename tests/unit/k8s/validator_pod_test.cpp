/*
 * Fixes the kubectl command lines of the validator pod, the way its result is judged and reported,
 * and the removal of a leftover one. The argument builders are compared as whole lists, so order
 * and empty values count. Commands go to a fake runner, which keeps the tests away from any
 * cluster. A command's result then passes through the judging functions and, for a report, through
 * those that extract the error detail and the pod's own output.
 */
#include "k8s/validator_pod.h"

#include <gtest/gtest.h>

#include "support/fake_runner.h"

namespace zelkora::k8s {
namespace {

using test_support::Exited;
using test_support::NotStarted;
using test_support::Ok;
using Args = std::vector<std::string>;

// The part before the first slash is the repository given in the call; the rest of the path and
// the tag are fixed, and this constant has to change with them.
constexpr const char* kLookupImageArg =
    "--image=registry.example/zelkora-registry/gateway-cluster-images/vendor-images/docker.io/"
    "busybox:1.36.1";
// This image lies directly under vendor-images, without the docker.io step in the lookup image's
// path.
constexpr const char* kTlsImageArg =
    "--image=registry.example/zelkora-registry/gateway-cluster-images/vendor-images/"
    "solvane-tls-check:2.1.1";

// The name loses its port and, for an IPv6 address, its brackets as well: "[::1]:8443" is looked
// up as "::1".
TEST(ValidatorPodArguments, LookupFormRunsNslookupOnTheHostPart) {
  struct Case {
    std::string target, looked_up;
  } cases[] = {
      {"cloud.example", "cloud.example"},
      {"kubernetes.default", "kubernetes.default"},
      {"registry.local:5000", "registry.local"},
      {"cloud.example:8443", "cloud.example"},
      {"[::1]:8443", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A full set of proxy values is passed in, and the lookup form has to leave all of it out.
    const Args arguments = ValidatorPodArguments("zelkora", "registry.example", ProbeForm::lookup,
                                                 c.target, {"10.0.0.1", "3128", "u", "p"});
    // kubectl reads the flags before "--" and hands what follows to the container as its command,
    // so the namespace has to stand before it.
    EXPECT_EQ(arguments,
              (Args{"run", "-it", "--rm", "--restart=Never", "zelkora-collector-validator",
                    kLookupImageArg, "-n", "zelkora", "--", "nslookup", c.looked_up}));
    EXPECT_EQ(arguments.size(), 11u);
  }
}

// Empty proxy values are still passed behind their flags, which gives 21 arguments in each case.
// Without a port, -p is followed by an empty string; dropping that string would move -U into the
// place of the port.
TEST(ValidatorPodArguments, TlsFormPassesTheTargetAsGivenAndEveryProxyValue) {
  struct Case {
    std::string name, target;
    PodProxy proxy;
  } cases[] = {
      {"full", "cloud.example", {"10.0.0.1", "3128", "ops", "s3cret"}},
      {"target with a port", "registry.local:5000", {"10.0.0.1", "3128", "ops", "s3cret"}},
      {"no port", "cloud.example", {"10.0.0.1", "", "ops", "s3cret"}},
      {"no user", "cloud.example", {"10.0.0.1", "3128", "", "s3cret"}},
      {"no credentials", "cloud.example", {"proxy.local", "8080", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Args arguments =
        ValidatorPodArguments("gw-ns", "registry.example", ProbeForm::tls, c.target, c.proxy);
    EXPECT_EQ(arguments, (Args{"run",
                               "-it",
                               "--rm",
                               "--restart=Never",
                               "zelkora-collector-validator",
                               kTlsImageArg,
                               "-n",
                               "gw-ns",
                               "--",
                               "tls-conn-check",
                               "connect",
                               "-u",
                               c.target,
                               "-i",
                               c.proxy.ip,
                               "-p",
                               c.proxy.port,
                               "-U",
                               c.proxy.userName,
                               "-P",
                               c.proxy.password}));
    EXPECT_EQ(arguments.size(), 21u);
  }
}

TEST(ValidatorPodArguments, TheImageKeepsTheRepositorysPort) {
  // Index 5 is the --image argument. The port is part of the image reference here and must
  // survive, although a lookup target loses its port.
  EXPECT_EQ(ValidatorPodArguments("ns", "registry.local:5000", ProbeForm::lookup,
                                  "kubernetes.default")[5],
            "--image=registry.local:5000/zelkora-registry/gateway-cluster-images/vendor-images/"
            "docker.io/busybox:1.36.1");
}

TEST(RunValidatorPod, RunsKubectlWithTheBuiltArguments) {
  test_support::FakeContext fake;
  fake.runner.On("kubectl", "run *", Ok("Name: cloud.example\n"));
  auto result = RunValidatorPod(fake.context, "ns", "registry.example", ProbeForm::tls,
                                "cloud.example", {"10.0.0.1", "3128", "", ""});
  EXPECT_EQ(result.output, "Name: cloud.example\n");
  ASSERT_EQ(fake.runner.calls().size(), 1u);
  EXPECT_EQ(fake.runner.calls()[0].program, "kubectl");
  EXPECT_EQ(fake.runner.calls()[0].arguments,
            ValidatorPodArguments("ns", "registry.example", ProbeForm::tls, "cloud.example",
                                  {"10.0.0.1", "3128", "", ""}));
  // The command gets no input and doesn't write to the console; its output comes back in the
  // result, where it can be judged.
  EXPECT_FALSE(fake.runner.calls()[0].input.has_value());
  EXPECT_FALSE(fake.runner.calls()[0].to_console);
}

TEST(DeleteZelkoraCollectorValidatorPod, RemovesOnlyAPodThatIsThere) {
  const std::string get = "kubectl get pod zelkora-collector-validator -n gw";
  const std::string del = "kubectl delete pod zelkora-collector-validator -n gw";
  struct Case {
    std::string name;
    system::CommandResult get, del;
    // True says that no such pod is left, so it is expected as well when there was nothing to
    // delete. A get that failed for another reason gives false, since the pod may still be there.
    bool removed;
    std::vector<std::string> calls;
    std::string printed;
  } cases[] = {
      {"no such pod",
       Exited(1, "Error from server (NotFound): pods \"zelkora-collector-validator\" not found\n"),
       Ok(),
       true,
       {get},
       ""},
      {"empty answer", Ok(""), Ok(), true, {get}, ""},
      {"cluster unreachable",
       Exited(1, "The connection to the server was refused\n"),
       Ok(),
       false,
       {get},
       ""},
      {"no kubectl", NotStarted("kubectl"), Ok(), false, {get}, ""},
      {"leftover removed",
       Ok("NAME                          READY   STATUS\nzelkora-collector-validator   0/1     "
          "Error\n"),
       Ok("pod \"zelkora-collector-validator\" deleted\n"),
       true,
       {get, del},
       ""},
      {"removal refused",
       Ok("zelkora-collector-validator\n"),
       Exited(1, "forbidden\n"),
       false,
       {get, del},
       "Unable to delete pod exit status 1: forbidden\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeContext fake;
    // Both answers are set up in each case, even where no delete is expected; the recorded calls
    // show whether one was sent.
    fake.runner.On("kubectl", "get *", c.get).On("kubectl", "delete *", c.del);
    EXPECT_EQ(DeleteZelkoraCollectorValidatorPod(fake.context, "gw"), c.removed);
    // Among these cases a refused delete is the one that prints something. A failed get shows in
    // the return value alone.
    EXPECT_EQ(fake.Out(), c.printed);
    EXPECT_EQ(fake.runner.CallLines(), c.calls);
  }
}

// The node's nslookup gets a single argument, cut by the same rule as the pod's: port and brackets
// go.
TEST(NodeLookupArguments, LooksUpTheHostPartOnly) {
  EXPECT_EQ(NodeLookupArguments("registry.local:5000"), Args{"registry.local"});
  EXPECT_EQ(NodeLookupArguments("[::1]:8443"), Args{"::1"});
  EXPECT_EQ(NodeLookupArguments("cloud.example"), Args{"cloud.example"});
}

TEST(ProbeJudges, JudgeLookupsAndTlsChecksByTheirOutput) {
  // The telltale line is not the last one, as the notice of the deleted pod follows it. The output
  // has to be searched, not compared as a whole.
  const auto cant_resolve =
      Ok("Server: 10.43.0.10\n\nnslookup: can't resolve 'cloud.example'\npod deleted\n");
  // A lookup passes when the command succeeded and its output doesn't say "can't resolve", so
  // empty output passes too. A TLS check needs success and a 200 somewhere in the output, even
  // inside a longer number such as 12005.
  struct Case {
    std::string name;
    system::CommandResult result;
    // Each result goes to both judges. A 407 passes as a lookup, because nothing in it says that a
    // name can't be resolved.
    bool lookup, tls;
    // The plain output if the command succeeded, otherwise the error text, which already includes
    // that output.
    std::string detail;
  } cases[] = {
      {"resolved", Ok("Name: cloud.example\nAddress: 10.0.0.9\n"), true, false,
       "Name: cloud.example\nAddress: 10.0.0.9\n"},
      {"can't resolve", cant_resolve, false, false, cant_resolve.output},
      {"tls 200", Ok("HTTP/1.1 200 Connection established\n"), true, true,
       "HTTP/1.1 200 Connection established\n"},
      {"200 inside a longer number", Ok("code 12005\n"), true, true, "code 12005\n"},
      {"tls 407", Ok("HTTP/1.1 407 Proxy Authentication Required\n"), true, false,
       "HTTP/1.1 407 Proxy Authentication Required\n"},
      {"empty output", Ok(""), true, false, ""},
      {"kubectl failed", Exited(1, "error: image pull failed\n"), false, false,
       "exit status 1: error: image pull failed\n"},
      {"kubectl failed though its output said 200",
       {"200", "exit status 1: 200"},
       false,
       false,
       "exit status 1: 200"},
      {"kubectl missing", NotStarted("kubectl"), false, false,
       "exec: \"kubectl\": executable file not found in $PATH: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookupPasses(c.result), c.lookup);
    EXPECT_EQ(TlsCheckPasses(c.result), c.tls);
    // The form has to select the matching judge, so these results must agree with the direct calls
    // above.
    EXPECT_EQ(ProbePasses(ProbeForm::lookup, c.result), c.lookup);
    EXPECT_EQ(ProbePasses(ProbeForm::tls, c.result), c.tls);
    EXPECT_EQ(ProbeFailureDetail(c.result), c.detail);
  }
}

// One blank goes between parts even where the next one begins with a line end, which is why "5000"
// is followed by a blank and then a new line. A line end is added after the last part whether or
// not it has one.
TEST(ReportText, JoinsPartsWithBlanksAndEndsTheLine) {
  EXPECT_EQ(ReportText({"\nUnable to access repository from node. RepoUrl:", "registry.local:5000",
                        "\nError:", "exit status 1: "}),
            "\nUnable to access repository from node. RepoUrl: registry.local:5000 \nError: exit "
            "status 1: \n");
  EXPECT_EQ(ReportText({"only"}), "only\n");
}

// kubectl's error says only that the pod ended in an error; the pod's own words are shown
// under the report, bounded and printable.
TEST(PodOutputSection, ShowsTheLastLinesOfAFailedPodPrintably) {
  const auto failed = [](std::string output) {
    auto result = Exited(1, "pod gw/zelkora-collector-validator terminated (Error)\n");
    result.output_on_failure = std::move(output);
    return result;
  };
  std::string many;
  for (int i = 1; i <= 25; ++i) many += "line " + std::to_string(i) + "\n";
  std::string expected_many = "Validator pod output:\n  (5 earlier lines left out)\n";
  for (int i = 6; i <= 25; ++i) expected_many += "  line " + std::to_string(i) + "\n";
  // 239 bytes, then a two-byte character that the cut must not split.
  const std::string long_line = std::string(239, 'x') + "é" + "tail";
  const struct {
    std::string name;
    system::CommandResult pod;
    // Empty when there is nothing to add: kubectl succeeded, even with a "can't resolve" in its
    // output, or the pod's text is blank.
    std::string section;
  } cases[] = {
      {"kubectl succeeded", Ok("nslookup: can't resolve 'r'\n"), ""},
      {"the pod said nothing", failed(""), ""},
      {"blank lines only", failed("\r\n  \n"), ""},
      {"a terminal's line ends",
       failed("Server:    10.43.0.10\r\n\r\nnslookup: can't resolve 'registry.local'\r\n"),
       "Validator pod output:\n  Server:    10.43.0.10\n  nslookup: can't resolve "
       "'registry.local'\n"},
      {"control characters", failed("a\x1b[2Jb\tc"), "Validator pod output:\n  a?[2Jb?c\n"},
      {"many lines", failed(many), expected_many},
      {"a long line", failed(long_line + "\n"),
       "Validator pod output:\n  " + std::string(239, 'x') + " [...]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Carriage returns at line ends and blank lines disappear, and control characters, tabs
    // included, become ?. In the long line the é takes bytes 240 and 241. A cut after byte 240
    // would leave half of it, so the whole character goes and 239 bytes remain before " [...]".
    EXPECT_EQ(PodOutputSection(c.pod), c.section);
  }
}

}  // namespace
}  // namespace zelkora::k8s
