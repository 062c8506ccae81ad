/*
 * Checks the renaming of a host at three levels: which names are valid, how the text of a hosts
 * file is rewritten, and the command that joins the two. The command tests work in a temporary
 * directory that takes the place of the file system root, with a fake program runner that records
 * calls. A test sets the current host name and the fake answers, calls the command, then compares
 * the printed text, the recorded calls and the hosts file.
 */
#include "appliance/hostname.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::appliance {
namespace {

using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;
using Lines = std::vector<std::string>;

// Renaming gw-a must change the second line and gw-a.lab, but leave gw-a-db, a longer name, and
// the gw-a behind the #. The tab and the double spaces must come through unchanged.
const std::string kHosts =
    "127.0.0.1\tlocalhost\n127.0.1.1 gw-a\n10.0.0.9  gw-a.lab gw-a-db  # gw-a\n"
    "::1     ip6-localhost ip6-loopback\n";
const std::string kUsage =
    "Required values missing/Invalid command usage. Please check the command Usage..!!\n";
const std::string kInvalidName =
    "Invalid host name: use 1 to 64 letters, digits, hyphens and dots, at most 63 between two "
    "dots, no dot or hyphen at the start or end of a part, and not an IP address\n";
// 64 characters, the most Linux holds: a label of 62, a dot and a label of 1.
const std::string kLongestName = std::string(62, 'a') + "." + "b";

TEST(ValidHostName, RfcNamesUpToTheirLimits) {
  for (const std::string& name :
       std::vector<std::string>{"gw-b", "GW-B.lab", "a", "1gw", "a-b-c.d-e", kLongestName,
                                std::string(63, 'x'), "10.0.0.1a", "gw.1a"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ValidHostName(name));
  }
  for (const std::string& name :
       std::vector<std::string>{std::string(64, 'x'), kLongestName + "b", "1.2.3.4", "10.0.0.1",
                                "1.2.3", "123", "gw.123", "0x7f.1", "0x7f", "gw_b", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ValidHostName(name));
  }
}

// The context's host name: `name`, or none to be had.
void Named(FakeContext& fake, std::optional<std::string> name) {
  // The lambda holds its own copy of the name, since the parameter is gone by the time the command
  // asks for it.
  fake.context.host_name = [name] { return name; };
}

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // A directory is iterated in no specified order, so the names are sorted before they are
  // compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceHostName, RenamesWholeNamesAndAddsNoLine) {
  // A match starts at the beginning of a word and ends at its end or at a dot: with the old name
  // gw, the word gw.lab becomes gw-b.lab while db.gw-lab.example stays. Only the matched part is
  // replaced, so Gw.Lab turns into gw-b.Lab. Spacing, blank lines and a carriage return are kept,
  // and an empty old name changes nothing.
  const struct {
    std::string hosts, old_name, new_name, result;
  } cases[] = {
      {"127.0.1.1 gw-a\n", "gw-a", "gw-b", "127.0.1.1 gw-b\n"},
      // Only a last line without its line break gets one.
      {"127.0.1.1 gw-a", "gw-a", "gw-b", "127.0.1.1 gw-b\n"},
      {"", "gw-a", "gw-b", ""},
      {"a\n\nb\n\n", "gw", "x", "a\n\nb\n\n"},
      // Whole names only: the name itself and its domains, never a longer word holding it.
      {"10.0.0.9 gw-db gwgw gw gw.lab db.gw-lab.example\n", "gw", "gw-b",
       "10.0.0.9 gw-db gwgw gw-b gw-b.lab db.gw-lab.example\n"},
      // Host names know no case: the old name is found in any.
      {"10.0.0.9 GW Gw.Lab gW-db\n", "gw", "gw-b", "10.0.0.9 gw-b gw-b.Lab gW-db\n"},
      {"127.0.1.1 gw-a\n", "GW-A", "gw-b", "127.0.1.1 gw-b\n"},
      {"10.0.0.9\tgw  \tgw.lab\t# gw gw.lab\n", "gw", "gw-b",
       "10.0.0.9\tgw-b  \tgw-b.lab\t# gw gw.lab\n"},
      // The address is no name; loopback names stay, whatever the old name.
      {"aaa aa\n", "aaa", "b", "aaa aa\n"},
      {"127.0.0.1 localhost LocalHost.localdomain\n::1 localhost ip6-localhost ip6-loopback\n",
       "localhost", "gw-b",
       "127.0.0.1 localhost LocalHost.localdomain\n::1 localhost ip6-localhost ip6-loopback\n"},
      {"::1 ip6-localhost ip6-loopback\n", "ip6", "gw-b", "::1 ip6-localhost ip6-loopback\n"},
      {"x gw-a\r\n", "gw-a", "gw-b", "x gw-b\r\n"},
      {"127.0.1.1 gw-a\n", "", "gw-b", "127.0.1.1 gw-a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hosts);
    EXPECT_EQ(ReplaceHostName(c.hosts, c.old_name, c.new_name), c.result);
  }
}

class UpdateHostnameTest : public ::testing::Test {
 protected:
  UpdateHostnameTest() { test_support::WriteFile(root / "etc/hosts", kHosts); }
  std::string Run(const Lines& args, const std::optional<std::string>& old_name = "gw-a",
                  bool done = false) {
    Named(fake, old_name);
    // The captured output grows from run to run; cutting at the earlier length returns just what
    // this run printed.
    const size_t before = fake.Out().size();
    EXPECT_EQ(UpdateHostname(fake.context, args), done);
    return fake.Out().substr(before);
  }
  std::string Hosts() const { return test_support::ReadFile(root / "etc/hosts"); }

