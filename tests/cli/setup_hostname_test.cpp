// setup updatehostname through the real binary, in a host name namespace of its own named
// gw-a, with fake k3s and hostnamectl and a fixture /etc/hosts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

// Unrelated lines with tabs, a carriage return, trailing blanks and non-ASCII text, which must
// come back byte for byte.
const std::string kUnrelated =
    "127.0.0.1\tlocalhost\n# Réseau du labo  \n10.0.0.7 db.lab\t# gw-b?\r\n"
    "::1     ip6-localhost ip6-loopback\n";
const std::string kHosts = kUnrelated + "127.0.1.1 gw-a gw-a.lab\n";

const std::string kRenamed =
    "Updating the host name\n"
    "Successfully Updated Old host name :  gw-a  to new host name :  gw-b\n"
    "Updating the host name in Host file\n";

// Runs the command with the host named gw-a; `prepare` is shell text run first, inside the
// sandbox's namespaces; `after` runs once the command has ended.
RunResult RunNamed(Sandbox& box, const std::vector<std::string>& args,
                   const std::string& prepare = "", const std::string& after = "") {
  const std::string script = "set -e; echo gw-a > /proc/sys/kernel/hostname; " + prepare +
                             "\nset +e; \"$@\"; status=$?; " + after + "\nexit $status";
  std::vector<std::string> argv = {"/usr/bin/unshare", "-u",    "/bin/sh",       "-c", script, "sh",
                                   ZC_BINARY,          "setup", "updatehostname"};
  argv.insert(argv.end(), args.begin(), args.end());
  return box.Exec(argv);
}

void MakeAppliance(Sandbox& box, const std::string& hosts) {
  box.SetApplianceInfo("iso_details=true\n");
  box.Fake({"k3s", "hostnamectl"});
  WriteFile(box.HostPath("/etc/hosts"), hosts);
}

