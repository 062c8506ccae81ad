/*
 * Exercises the host requirements check, the repository, cluster DNS and cloud reachability
 * checks, and the parsing of the list of checks to skip. Host facts are read from files written
 * under a temporary root, while nslookup and kubectl go to a fake runner that records the command
 * lines and gives scripted answers. The node's probes through a proxy go to a callback that notes
 * its arguments. The tests then compare the printed text, the verdict and the order of commands,
 * so a changed word, blank or step in the checks makes them fail.
 */
#include "k8s/readiness.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "k8s/validator_pod.h"
#include "settings/troubleshooting.h"
#include "support/fake_runner.h"
#include "support/harness.h"
#include "system/console.h"

namespace zelkora::k8s {
namespace {

using test_support::Exited;
using test_support::Ok;
using Lines = std::vector<std::string>;

// The guide's text comes from the settings, so the expected output follows a change made there.
// The blank before the first line end is part of what is printed.
const std::string kTroubleshooting =
    std::string("Please check troubleshooting document for more information. \n") +
    settings::kTroubleshootingGuide + "\n";

// The minimums are inclusive: 7168 MiB of memory, 56320 MiB of disk and 4 cores pass, and one less
// of any of them fails. A single shortfall is returned, the first in the order memory, disk, cpu:
// 7167/56319/3 names memory and 7168/56319/3 names disk.
TEST(SystemRequirementsFailure, ChecksMemoryThenDiskThenCores) {
  const std::string memory = "\nInsuffient memory. Please provide recommended memory";
  const std::string disk = "\nInsuffient disk. Please provide recommended Disk";
  const std::string cpu = "\nInsuffient cpu. Please provide recommended CPU";
  struct Case {
    std::string memory, disk, cpu;
    // No value means that all three minimums are met. Otherwise this is the whole message, with
    // the line end it begins with.
    std::optional<std::string> failure;
  } cases[] = {
      {"7168", "56320", "4", std::nullopt},
      {"64000", "1000000", "32", std::nullopt},
      {"7167", "56320", "4", memory},
      {"7168", "56319", "4", disk},
      {"7168", "56320", "3", cpu},
      {"7167", "56319", "3", memory},
      {"7168", "56319", "3", disk},
      // A fact that could not be read counts as 0.
      {"", "56320", "4", memory},
      {"7168", "", "4", disk},
      {"7168", "56320", "", cpu},
      {"lots", "56320", "4", memory},
      {"7168", "56320", "4 ", cpu},
      {"-8000", "56320", "4", memory},
  };
  for (const auto& c : cases) {
    // The cases share one assertion, so the trace has to tell them apart. An unread fact leaves
    // its place empty, as in "/56320/4".
    SCOPED_TRACE(c.memory + "/" + c.disk + "/" + c.cpu);
    // The facts arrive as text and must be plain whole numbers. "4 " with a trailing blank fails
    // on cpu although 4 cores are enough, and "-8000" fails on memory instead of wrapping round to
    // a huge unsigned value.
    EXPECT_EQ(SystemRequirementsFailure(c.memory, c.disk, c.cpu), c.failure);
  }
}

// Runs the whole check against a made-up host. Host() writes the kernel files and returns their
// root, Check() points the context at that root and runs the check, and only then does `passed`
// hold a verdict worth reading.
class SystemRequirementsTest : public ::testing::Test {
 protected:
  // A host with `mib` of memory, one drive of `disk_mib` and `cores` cores.
  // Its kernel files under the test's directory, which is returned.
  std::string Host(unsigned long long mib, unsigned long long disk_mib, int cores) {
    // meminfo counts in kB, so 7168 MiB is written as 7340032 kB.
    test_support::WriteFile(root / "proc/meminfo",
                            "MemTotal: " + std::to_string(mib * 1024) + " kB\n");
    // The kernel gives a drive's size in sectors of 512 bytes, 2048 to the MiB, so 56320 MiB is
    // written as 115343360.
    test_support::WriteFile(root / "sys/block/sda/size", std::to_string(disk_mib * 2048) + "\n");
    // Each cpu gets a core_id of its own within package 0. In Linux's topology files that makes it
    // a separate physical core and not a second thread of another one.
    for (int core = 0; core < cores; ++core) {
      const std::string dir =
          root / ("sys/devices/system/cpu/cpu" + std::to_string(core) + "/topology/");
      test_support::WriteFile(dir + "physical_package_id", "0\n");
      test_support::WriteFile(dir + "core_id", std::to_string(core) + "\n");
    }
    return root.path();
  }

