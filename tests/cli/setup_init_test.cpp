// setup init through the real binary with fake service, sh and helm. Every scenario here ends
// before the K3s settle wait, which the program sleeps for real, or is interrupted in it; the
// install that goes on to the high-availability steps is covered by the unit tests over a fake
// clock.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

// Checks how setup init chooses between skipping, refusing and running the install script, and
// what an interrupt leaves on the terminal. Each table case gets a fresh sandbox whose fakes
// answer by rule, then the binary runs once and its status, output and full list of child calls
// are compared. The service probe comes first in every case that calls a child, and its answer
// decides whether the run goes further. The second test drives the program through a
// pseudo-terminal.
const std::string kScript = "/var/voz/asserts_k3s/k3s_setup.sh";
// Goes with exit status 4 from the service probe. Together they make k3s count as not installed,
// while status 1 with a bus error counts as installed and ends the run with status 0.
const std::string kNoUnit = "Unit k3s.service could not be found.\n";

TEST(SetupInitCli, RefusesOrFailsBeforeTheWait) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status_exit;
    std::string status_err;
    int script_exit;
    std::string out;
    std::vector<std::string> calls;
    int status = 1;
    std::string err = "";
  };
  const std::string probe = CallRecord({"service", "k3s", "status"});
  const Case cases[] = {
      {"already installed",
       {"-L", "10.0.0.50"},
       1,
       "Failed to connect to bus\n",
       0,
       "Kubernetes is already installed. Hence skipping kubernetes installation.\n",
       {probe},
       0},
      // With --enable-ha a second run looks for what an earlier one left undone.
      {"already installed with every add-on",
       {"-E", "-L", "10.0.0.50"},
       1,
       "Failed to connect to bus\n",
       0,
       "Kubernetes is already installed. Hence skipping kubernetes installation.\n"
       "High availability add-ons are already installed\n",
       {probe, CallRecord({"helm", "status", "metallb", "-n", "kube-system"}),
        CallRecord({"helm", "status", "longhorn", "-n", "longhorn-system"}),
        CallRecord({"helm", "status", "ipaddresspool", "-n", "kube-system"})},
       0},
      {"high availability without an address",
       {"--enable-ha"},
       4,
       kNoUnit,
       0,
       "LoadBalancer-Ip required\nUnable to install k3s\n",
       {probe}},
      {"script fails",
       {"-c", "10.42.0.0", "-S", "10.43.0.0"},
       4,
       kNoUnit,
       1,
       "Installing K3s\nunable to install k3s exit status 1: boom\n\nUnable to install k3s\n",
       {probe, CallRecord({"sh", kScript, "init", "10.42.0.0/16", "10.43.0.0/16"})}},
      {"a range with its prefix length goes on as written",
       {"-c", "10.42.0.0/20", "-S", "10.43.0.0"},
       4,
       kNoUnit,
       1,
       "Installing K3s\nunable to install k3s exit status 1: boom\n\nUnable to install k3s\n",
       {probe, CallRecord({"sh", kScript, "init", "10.42.0.0/20", "10.43.0.0/16"})}},
      {"registry user without a password: nothing installed",
       {"-E", "-L", "10.0.0.50", "-a", "robot"},
       4,
       kNoUnit,
       0,
       "Please pass valid repository credentials\n",
       {probe}},
      {"unreadable password file: nothing installed",
       {"-E", "-L", "10.0.0.50", "-a", "robot", "-f", "/nonexistent-zc-test/pass"},
       4,
       kNoUnit,
       0,
       "Unable to read repository Password from file\n",
       {probe}},
      {"a separate false after -E",
       {"-E", "false"},
       4,
       kNoUnit,
       0,
       "",
       {},
       1,
       "Error: \"false\" after -E is not taken as its value: write --enable-ha=false\n"},
      {"high-availability script fails, no login yet",
       {"-E", "-L", "10.0.0.50", "-R", "reg.local", "-a", "robot", "-s", "pw-secret"},
       4,
       kNoUnit,
       1,
       "Installing K3s\nunable to install k3s\nUnable to install k3s\n",
       {probe, CallRecord({"sh", kScript, "init", "enableha"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Each case ends before the K3s settle wait of minutes; one that no longer does is cut
    // short and fails within seconds.
    box.LimitEachRun(std::chrono::seconds(20));
    box.SetApplianceInfo("iso_details=true\n");
    box.Fake({"service", "sh", "helm", "kubectl", "sudo"});
    box.Rule("service k3s status", c.status_exit, "", c.status_err);
    box.Rule("sh *", c.script_exit, "", "boom\n");
    box.Rule("helm status *", 0, "NAME: x\nSTATUS: deployed\n");
    std::vector<std::string> args = {"setup", "init"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = box.Cli(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(box.Calls(), c.calls);
    EXPECT_EQ(box.CallsText().find("pw-secret"), std::string::npos);
  }
}

// Ctrl-C on a terminal during the settle wait's spinner: the terminal gets its cursor back.
TEST(SetupInitCli, CtrlCDuringASpinnerShowsTheCursorAgain) {
  Sandbox box;
  box.SetApplianceInfo("iso_details=true\n");
  box.Fake({"service", "sh"});
  box.Rule("service k3s status", 4, "", kNoUnit);
  // Runs the program on a pseudo-terminal, types Ctrl-C once the spinner shows, and writes
  // everything the terminal received, then how the program ended.
  const std::string script = R"(
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[1], sys.argv[1:])
seen, sent, deadline = b"", False, time.time() + 20
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    if not sent and b"Waiting for K3s to start" in seen:
        os.write(fd, b"\x03")
        sent = True
if not sent:
    os.kill(pid, 9)
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(seen)
sys.stdout.buffer.write(b"\n[signal %d]" % (os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0))
)";
  // With -c, Python's sys.argv[1:] is the program and its arguments, which the child passes to
  // execv. If the spinner text does not show within 20 seconds, the script kills the child with
  // signal 9 and the check on the ending fails.
  const RunResult run = box.Exec({"/usr/bin/python3", "-c", script, ZC_BINARY, "setup", "init"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string hide = "\x1b[?25l", show = "\x1b[?25h";
  // The search starts from the last hide: after hide, show, hide, the earlier show must not count,
  // because the cursor is hidden again.
  const size_t hidden = run.out.rfind(hide);
  ASSERT_NE(hidden, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(show, hidden), std::string::npos) << run.out;
  // Signal 2 is SIGINT. The program has to die from the signal itself, since a normal exit would
  // end the output with signal 0.
  EXPECT_TRUE(run.out.ends_with("[signal 2]")) << run.out;
  EXPECT_EQ(run.out.find("Installed K3s"), std::string::npos);
}

}  // namespace
}  // namespace zelkora::test_support
