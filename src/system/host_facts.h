#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "system/error.h"

namespace zelkora::system {

// Roots of the kernel's pseudo file systems (Context::KernelRoots); tests point them at fixture
// trees.
struct HostRoots {
  std::string proc;
  std::string sys;
};

// The host's first non-loopback IPv4 address in kernel order, or "".
std::string GetIpAddress();
// Hardware address of the first interface whose "addr/prefix" text contains `currentIP`.
std::string GetMacAddress(const std::string& currentIP);
// Usable memory, total whole-disk size (MiB) and physical cores as decimal text; a failure is
// "Error getting ... info: <why>".
Result<std::string> MemorySizeMiB(const HostRoots& roots);
Result<std::string> DiskSizeMiB(const HostRoots& roots);
Result<std::string> PhysicalCores(const HostRoots& roots);
// The fact's value; a failure's text goes to `out` as it is, without a line end (the reports of
// several facts run on together), and gives "".
std::string FactOrReport(const Result<std::string>& fact, std::ostream& out);

// The pure halves, for tests.
struct InterfaceAddress {
  std::string interface;
  int family = 0;                     // AF_INET or AF_INET6
  std::vector<std::uint8_t> address;  // 4 or 16 bytes
  int prefix_length = 0;
};
std::string ChooseIpv4(const std::vector<InterfaceAddress>& addresses);
std::string FormatCidr(const InterfaceAddress& address);
std::string FormatHardwareAddress(const std::vector<std::uint8_t>& bytes);

// The operating system's host name, or "".
std::string HostName();

}  // namespace zelkora::system