  std::string Check(const std::string& host_root) {
    fake.context.root = host_root;
    passed = CheckSystemRequirements(fake.context);
    return fake.Out();
  }

  test_support::TempDir root;
  test_support::FakeContext fake;
  // Starts as false, so a test that expects success can't get it without running the check.
  bool passed = false;
};

TEST_F(SystemRequirementsTest, PassesABigEnoughHostQuietly) {
  // These are the exact minimums, so any loss in converting kB, sectors or cpu directories into
  // the compared numbers would turn the pass into a failure.
  EXPECT_EQ(Check(Host(7168, 56320, 4)), "System requirements check passed ✔ \n");
  EXPECT_TRUE(passed);
  // All the facts come from files; no command may be run to get them.
  EXPECT_TRUE(fake.runner.calls().empty());
}

TEST_F(SystemRequirementsTest, PrintsTheShortfallBeforeTheTroubleshootingText) {
  // Memory and disk lie well above their minimums, which leaves the cores, 3 against 4, as the one
  // shortfall.
  EXPECT_EQ(Check(Host(16384, 102400, 3)), "\nInsuffient cpu. Please provide recommended CPU\n" +
                                               kTroubleshooting +
                                               "System requirements check failed ✘\n");
  EXPECT_FALSE(passed);
}

TEST_F(SystemRequirementsTest, AnUnreadableFactFails) {
  // Nothing is ever written at this path, so none of the three facts can be read.
  const std::string missing = root / "missing";
  // The facts print their own errors, without line ends; the check then reports memory first.
  std::string expected = "Error getting memory info: cannot read " + missing + "/proc/meminfo";
  expected += "Error getting block storage info: cannot list " + missing + "/sys/block";
  expected += "Error getting CPU info: no processor topology under " + missing;
  // The line end before "Insuffient" belongs to the message itself; the error printed ahead of it
  // has none.
  expected += "/sys/devices/system/cpu\nInsuffient memory. Please provide recommended memory\n";
  EXPECT_EQ(Check(missing), expected + kTroubleshooting + "System requirements check failed ✘\n");
  EXPECT_FALSE(passed);
}

// The reachability checks, with a registry and a cloud that both carry a port.
class DnsStatusTest : public ::testing::Test {
 protected:
  // The ports matter to the expected lines: a lookup has to drop them, while the TLS probe and the
  // image reference keep them.
  static constexpr const char* kRepo = "registry.local:5000";
  static constexpr const char* kCloud = "cloud.example:8443";

  // There is no proxy address and there are no credentials here, which leads to plain lookups. The
  // filled-in protocol, "http", doesn't bring in a proxy by itself.
  ReachabilityInputs Direct() const { return {"", "", kRepo, kCloud, "", "", "http", "gw"}; }
  // The proxy has an address but no port. The empty port is still handed on, and shows in the
  // recorded probes as two blanks in a row.
  ReachabilityInputs Proxy() const {
    return {"10.0.0.1", "", kRepo, kCloud, "ops", "s3cret", "https", "gw"};
  }

  // Renders a command in the form CallLines() uses for recorded ones: program and arguments with
  // one blank between them and nothing quoted. An empty argument therefore leaves two blanks.
  static std::string Line(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = program;
    for (const auto& argument : arguments) line += " " + argument;
    return line;
  }
  // The expected line is built with the function under use, so these tests check which probes run
  // and in what order, not the arguments themselves. The image comes from kRepo whatever the
  // target is.
  static std::string LookupPod(const std::string& target) {
    return Line("kubectl", ValidatorPodArguments("gw", kRepo, ProbeForm::lookup, target));
  }
  // Repeats the proxy values of Proxy(). The two have to change together, or the expected lines
  // stop matching.
  static std::string TlsPod(const std::string& target) {
    return Line("kubectl", ValidatorPodArguments("gw", kRepo, ProbeForm::tls, target,
                                                 {"10.0.0.1", "", "ops", "s3cret"}));
  }

  // A fresh cluster for each case.
  test_support::FakeRunner& Reset() {
    // A new context drops the recorded calls, the scripted answers and the printed text together.
    // The old runner is destroyed here, so a reference taken earlier dangles; use the one
    // returned. `skipped` is not reset, and a test that changes it must set it for each case.
    fake = std::make_unique<test_support::FakeContext>();
    unreachable_from_node.clear();
    probes.clear();
    return fake->runner;
  }