TEST(SetupUpdateHostnameCli, RenamesKeepingOtherLinesModeAndOwner) {
  Sandbox box;
  MakeAppliance(box, kHosts);
  const std::string hosts = box.HostPath("/etc/hosts");
  ASSERT_EQ(::chown(hosts.c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod(hosts.c_str(), 0604), 0);

  const RunResult run = RunNamed(box, {"gw-b"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kRenamed +
                         "Successfully Updated Old host name :  gw-a  to new host name :  gw-b  "
                         "in hosts file\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box.Calls(),
            (std::vector<std::string>{CallRecord({"k3s"}),
                                      CallRecord({"hostnamectl", "set-hostname", "gw-b"})}));
  // Only the names change: no line is added.
  EXPECT_EQ(ReadFile(hosts), kUnrelated + "127.0.1.1 gw-b gw-b.lab\n");
  struct stat st {};
  ASSERT_EQ(::stat(hosts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
}

TEST(SetupUpdateHostnameCli, RefusalsChangeNothing) {
  const std::string usage =
      "Required values missing/Invalid command usage. Please check the command Usage..!!\n";
  const std::string invalid =
      "Invalid host name: use 1 to 64 letters, digits, hyphens and dots, at most 63 between two "
      "dots, no dot or hyphen at the start or end of a part, and not an IP address\n";
  const struct {
    std::string name;
    bool k3s_installed;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"k3s installed",
       true,
       {"gw-b"},
       "Unable to update hostname. Try to update before installing k3s\n"},
      {"no argument", false, {}, usage},
      {"two arguments", false, {"gw-b", "gw-c"}, usage},
      {"empty name", false, {""}, invalid},
      {"name with a line break", false, {"gw-b\n10.0.0.66 bank.example"}, invalid},
      {"name like an option after --", false, {"--", "--static"}, invalid},
      // Linux holds at most 64 characters of host name.
      {"65 characters", false, {std::string(63, 'a') + ".b"}, invalid},
      {"an IPv4 address", false, {"1.2.3.4"}, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    MakeAppliance(box, kHosts);
    if (c.k3s_installed)
      box.Rule("k3s ", 0, "NAME:\n   k3s - Kubernetes, but small and simple\n\nUSAGE:\n");
    const RunResult run = RunNamed(box, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(box.Calls(), std::vector<std::string>{CallRecord({"k3s"})});
    EXPECT_EQ(ReadFile(box.HostPath("/etc/hosts")), kHosts);
  }
}

TEST(SetupUpdateHostnameCli, TheLongestNameIsSetAndAFailingHostnamectlChangesNothing) {
  const std::string longest = std::string(62, 'x') + ".b";  // 64 characters
  Sandbox box;
  MakeAppliance(box, "127.0.1.1 GW-A\n");
  const RunResult run = RunNamed(box, {longest});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(box.HostPath("/etc/hosts")), "127.0.1.1 " + longest + "\n");

  Sandbox failing;
  MakeAppliance(failing, kHosts);
  failing.Rule("hostnamectl *", 1, "", "Could not set hostname: Access denied\n");
  const RunResult refused = RunNamed(failing, {"gw-b"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "Updating the host name\nexit status 1: Could not set hostname: Access denied\n\n"
            "Failed to update the host name to gw-b: nothing was changed\n");
  EXPECT_EQ(ReadFile(failing.HostPath("/etc/hosts")), kHosts);
}

// A hosts file that cannot be written: its old content stays whole and the old host name is set
// back, so the host's own name stays mapped.
TEST(SetupUpdateHostnameCli, AFullFileSystemLeavesTheOldHostsFileWholeAndTheOldName) {
  // One page of old content; the new name makes it need a second one, which the full tmpfs
  // cannot give.
  const std::string old_hosts = std::string(3900, '#') + "\n127.0.1.1 gw-a gw-a.a gw-a.b\n";
  const std::string new_name = "gw-b." + std::string(55, 'x');
  const struct {
    std::string name;
    std::string mount;  // shell text: puts /etc/hosts on the full tmpfs at $T
    std::string error_start;
  } cases[] = {
      {"/etc on the full file system", "cp /etc/ld.so.cache /etc/hosts $T/; mount --bind $T /etc",
       "failed to write date to file /etc/hosts, error : write /etc/.hosts.zc-"},
      {"/etc/hosts mounted from the full file system",
       "cp /etc/hosts $T/; mount --bind $T/hosts /etc/hosts",
       "failed to write date to file /etc/hosts, error : write /etc/hosts: No space left on "
       "device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    MakeAppliance(box, old_hosts);
    const std::string t = box.path() + "/small";
    const std::string prepare = "T=" + t + "; mkdir -p $T; mount -t tmpfs -o size=1m tmpfs $T; " +
                                c.mount +
                                "; dd if=/dev/zero of=$T/filler bs=4096 2>/dev/null || true";
    const std::string after =
        "cat /etc/hosts > " + box.path() + "/after; ls -A /etc > " + box.path() + "/listing";
    const RunResult run = RunNamed(box, {new_name}, prepare, after);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string expected_start =
        "Updating the host name\nSuccessfully Updated Old host name :  gw-a  to new host name :  " +
        new_name + "\nUpdating the host name in Host file\n" + c.error_start;
    EXPECT_TRUE(run.out.starts_with(expected_start)) << run.out;
    EXPECT_TRUE(run.out.ends_with(": No space left on device\nFailed to update the host name to " +
                                  new_name + ": nothing was changed\n"))
        << run.out;
    EXPECT_EQ(ReadFile(box.path() + "/after"), old_hosts);
    EXPECT_EQ(box.Calls(),
              (std::vector<std::string>{CallRecord({"k3s"}),
                                        CallRecord({"hostnamectl", "set-hostname", new_name}),
                                        CallRecord({"hostnamectl", "set-hostname", "gw-a"})}));
    // No temporary file is left beside it.
    EXPECT_EQ(ReadFile(box.path() + "/listing").find(".hosts.zc-"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelkora::test_support
