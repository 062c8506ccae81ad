/*
 * Gathers facts about the host as text: addresses from getifaddrs, the memory, disk and core
 * figures from files under the given proc and sys roots, and the host name from uname. The network
 * functions first collect InterfaceAddress values, then choose or search among them. The proc and
 * sys functions build on small readers that turn a failed read or malformed number into an empty
 * optional, which leaves each caller to skip that item or to fail with its own message. Nothing is
 * cached, so two calls can see different states of the host.
 */
#include "system/host_facts.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "system/files.h"

namespace zelkora::system {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

int PrefixLength(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const unsigned char* bytes = nullptr;
  size_t size = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    size = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    size = 16;
  } else {
    return 0;
  }
  int bits = 0;
  for (size_t i = 0; i < size; ++i) bits += __builtin_popcount(bytes[i]);
  return bits;
}

// Every IP address of the host, in the order the kernel reports them.
bool ListAddresses(std::vector<InterfaceAddress>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs may report an interface without an address, so the pointer is checked before its
    // family is read.
    if (it->ifa_addr == nullptr) continue;
    InterfaceAddress entry;
    entry.interface = it->ifa_name;
    entry.family = it->ifa_addr->sa_family;
    if (entry.family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
      entry.address.assign(b, b + 4);
    } else if (entry.family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
      entry.address.assign(b, b + 16);
    } else {
      // Other families, such as the link-layer entries HardwareAddress looks for, are not IP
      // addresses.
      continue;
    }
    entry.prefix_length = PrefixLength(it->ifa_netmask);
    out.push_back(std::move(entry));
  }
  // The entries hold copies of the name and the address bytes, so they stay valid once the list is
  // freed.
  freeifaddrs(list);
  return true;
}

bool IsIpv4Mapped(const std::vector<std::uint8_t>& a) {
  if (a.size() != 16) return false;
  for (int i = 0; i < 10; ++i)
    if (a[static_cast<size_t>(i)] != 0) return false;
  return a[10] == 0xff && a[11] == 0xff;
}

// The byte count, not `family`, selects the format. A mapped address is written in dotted form
// from its last four bytes, and any size other than 4 or 16 leaves the zeroed buffer, hence "".
std::string AddressText(const InterfaceAddress& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.address.size() == 4) {
    inet_ntop(AF_INET, a.address.data(), text, sizeof text);
  } else if (IsIpv4Mapped(a.address)) {
    inet_ntop(AF_INET, a.address.data() + 12, text, sizeof text);
  } else if (a.address.size() == 16) {
    inet_ntop(AF_INET6, a.address.data(), text, sizeof text);
  }
  return text;
}

// The hardware address of `name` from its link-layer entry; empty when it has none. An all-zero
// address (loopback) and a tunnel's IP-shaped address are not hardware addresses.
std::vector<std::uint8_t> HardwareAddress(const std::string& name) {
  std::vector<std::uint8_t> hw;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return hw;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET || name != it->ifa_name)
      continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    bool tunnel = ll->sll_hatype == ARPHRD_TUNNEL || ll->sll_hatype == ARPHRD_TUNNEL6 ||
                  ll->sll_hatype == ARPHRD_SIT || ll->sll_hatype == ARPHRD_IPGRE;
    // Leaves the loop instead of returning, because the list must still be freed below; `hw` is
    // still empty here.
    if (tunnel) break;
    // sll_halen can exceed the 8 bytes that sll_addr holds, as with InfiniBand's 20-byte
    // addresses, so the copy is bounded by the array.
    hw.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
    break;
  }
  freeifaddrs(list);
  if (std::all_of(hw.begin(), hw.end(), [](std::uint8_t b) { return b == 0; })) hw.clear();
  return hw;
}

// Drops the cause of a failed read; a caller that reports the failure names the path itself.
std::optional<std::string> ReadText(const std::string& path) {
  auto content = ReadDataFromFile(path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

// A decimal number of at most 19 digits, trailing blanks and line breaks allowed.
std::optional<std::uint64_t> ParseUnsigned(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so the loop cannot overflow.
  // Accepting 20 digits would lose that guarantee.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The names in directory `path`, sorted; nothing when it cannot be listed.
std::optional<std::vector<std::string>> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string ChooseIpv4(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses) {
    if (a.address.size() == 4) {
      if (a.address[0] == 127) continue;
      return AddressText(a);
    }
    if (IsIpv4Mapped(a.address)) {
      if (a.address[12] == 127) continue;
      return AddressText(a);
    }
  }
  return "";
}

std::string FormatCidr(const InterfaceAddress& address) {
  return AddressText(address) + "/" + std::to_string(address.prefix_length);
}

std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ':';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xf];
  }
  return out;
}

std::string GetIpAddress() {
  std::vector<InterfaceAddress> addresses;
  if (!ListAddresses(addresses)) return "";
  return ChooseIpv4(addresses);
}

