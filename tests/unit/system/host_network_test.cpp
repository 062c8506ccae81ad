// The address and hardware-address lookups against the kernel itself, in a private network
// namespace whose interfaces (veth pairs) the test makes.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "system/host_facts.h"

namespace zelkora::system {
namespace {

// Runs `setup` (shell commands) and then the two lookups in a child process inside a new network
// namespace; returns "ip|mac", or "skip" when namespaces are not available.
std::string LookupInNamespace(const std::string& setup, const std::string& mac_for) {
  // The answer comes back through a pipe, since the child's memory is its own after the fork.
  int fds[2];
  if (pipe(fds) != 0) return "skip";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result = "skip";
    // Only the child leaves the host's network namespace, so the interfaces made by the setup
    // never appear on the host. With "set -e" the first failing command ends the setup, and the
    // result stays "skip".
    if (unshare(CLONE_NEWNET) == 0 &&
        std::system(("set -e; ip link set lo up; " + setup).c_str()) == 0) {
      std::string ip = GetIpAddress();
      result = ip + "|" + GetMacAddress(mac_for == "<ip>" ? ip : mac_for);
    }
    ssize_t ignored = write(fds[1], result.data(), result.size());
    (void)ignored;
    // Ends the child without returning into the test framework, which would otherwise go on
    // running tests in a second process.
    _exit(0);
  }
  // The parent must close its own copy of the write end, or the read loop below would never see
  // the end of the data.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Reaps the child; its status is not looked at, because the text from the pipe already carries
  // the outcome.
  waitpid(pid, &status, 0);
  return out;
}

TEST(HostNetwork, AddressesAndHardwareAddressesFromTheKernel) {
  struct Case {
    std::string name, setup, mac_for, expected;
  };
  const Case cases[] = {
      {"first non-loopback IPv4 and its interface",
       "ip link add d0 address 02:00:00:00:00:0a type veth peer name p0; ip link add d1 address "
       "02:00:00:00:00:0b type veth peer name p1; "
       "ip addr add 10.0.0.5/24 dev d0; ip addr add 10.0.1.7/24 dev d1",
       "<ip>", "10.0.0.5|02:00:00:00:00:0a"},
      {"a longer address on an earlier interface wins the substring test",
       "ip link add d0 address 02:00:00:00:00:0a type veth peer name p0; ip link add d1 address "
       "02:00:00:00:00:0b type veth peer name p1; "
       "ip addr add 10.0.0.12/24 dev d0; ip addr add 10.0.0.1/24 dev d1",
       "10.0.0.1", "10.0.0.12|02:00:00:00:00:0a"},
      {"only loopback and IPv6: no address, and loopback has no hardware address",
       "ip link add d0 address 02:00:00:00:00:0a type veth peer name p0; ip link set d0 up; ip "
       "addr add 2001:db8::5/64 dev d0 nodad",
       "<ip>", "|"},
      {"interface state is not tested",
       "ip link add d0 address 02:aa:bb:cc:dd:ee type veth peer name p0; ip link set d0 down; "
       "ip addr add 192.0.2.9/32 dev d0",
       "<ip>", "192.0.2.9|02:aa:bb:cc:dd:ee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = LookupInNamespace(c.setup, c.mac_for);
    // The skip ends the whole test at the first case that cannot be set up, so later cases are not
    // tried.
    if (got == "skip")
      GTEST_SKIP() << "cannot create a network namespace with veth interfaces here";
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace zelkora::system
