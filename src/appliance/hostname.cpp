#include "appliance/hostname.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "system/files.h"
#include "system/replace_file.h"
#include "system/text.h"

namespace zelkora::appliance {

namespace {

constexpr const char* kK3sUsageMarker = "k3s - Kubernetes";
constexpr const char* kHostsFile = "/etc/hosts";

std::string RenamedMessage(const std::string& old_name, const std::string& new_name) {
  return "Successfully Updated Old host name :  " + old_name + "  to new host name :  " + new_name;
}

std::string NotRenamedMessage(const std::string& new_name) {
  return "Failed to update the host name to " + new_name + ": nothing was changed";
}

// Linux keeps at most 64 bytes of host name (HOST_NAME_MAX).
constexpr size_t kMaxHostName = 64;
constexpr size_t kMaxLabel = 63;
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kLoopbackNames[] = {"localhost", "ip6-localhost", "ip6-loopback"};

// True when `name` begins with `prefix` and goes on with nothing or a dot, letters compared
// without regard to case, as host names are.
bool NameOrDomainOf(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  if (!system::EqualsIgnoringCase(name.substr(0, prefix.size()), prefix)) return false;
  return name.size() == prefix.size() || name[prefix.size()] == '.';
}

// The new name for `name`, or nothing when it is not the old host name or one of its domains.
std::optional<std::string> Renamed(std::string_view name, const std::string& old_name,
                                   const std::string& new_name) {
  // A loopback name, or one of its domains ("localhost.localdomain"), must keep resolving.
  for (const auto loopback : kLoopbackNames)
    if (NameOrDomainOf(name, loopback)) return std::nullopt;
  if (!NameOrDomainOf(name, old_name)) return std::nullopt;
  return new_name + std::string(name.substr(old_name.size()));
}

// One line of the hosts file: an address, then names, then perhaps a comment.
std::string RenamedLine(std::string_view line, const std::string& old_name,
                        const std::string& new_name) {
  const size_t comment = line.find('#');
  const size_t end = comment == std::string::npos ? line.size() : comment;
  std::string result;
  size_t at = 0;
  for (int field = 0;; ++field) {
    const size_t start = line.find_first_not_of(kBlanks, at);
    if (start == std::string::npos || start >= end) break;
    size_t stop = line.find_first_of(kBlanks, start);
    if (stop == std::string::npos || stop > end) stop = end;
    result += line.substr(at, start - at);
    const std::string_view word = line.substr(start, stop - start);
    const auto renamed = field == 0 ? std::nullopt : Renamed(word, old_name, new_name);
    result += renamed ? *renamed : std::string(word);
    at = stop;
  }
  result += line.substr(at);
  return result;
}

// A name that a resolver would read as an IPv4 address: every dotted, decimal, octal or hex form
// inet_aton takes, and any name whose last part is all digits (no top-level domain is).
bool ReadsAsAddress(const std::string& name) {
  in_addr address{};
  if (::inet_aton(name.c_str(), &address) != 0) return true;
  const std::string_view last = std::string_view(name).substr(name.rfind('.') + 1);
  return std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string ReplaceHostName(const std::string& hosts, const std::string& old_name,
                            const std::string& new_name) {
  if (old_name.empty()) return hosts;
  std::string result;
  size_t start = 0;
  while (start < hosts.size()) {
    const size_t end = hosts.find('\n', start);
    const size_t stop = end == std::string::npos ? hosts.size() : end;
    result += RenamedLine(std::string_view(hosts).substr(start, stop - start), old_name, new_name);
    result += '\n';
    start = stop + 1;
  }
  return result;
}

bool ValidHostName(const std::string& name) {
  if (name.empty() || name.size() > kMaxHostName) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label = std::string_view(name).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
        return false;
    if (dot == std::string::npos) return !ReadsAsAddress(name);
    start = dot + 1;
  }
}

bool updateHostName(const system::Context& context, const std::string& old_name,
                    const std::string& new_name) {
  context.out() << "Updating the host name" << std::endl;
  auto set = context.Execute("hostnamectl", {"set-hostname", new_name});
  if (!set.ok()) {
    context.out() << *set.error << std::endl;
    return false;
  }
  context.out() << RenamedMessage(old_name, new_name) << std::endl;
  return true;
}

Result<std::string> ReadHostsFile(const system::Context& context) {
  auto hosts = system::ReadDataFromFile(context.HostPath(kHostsFile), system::kMaxHostFileSize);
  if (!hosts) return std::unexpected(hosts.error());
  return hosts;
}

bool updateHostNameInHostFile(const system::Context& context, const std::string& hosts,
                              const std::string& old_name, const std::string& new_name) {
  context.out() << "Updating the host name in Host file" << std::endl;
  auto written = system::ReplaceFileContent(context.HostPath(kHostsFile),
                                            ReplaceHostName(hosts, old_name, new_name));
  if (!written) {
    context.out() << written.error().message << std::endl;
    return false;
  }
  context.out() << RenamedMessage(old_name, new_name) << "  in hosts file" << std::endl;
  return true;
}

bool UpdateHostname(const system::Context& context, const std::vector<std::string>& args) {
  // A failure to run k3s leaves only the failure text, which never holds the marker.
  if (context.Execute("k3s", {}).output.find(kK3sUsageMarker) != std::string::npos) {
    context.out() << "Unable to update hostname. Try to update before installing k3s" << std::endl;
    return false;
  }
  std::optional<std::string> old_name = context.host_name();
  if (old_name && old_name->empty()) old_name.reset();
  if (!old_name) context.out() << "Failed to get Host name." << std::endl;
  if (args.size() != 1) {
    context.out() << "Required values missing/Invalid command usage. Please check the command "
                     "Usage..!!"
                  << std::endl;
    return false;
  }
  // The name goes to hostnamectl as an argument and into the hosts file as a word: anything
  // but a host name could be read as an option or break the file into other lines.
  const std::string& new_name = args.front();
  if (!ValidHostName(new_name)) {
    context.out() << "Invalid host name: use 1 to 64 letters, digits, hyphens and dots, at most "
                     "63 between two dots, no dot or hyphen at the start or end of a part, and "
                     "not an IP address"
                  << std::endl;
    return false;
  }
  // Without the old name there is nothing to replace; an empty one would match everywhere.
  if (!old_name) return false;
  // The host name and the hosts file change together or not at all: a host whose own name is
  // not mapped makes sudo complain on every call.
  auto hosts = ReadHostsFile(context);
  if (!hosts) {
    context.out() << hosts.error().message << std::endl << NotRenamedMessage(new_name) << std::endl;
    return false;
  }
  if (!updateHostName(context, *old_name, new_name)) {
    context.out() << NotRenamedMessage(new_name) << std::endl;
    return false;
  }
  if (updateHostNameInHostFile(context, *hosts, *old_name, new_name)) return true;
  auto restored = context.Execute("hostnamectl", {"set-hostname", *old_name});
  if (restored.ok()) {
    context.out() << NotRenamedMessage(new_name) << std::endl;
  } else {
    context.out() << *restored.error << std::endl
                  << "Failed to update the host name in the hosts file: the host is named "
                  << new_name << ", but " << kHostsFile << " still names " << *old_name
                  << std::endl;
  }
  return false;
}

}  // namespace zelkora::appliance