  std::string Check(const ReachabilityInputs& in) {
    // Takes the place of the node's request through the proxy. It writes down its arguments in one
    // string, then fails for just the URLs listed in unreachable_from_node.
    ProxyProbe probe = [this](const std::string& url, const std::string& proxyIp,
                              const std::string& proxyPort, const std::string& protocol,
                              const std::string& userName, const std::string& password) {
      probes.push_back(url + " " + proxyIp + " " + proxyPort + " " + protocol + " " + userName +
                       " " + password);
      return !unreachable_from_node.contains(url);
    };
    passed = CheckDnsStatus(fake->context, in, probe, skipped);
    return fake->Out();
  }

  std::unique_ptr<test_support::FakeContext> fake = std::make_unique<test_support::FakeContext>();
  // URLs exactly as the probe gets them, port included. While this is empty the node reaches
  // everything.
  std::set<std::string> unreachable_from_node;
  Lines probes;
  SkippedChecks skipped;
  bool passed = false;
};

// The three checks' final lines, as a log gets them: those passed before the step that `name`
// (repository..., coredns, cloud...) fails at, `printed`, then that step's failure line.
const std::string kDnsPassed =
    "Repository check passed ✔\nCoredns status check passed ✔\nZelkora cloud checks passed ✔ \n";
// For "coredns" the step is 1: the log is the repository's passed line, then `printed`, then the
// coredns failure line. Nothing about the cloud follows, because a failure ends the run.
std::string DnsLog(const std::string& name, const std::string& printed) {
  // The cloud needs no passed line here: it is the last step, so no later one can fail after it.
  const std::string passed[] = {"Repository check passed ✔\n", "Coredns status check passed ✔\n"};
  const std::string failed[] = {"Repository check failed ✘\n", "Coredns status check failed ✘\n",
                                "Zelkora cloud checks failed ✘\n"};
  // Any name that is neither the repository's nor exactly "coredns" counts as the cloud's, so a
  // misspelt case name ends up at step 2.
  const int step = name.starts_with("repository") ? 0 : name == "coredns" ? 1 : 2;
  std::string log;
  for (int i = 0; i < step; ++i) log += passed[i];
  return log + printed + failed[step];
}

TEST_F(DnsStatusTest, DirectModeLooksUpHostPartsFromNodeAndContainer) {
  EXPECT_EQ(Check(Direct()), kDnsPassed);
  EXPECT_TRUE(passed);
  // The repository is looked up from the node first and then from a pod; for the cloud it is the
  // other way round.
  EXPECT_EQ(fake->runner.CallLines(),
            (Lines{"nslookup registry.local", LookupPod(kRepo), LookupPod("kubernetes.default"),
                   LookupPod(kCloud), "nslookup cloud.example"}));
  // The name looked up is the pod's last argument. The port has to be gone from it, though it
  // stays in the image reference of the same command.
  EXPECT_EQ(fake->runner.calls()[1].arguments.back(), "registry.local");
  EXPECT_EQ(fake->runner.calls()[3].arguments.back(), "cloud.example");
  EXPECT_TRUE(probes.empty());
}

// Each check --skip-check names is left out with a line of its own, where it would have run.
TEST_F(DnsStatusTest, LeavesOutTheChecksNamedToSkip) {
  struct Case {
    // These are the names given by the user: "dns" leaves out the check whose own lines speak of
    // Coredns.
    std::set<std::string> names;
    std::string printed;
    Lines calls;
  } cases[] = {
      {{"dns"},
       "Repository check passed ✔\nPre-check dns skipped (--skip-check)\nZelkora cloud checks "
       "passed ✔ \n",
       {"nslookup registry.local", LookupPod(kRepo), LookupPod(kCloud), "nslookup cloud.example"}},
      {{"repository", "cloud"},
       "Pre-check repository skipped (--skip-check)\nCoredns status check passed ✔\nPre-check "
       "cloud skipped (--skip-check)\n",
       {LookupPod("kubernetes.default")}},
      {{"repository", "dns", "cloud"},
       "Pre-check repository skipped (--skip-check)\nPre-check dns skipped (--skip-check)\n"
       "Pre-check cloud skipped (--skip-check)\n",
       {}},
      // The others are no business of these checks.
      {{"resources", "dependencies", "deps.example"},
       kDnsPassed,
       {"nslookup registry.local", LookupPod(kRepo), LookupPod("kubernetes.default"),
        LookupPod(kCloud), "nslookup cloud.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    Reset();
    skipped.names = c.names;
    EXPECT_EQ(Check(Direct()), c.printed);
    // A check left out is no failure. With all three skipped no command runs and the result is
    // still true.
    EXPECT_TRUE(passed);
    EXPECT_EQ(fake->runner.CallLines(), c.calls);
  }
}

TEST(SkippedChecks, TakesTheFixedNamesAndTheDependenciesAndRefusesAnyOther) {
  // The last two names show up in the error text: the escape byte is printed as ?, and the empty
  // name is left out of the list.
  const std::vector<std::string> dependencies = {"metrics", "logs\x1b[2J", ""};
  // Blanks round a name are dropped and empty pieces ignored, so " dns , cloud,," gives dns and
  // cloud. Upper and lower case differ. One unknown name refuses the whole list: "dns,coredns" is
  // an error although dns is known.
  struct Case {
    std::string list;
    std::set<std::string> names;
    std::string error;  // none: taken
  } cases[] = {
      {"", {}, ""},
      {"dns", {"dns"}, ""},
      {"resources,repository,dns,cloud,dependencies",
       {"resources", "repository", "dns", "cloud", "dependencies"},
       ""},
      {" dns , cloud,,", {"dns", "cloud"}, ""},
      {"metrics,dns", {"metrics", "dns"}, ""},
      {"DNS",
       {},
       "Error: --skip-check names no pre-check: \"DNS\" (the pre-checks: resources, repository, "
       "dns, cloud, dependencies, \"metrics\", \"logs?[2J\")"},
      {"dns,coredns",
       {},
       "Error: --skip-check names no pre-check: \"coredns\" (the pre-checks: "
       "resources, repository, dns, cloud, dependencies, \"metrics\", "
       "\"logs?[2J\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto parsed = SkippedChecks::Parse(c.list, dependencies);
    if (c.error.empty()) {
      // Has to be a fatal assertion, since the names may not be read from a result that holds an
      // error.
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->names, c.names);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
}

TEST_F(DnsStatusTest, ProxyModeProbesThroughTheProxyButLooksUpClusterNamesDirectly) {
  // A tls pod must answer with a 200 to pass. The lookup of kubernetes.default gets no scripted
  // answer and passes on the runner's default.
  fake->runner.On("kubectl", "run * tls-conn-check *", Ok("HTTP/1.1 200 Connection established\n"));
  EXPECT_EQ(Check(Proxy()), kDnsPassed);
  EXPECT_TRUE(passed);
  // kubernetes.default is a name inside the cluster, so a plain lookup pod handles it even here.
  // The node's own probes are not commands and appear in `probes`.
  EXPECT_EQ(fake->runner.CallLines(),
            (Lines{TlsPod(kRepo), LookupPod("kubernetes.default"), TlsPod(kCloud)}));
  // Index 12 is the value after -u, which keeps its port.
  EXPECT_EQ(fake->runner.calls()[0].arguments[12], "registry.local:5000");
  EXPECT_EQ(probes, (Lines{"registry.local:5000 10.0.0.1  https ops s3cret",
                           "cloud.example:8443 10.0.0.1  https ops s3cret"}));
}

TEST_F(DnsStatusTest, DirectModeStopsAtTheFirstFailingStep) {
  // A lookup can fail although the command ends with success, so the output has to be judged as
  // well as the exit status.
  const auto cant_resolve = Ok("Server: 10.43.0.10\nnslookup: can't resolve 'x'\n");
  struct Case {
    std::string name, program, pattern;
    system::CommandResult answer;
    // Commands run up to the stop, the failing one included.
    std::size_t calls;
    std::string printed;
  } cases[] = {
      {"repository from node", "nslookup", "registry.local", Exited(1, ";; no servers\n"), 1,
       "\nUnable to access repository from node. RepoUrl: registry.local:5000 \nError: exit status "
       "1: ;; no servers\n\n" +
           kTroubleshooting},
      {"repository from container", "kubectl", "run * nslookup registry.local", cant_resolve, 2,
       "\nUnable to access repository from container. RepoUrl: registry.local:5000 \nError: " +
           cant_resolve.output + "\n" + kTroubleshooting},
      {"coredns", "kubectl", "run * nslookup kubernetes.default", Exited(1, "ErrImagePull\n"), 3,
       "\nUnable to access internal network from container. Please check coredns configuration. "
       "\nError: exit status 1: ErrImagePull\n\n" +
           kTroubleshooting},
      {"cloud from container", "kubectl", "run * nslookup cloud.example", cant_resolve, 4,
       "\nUnable to access zelkora cloud from container. CloudUrl: cloud.example:8443 \nError: " +
           cant_resolve.output + "\n" + kTroubleshooting},
      {"cloud from node", "nslookup", "cloud.example", cant_resolve, 5,
       "\nUnable to access zelkora cloud from node. CloudUrl: cloud.example:8443 \nError: " +
           cant_resolve.output + "\n" + kTroubleshooting},
  };
  const Lines all = {"nslookup registry.local", LookupPod(kRepo), LookupPod("kubernetes.default"),
                     LookupPod(kCloud), "nslookup cloud.example"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Steps without a scripted answer pass, so the case's own step is the one that fails.
    Reset().On(c.program, c.pattern, c.answer);
    EXPECT_EQ(Check(Direct()), DnsLog(c.name, c.printed));
    EXPECT_FALSE(passed);
    // Nothing may run after the failing step. For coredns the 3 calls are the node's lookup, the
    // repository pod and the kubernetes.default pod.
    EXPECT_EQ(fake->runner.CallLines(), Lines(all.begin(), all.begin() + c.calls));
  }
}

// A pod that ended in an error: under the report, what the pod itself said.
TEST_F(DnsStatusTest, AFailedPodsOwnOutputFollowsTheReport) {
  auto pod = Exited(1, "pod gw/zelkora-collector-validator terminated (Error)\n");
  // The pod's text is kept apart from kubectl's message. It is expected between the error and the
  // troubleshooting text, each line indented by two blanks.
  pod.output_on_failure = "Server: 10.43.0.10\nnslookup: can't resolve 'kubernetes.default'\n";
  Reset().On("kubectl", "run * nslookup kubernetes.default", pod);
  EXPECT_EQ(Check(Direct()),
            DnsLog("coredns",
                   "\nUnable to access internal network from container. Please check coredns "
                   "configuration. \nError: exit status 1: pod gw/zelkora-collector-validator "
                   "terminated (Error)\n\nValidator pod output:\n  Server: 10.43.0.10\n  "
                   "nslookup: can't resolve 'kubernetes.default'\n" +
                       kTroubleshooting));
  EXPECT_FALSE(passed);
}

TEST_F(DnsStatusTest, ProxyModeStopsAtTheFirstFailingStep) {
  struct Case {
    std::string name, pattern;
    system::CommandResult answer;
    std::string unreachable;
    // Commands and node probes are counted apart, since either can stop the run. When the cloud
    // fails from its container there are 3 commands but 1 probe, because the node's probe of the
    // cloud comes after the pod.
    std::size_t calls, probes;
    std::string printed;
  } cases[] = {
      {"repository from node", "", Ok(), kRepo, 0, 1,
       "\nUnable to access repository through proxy from node. RepoUrl: registry.local:5000\n" +
           kTroubleshooting},
      {"repository from container", "run * -u registry.local:5000 *",
       Ok("HTTP/1.1 407 Proxy Authentication Required\n"), "", 1, 1,
       "\nUnable to access repository with proxy from container HTTP/1.1 407 Proxy "
       "Authentication Required\n\n" +
           kTroubleshooting},
      {"coredns", "run * nslookup kubernetes.default",
       Ok("nslookup: can't resolve 'kubernetes.default'\n"), "", 2, 1,
       "\nUnable to access internal network from container. Please check coredns configuration. "
       "\nError: nslookup: can't resolve 'kubernetes.default'\n\n" +
           kTroubleshooting},
      {"cloud from container", "run * -u cloud.example:8443 *", Exited(1, "timed out\n"), "", 3, 1,
       "\nUnable to access zelkora cloud with proxy from container. CloudUrl: cloud.example:8443 "
       "\nError: exit status 1: timed out\n\n" +
           kTroubleshooting},
      {"cloud from node", "", Ok(), kCloud, 3, 2,
       "\nUnable to access zelkora cloud through proxy from node. CloudUrl: cloud.example:8443\n" +
           kTroubleshooting},
  };
  const Lines all = {TlsPod(kRepo), LookupPod("kubernetes.default"), TlsPod(kCloud)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& runner = Reset();
    // This goes in before the general answer below. Both patterns can match the same tls pod, and
    // the case works only if the earlier one is used.
    if (!c.pattern.empty()) runner.On("kubectl", c.pattern, c.answer);
    runner.On("kubectl", "run * tls-conn-check *", Ok("HTTP/1.1 200 Connection established\n"));
    if (!c.unreachable.empty()) unreachable_from_node.insert(c.unreachable);
    EXPECT_EQ(Check(Proxy()), DnsLog(c.name, c.printed));
    EXPECT_FALSE(passed);
    // A count of 0 gives an empty list: when the node can't reach the repository, the run ends
    // before a pod is started.
    EXPECT_EQ(fake->runner.CallLines(), Lines(all.begin(), all.begin() + c.calls));
    EXPECT_EQ(probes.size(), c.probes);
  }
}

}  // namespace
}  // namespace zelkora::k8s