  // `root` has to stay above `fake`: members are built in the order of declaration, and `fake` is
  // given the path of `root`.
  test_support::TempDir root;
  FakeContext fake{root.path()};
};

TEST_F(UpdateHostnameTest, RenamesThroughHostnamectlAndInTheHostsFile) {
  // Owner, group and mode get values that a newly created file would hardly have, so the checks
  // below show that they were carried over. Giving a file to another user needs privileges on
  // Linux; without them the test stops here.
  ASSERT_EQ(::chown((root / "etc/hosts").c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod((root / "etc/hosts").c_str(), 0604), 0);
  EXPECT_EQ(
      Run({"gw-b"}, "gw-a", true),
      "Updating the host name\n"
      "Successfully Updated Old host name :  gw-a  to new host name :  gw-b\n"
      "Updating the host name in Host file\n"
      "Successfully Updated Old host name :  gw-a  to new host name :  gw-b  in hosts file\n");
  EXPECT_EQ(fake.runner.CallLines(), (Lines{"k3s", "hostnamectl set-hostname gw-b"}));
  EXPECT_EQ(Hosts(),
            "127.0.0.1\tlocalhost\n127.0.1.1 gw-b\n10.0.0.9  gw-b.lab gw-a-db  # gw-a\n"
            "::1     ip6-localhost ip6-loopback\n");
  struct stat st {};
  ASSERT_EQ(::stat((root / "etc/hosts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  // No temporary file is left beside it.
  EXPECT_EQ(DirectoryEntries(root / "etc"), Lines{"hosts"});
}

TEST_F(UpdateHostnameTest, RenamesTheOldNameInAnyCaseAndCountsNoNewLines) {
  test_support::WriteFile(root / "etc/hosts", "127.0.1.1 GW-A gw-a.Lab\n\n# end\n");
  Run({"gw-b"}, "gw-a", true);
  EXPECT_EQ(Hosts(), "127.0.1.1 gw-b gw-b.Lab\n\n# end\n");
  test_support::WriteFile(root / "etc/hosts", "127.0.1.1 gw-b\n");
  Run({"gw-c"}, "GW-B", true);
  EXPECT_EQ(Hosts(), "127.0.1.1 gw-c\n");
}

// The host name and the hosts file change together or not at all; the last line says so.
TEST_F(UpdateHostnameTest, AFailedRenameChangesNothing) {
  const std::string not_renamed = "Failed to update the host name to gw-b: nothing was changed\n";
  fake.runner.On("hostnamectl", "*", Exited(1, "Could not set hostname: Access denied\n"));
  EXPECT_EQ(Run({"gw-b"}),
            "Updating the host name\n"
            "exit status 1: Could not set hostname: Access denied\n\n" +
                not_renamed);
  EXPECT_EQ(Hosts(), kHosts);
  EXPECT_EQ(fake.runner.CallLines(), (Lines{"k3s", "hostnamectl set-hostname gw-b"}));
}

TEST_F(UpdateHostnameTest, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    system::CommandResult k3s;
    Lines args;
    std::optional<std::string> old_name;
    std::string out;
    Lines calls;
  };
  // The rows also fix the order of the checks. An installed k3s ends the command at once, while a
  // missing host name is reported and the arguments are still checked, so two messages can appear.
  // A k3s that prints nothing, as with Ok(), does not count as installed. The only call in these
  // rows is k3s, so a refusal comes before hostnamectl.
  const Case cases[] = {
      {"k3s installed",
       Ok("NAME:\n   k3s - Kubernetes, but small and simple\n"),
       {"gw-b"},
       "gw-a",
       "Unable to update hostname. Try to update before installing k3s\n",
       {"k3s"}},
      {"no argument", Ok(), {}, "gw-a", kUsage, {"k3s"}},
      {"two arguments", Ok(), {"gw-b", "gw-c"}, "gw-a", kUsage, {"k3s"}},
      {"no host name", Ok(), {"gw-b"}, std::nullopt, "Failed to get Host name.\n", {"k3s"}},
      {"empty host name", Ok(), {"gw-b"}, "", "Failed to get Host name.\n", {"k3s"}},
      {"no host name, no argument",
       Ok(),
       {},
       std::nullopt,
       "Failed to get Host name.\n" + kUsage,
       {"k3s"}},
      {"k3s not runnable counts as not installed, then no argument",
       test_support::NotStarted("k3s"),
       {},
       "gw-a",
       kUsage,
       {"k3s"}},
      {"empty new name", Ok(), {""}, "gw-a", kInvalidName, {"k3s"}},
      {"new name with a line break", Ok(), {"gw-b\n10.0.0.1 evil"}, "gw-a", kInvalidName, {"k3s"}},
      {"new name like an option", Ok(), {"-h"}, "gw-a", kInvalidName, {"k3s"}},
      {"label ending in a hyphen", Ok(), {"gw-.lab"}, "gw-a", kInvalidName, {"k3s"}},
      {"empty label", Ok(), {"gw..lab"}, "gw-a", kInvalidName, {"k3s"}},
      {"trailing dot", Ok(), {"gw.lab."}, "gw-a", kInvalidName, {"k3s"}},
      {"underscore", Ok(), {"gw_b"}, "gw-a", kInvalidName, {"k3s"}},
      {"label of 64", Ok(), {std::string(64, 'a')}, "gw-a", kInvalidName, {"k3s"}},
      {"65 in all", Ok(), {kLongestName + "a"}, "gw-a", kInvalidName, {"k3s"}},
      {"an IPv4 address", Ok(), {"1.2.3.4"}, "gw-a", kInvalidName, {"k3s"}},
      {"no host name, invalid new name",
       Ok(),
       {"-x"},
       std::nullopt,
       "Failed to get Host name.\n" + kInvalidName,
       {"k3s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each row keeps output and calls apart. The directory is shared, so a row
    // that altered the hosts file would make the later rows fail too.
    FakeContext local(root.path());
    local.runner.On("k3s", "", c.k3s);
    Named(local, c.old_name);
    EXPECT_FALSE(UpdateHostname(local.context, c.args));
    EXPECT_EQ(local.Out(), c.out);
    EXPECT_EQ(local.runner.CallLines(), c.calls);
    EXPECT_EQ(Hosts(), kHosts);
  }
}

TEST_F(UpdateHostnameTest, AnUnreadableHostsFileIsLeftAsItIsAndTheNameToo) {
  // A directory in place of the file: reading fails, and nothing may be written there.
  std::filesystem::remove(root / "etc/hosts");
  std::filesystem::create_directory(root / "etc/hosts");
  test_support::WriteFile(root / "etc/hosts/keep", "x");
  std::string out = Run({"gw-b"});
  EXPECT_TRUE(out.starts_with("failed to read data from file " + root / "etc/hosts" +
                              ", error : it is a directory, not a regular file\n"))
      << out;
  EXPECT_TRUE(out.ends_with("\nFailed to update the host name to gw-b: nothing was changed\n"))
      << out;
  EXPECT_EQ(DirectoryEntries(root / "etc/hosts"), Lines{"keep"});
  EXPECT_EQ(DirectoryEntries(root / "etc"), Lines{"hosts"});

  std::filesystem::remove_all(root / "etc/hosts");
  out = Run({"gw-b"});
  EXPECT_EQ(out, "failed to read data from file " + root / "etc/hosts" + ", error : open " +
                     root / "etc/hosts" +
                     ": No such file or directory\n"
                     "Failed to update the host name to gw-b: nothing was changed\n");
  EXPECT_FALSE(test_support::Exists(root / "etc/hosts"));
  // hostnamectl never ran.
  EXPECT_EQ(fake.runner.CallLines(), (Lines{"k3s", "k3s"}));
}

}  // namespace
}  // namespace zelkora::appliance
