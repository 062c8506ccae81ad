/*
 * Checks the facts gathered about a host: its address, hardware address, memory, disk size and
 * core count. The address choice and the formatting are tested on values built in memory. Memory,
 * disks and cores are read from small proc and sys trees written to a temporary directory, whose
 * roots are passed in, so the expected numbers do not depend on the machine. Only the loopback
 * lookup and the last test ask the real host.
 */
#include "system/host_facts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "support/harness.h"

namespace zelkora::system {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

// The byte vector must already hold 4 bytes, as inet_pton writes the binary address straight into
// it; the IPv6 helper needs 16.
InterfaceAddress V4(const std::string& iface, const std::string& text, int prefix) {
  InterfaceAddress a{iface, AF_INET, std::vector<std::uint8_t>(4), prefix};
  inet_pton(AF_INET, text.c_str(), a.address.data());
  return a;
}
InterfaceAddress V6(const std::string& iface, const std::string& text, int prefix) {
  InterfaceAddress a{iface, AF_INET6, std::vector<std::uint8_t>(16), prefix};
  inet_pton(AF_INET6, text.c_str(), a.address.data());
  return a;
}

TEST(ChooseIpv4, TakesTheFirstNonLoopbackIpv4InOrder) {
  EXPECT_EQ(ChooseIpv4({V4("lo", "127.0.0.1", 8), V6("eth0", "fe80::1", 64),
                        V4("eth0", "10.0.0.5", 24), V4("eth1", "192.168.1.2", 24)}),
            "10.0.0.5");
  EXPECT_EQ(ChooseIpv4({V4("lo", "127.0.0.1", 8), V6("eth0", "2001:db8::1", 64)}), "");
  // IPv4 addresses mapped into IPv6 count as IPv4: the first is still loopback and is passed over,
  // and the second is returned in plain dotted form.
  EXPECT_EQ(ChooseIpv4({V6("eth0", "::ffff:127.0.0.2", 128), V6("eth0", "::ffff:10.1.2.3", 120)}),
            "10.1.2.3");
  EXPECT_EQ(ChooseIpv4({}), "");
}

TEST(FormatCidr, WritesAddressSlashPrefix) {
  EXPECT_EQ(FormatCidr(V4("eth0", "10.0.0.12", 24)), "10.0.0.12/24");
  EXPECT_EQ(FormatCidr(V6("eth0", "fe80::1", 64)), "fe80::1/64");
  // The substring rule the MAC lookup relies on: 10.0.0.1 matches 10.0.0.12/24.
  EXPECT_NE(FormatCidr(V4("eth0", "10.0.0.12", 24)).find("10.0.0.1"), std::string::npos);
}

TEST(FormatHardwareAddress, LowerCaseHexJoinedByColons) {
  EXPECT_EQ(FormatHardwareAddress({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(FormatHardwareAddress({0xAB}), "ab");
  // Eight bytes give 16 hex digits and 7 colons, 23 characters, so the length is not fixed at six
  // bytes.
  EXPECT_EQ(FormatHardwareAddress(std::vector<std::uint8_t>(8, 0xff)).size(), 23u);
}

TEST(GetMacAddress, LoopbackHasNoHardwareAddress) {
  EXPECT_EQ(GetMacAddress("127.0.0.1"), "");
  EXPECT_EQ(GetMacAddress("203.0.113.250/99"), "");  // matches nothing
}

// The fact, or its error's text.
std::string Told(const Result<std::string>& fact) {
  return fact ? *fact : "error: " + fact.error().message;
}

TEST(MemorySizeMiB, WholeMebibytesOfMemTotal) {
  struct Case {
    std::string meminfo, expected;
  };
  // The kB figure is divided by 1024 and rounded down: 8388607 gives 8191, and one more gives
  // exactly 8192. The line is found wherever it stands in the file.
  const Case cases[] = {
      {"MemTotal:        8388607 kB\nMemFree: 1 kB\n", "8191"},  // 8589934591 bytes
      {"MemFree: 1 kB\nMemTotal:        8388608 kB\n", "8192"},
      {"MemFree: 1 kB\n", "error: Error getting memory info: no MemTotal in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meminfo);
    TempDir root;
    WriteFile(root / "proc/meminfo", c.meminfo);
    const std::string told = Told(MemorySizeMiB({root / "proc", root / "sys"}));
    // Only the start is compared, because the error text goes on with the path of the temporary
    // directory.
    EXPECT_EQ(told.substr(0, c.expected.size()), c.expected);
    // Printed as it is, the text must not end the line: the next fact follows on it.
    EXPECT_NE(told.back(), '\n');
  }
  EXPECT_EQ(Told(MemorySizeMiB({"/nonexistent", "/nonexistent"})),
            "error: Error getting memory info: cannot read /nonexistent/meminfo");
}

TEST(DiskSizeMiB, SumsWholePhysicalDrives) {
  TempDir root;
  WriteFile(root / "sys/block/sda/size", "41943040\n");     // 20 GiB
  WriteFile(root / "sys/block/nvme0n1/size", "2097153\n");  // 1 GiB + one sector
  for (const char* virt : {"loop0", "ram0", "zram0", "dm-0", "md0"})
    WriteFile(root / ("sys/block/" + std::string(virt) + "/size"), "2097152\n");
  // Sizes are in 512-byte sectors: 41943040 make 20480 MiB and 2097153 make 1024 MiB plus one
  // sector, which is dropped, giving 21504. Any of the five virtual devices, if counted, would add
  // another 1024.
  EXPECT_EQ(Told(DiskSizeMiB({root / "proc", root / "sys"})), "21504");
  EXPECT_EQ(Told(DiskSizeMiB({root / "proc", root / "nosys"})),
            "error: Error getting block storage info: cannot list " + (root / "nosys") + "/block");
}

TEST(PhysicalCores, CountsDistinctPackageCorePairs) {
  struct Case {
    int packages, cores, threads;
    std::string expected;
  };
  // Threads of one core share a pair, so the first case has 8 CPUs but 4 cores. Core ids repeat in
  // each package, so counting core ids alone would give 8 instead of 16 in the other two.
  const Case cases[] = {{1, 4, 2, "4"}, {2, 8, 1, "16"}, {2, 8, 2, "16"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempDir root;
    int cpu = 0;
    for (int p = 0; p < c.packages; ++p)
      for (int t = 0; t < c.threads; ++t)
        for (int core = 0; core < c.cores; ++core, ++cpu) {
          std::string dir =
              root / ("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/");
          WriteFile(dir + "physical_package_id", std::to_string(p) + "\n");
          WriteFile(dir + "core_id", std::to_string(core) + "\n");
        }
    // A sibling directory whose name starts with "cpu" but which has no topology must not disturb
    // the count.
    WriteFile(root / "sys/devices/system/cpu/cpufreq/x", "");
    EXPECT_EQ(Told(PhysicalCores({root / "proc", root / "sys"})), c.expected);
  }
  EXPECT_EQ(
      Told(PhysicalCores({"/nonexistent", "/nonexistent"})),
      "error: Error getting CPU info: no processor topology under /nonexistent/devices/system/cpu");
}

TEST(HostFacts, RealHostAnswers) {
  EXPECT_TRUE(MemorySizeMiB({"/proc", "/sys"}));
  EXPECT_TRUE(PhysicalCores({"/proc", "/sys"}));
  EXPECT_FALSE(HostName().empty());
}

}  // namespace
}  // namespace zelkora::system