std::string GetMacAddress(const std::string& currentIP) {
  std::vector<InterfaceAddress> addresses;
  if (!ListAddresses(addresses)) return "";
  // Interfaces in index order, each with its addresses in the order the kernel lists them.
  std::vector<std::pair<unsigned, std::string>> interfaces;
  // The array ends with an entry whose index is 0. If it cannot be obtained, `interfaces` stays
  // empty and the result is "".
  if (struct if_nameindex* names = if_nameindex()) {
    for (struct if_nameindex* n = names; n->if_index != 0; ++n)
      interfaces.emplace_back(n->if_index, n->if_name);
    if_freenameindex(names);
  }
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& [index, name] : interfaces) {
    for (const auto& a : addresses) {
      if (a.interface != name) continue;
      if (FormatCidr(a).find(currentIP) == std::string::npos) continue;
      // The first match ends the search even if that interface has no hardware address; the result
      // is then "" and no later interface is tried.
      return FormatHardwareAddress(HardwareAddress(name));
    }
  }
  return "";
}

Result<std::string> MemorySizeMiB(const HostRoots& roots) {
  auto meminfo = ReadText(roots.proc + "/meminfo");
  if (!meminfo) return Fail("Error getting memory info: cannot read " + roots.proc + "/meminfo");
  std::istringstream lines(*meminfo);
  std::string line;
  while (std::getline(lines, line)) {
    // "MemTotal:" is 9 characters long, which is where the number's text starts in the substr
    // below.
    if (!line.starts_with("MemTotal:")) continue;
    std::istringstream fields(line.substr(9));
    std::string number, unit;
    fields >> number >> unit;
    auto kib = ParseUnsigned(number);
    // Multiplies before dividing, so only the final result is rounded down: 16384000 kB gives
    // 16000. A malformed number or another unit ends the loop and takes the same failure as a
    // missing line.
    if (kib && unit == "kB") return std::to_string(*kib * 1024 / kMiB);
    break;
  }
  return Fail("Error getting memory info: no MemTotal in " + roots.proc + "/meminfo");
}

Result<std::string> DiskSizeMiB(const HostRoots& roots) {
  auto devices = DirectoryEntries(roots.sys + "/block");
  if (!devices)
    return Fail("Error getting block storage info: cannot list " + roots.sys + "/block");
  // Bytes are summed over all drives and divided once at the end, so the fractions add up: two
  // drives of 3072 sectors are 1.5 MiB each and give 3, not 2.
  std::uint64_t total = 0;
  for (const auto& name : *devices) {
    // Only whole physical drives: /sys/block lists no partitions, but also holds the kernel's
    // virtual devices (loop, RAM disks, device-mapper and software RAID views of real drives).
    if (name.starts_with("loop") || name.starts_with("ram") || name.starts_with("zram") ||
        name.starts_with("dm-") || name.starts_with("md"))
      continue;
    auto sectors_text = ReadText(roots.sys + "/block/" + name + "/size");
    auto sectors = sectors_text ? ParseUnsigned(*sectors_text) : std::nullopt;
    // A drive whose size cannot be read or parsed adds nothing and does not fail the whole figure;
    // with no countable drive the result is "0".
    if (!sectors) continue;
    total += *sectors * 512;  // the kernel counts 512-byte sectors whatever the drive's own size
  }
  return std::to_string(total / kMiB);
}

Result<std::string> PhysicalCores(const HostRoots& roots) {
  const std::string cpu_dir = roots.sys + "/devices/system/cpu";
  auto entries = DirectoryEntries(cpu_dir).value_or(std::vector<std::string>{});
  // Core ids are unique only within a package, so the pair identifies a core. Hardware threads of
  // one core report the same pair and collapse in the set: cpu0 and cpu4, both with package 0 and
  // core 0, count once.
  std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
  for (const auto& name : entries) {
    // Keeps cpu0, cpu1 and so on, but not cpufreq or cpuidle. The size test is needed because
    // all_of is true for the empty rest of a bare "cpu".
    if (!name.starts_with("cpu") || name.size() == 3 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    auto package_text = ReadText(cpu_dir + "/" + name + "/topology/physical_package_id");
    auto core_text = ReadText(cpu_dir + "/" + name + "/topology/core_id");
    auto package = package_text ? ParseUnsigned(*package_text) : std::nullopt;
    auto core = core_text ? ParseUnsigned(*core_text) : std::nullopt;
    // A processor that lacks either id is left out; only when none has both does the function
    // fail.
    if (!package || !core) continue;
    cores.emplace(*package, *core);
  }
  if (cores.empty()) return Fail("Error getting CPU info: no processor topology under " + cpu_dir);
  return std::to_string(cores.size());
}

std::string FactOrReport(const Result<std::string>& fact, std::ostream& out) {
  if (!fact) out << fact.error().message;
  return fact.value_or("");
}

std::string HostName() {
  utsname names{};
  if (uname(&names) != 0) return "";
  return names.nodename;
}

}  // namespace zelkora::system
