#include "system/host_facts.h"

namespace zelkora::system {

std::string GetIpAddress() { return ""; }
std::string GetMacAddress(const std::string&) { return ""; }
std::string GetMemorySize(const HostRoots&) { return ""; }
std::string GetHDDSize(const HostRoots&) { return ""; }
std::string GetCPU(const HostRoots&) { return ""; }
std::string HostName() { return ""; }

}  // namespace zelkora::system
