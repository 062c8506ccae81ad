#include "appliance/hostname.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "system/files.h"
#include "system/replace_file.h"

namespace zelkora::appliance {

namespace {

constexpr const char* kK3sUsageMarker = "k3s - Kubernetes";
constexpr const char* kHostsFile = "/etc/hosts";

std::string RenamedMessage(const std::string& old_name, const std::string& new_name) {
  return "Successfully Updated Old host name :  " + old_name + "  to new host name :  " + new_name;
}

}  // namespace

namespace {

constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kLoopbackNames[] = {"localhost", "ip6-localhost", "ip6-loopback"};

// The new name for `name`, or nothing when it is not the old host name or one of its domains.
std::optional<std::string> Renamed(std::string_view name, const std::string& old_name,
                                   const std::string& new_name) {
  // A loopback name, or one of its domains ("localhost.localdomain"), must keep resolving.
  for (const auto loopback : kLoopbackNames)
    if (name == loopback || (name.starts_with(loopback) && name[loopback.size()] == '.'))
      return std::nullopt;
  if (!name.starts_with(old_name)) return std::nullopt;
  if (name.size() != old_name.size() && name[old_name.size()] != '.') return std::nullopt;
  return new_name + std::string(name.substr(old_name.size()));
}

// One line of the hosts file: an address, then names, then perhaps a comment.
std::string RenamedLine(const std::string& line, const std::string& old_name,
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
    const std::string_view word = std::string_view(line).substr(start, stop - start);
    const auto renamed = field == 0 ? std::nullopt : Renamed(word, old_name, new_name);
    result += renamed ? *renamed : std::string(word);
    at = stop;
  }
  return result + line.substr(at);
}

}  // namespace

std::string ReplaceHostName(const std::string& hosts, const std::string& old_name,
                            const std::string& new_name) {
  std::string result;
  size_t start = 0;
  for (;;) {
    const size_t end = hosts.find('\n', start);
    const std::string piece =
        hosts.substr(start, end == std::string::npos ? std::string::npos : end - start);
    result += (old_name.empty() ? piece : RenamedLine(piece, old_name, new_name)) + "\n";
    if (end == std::string::npos) return result;
    start = end + 1;
  }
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
    if (dot == std::string::npos) return true;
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

bool updateHostNameInHostFile(const system::Context& context, const std::string& old_name,
                              const std::string& new_name) {
  context.out() << "Updating the host name in Host file" << std::endl;
  const std::string hosts_file = context.HostPath(kHostsFile);
  auto hosts = system::ReadDataFromFile(hosts_file);
  if (!hosts) {
    // Writing back content that was never read would empty the file.
    context.out() << hosts.error().message << std::endl;
    return false;
  }
  // The added line break stands for the one the plain file writer puts at the end.
  auto written =
      system::ReplaceFileContent(hosts_file, ReplaceHostName(*hosts, old_name, new_name) + "\n");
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
  if (!ValidHostName(args.front())) {
    context.out()
        << "Invalid host name: use 1 to 253 letters, digits, hyphens and dots, at most 63 "
           "between two dots, and no dot or hyphen at the start or end of a part"
        << std::endl;
    return false;
  }
  // Without the old name there is nothing to replace; an empty one would match everywhere.
  if (!old_name) return false;
  const bool set = updateHostName(context, *old_name, args.front());
  const bool written = updateHostNameInHostFile(context, *old_name, args.front());
  return set && written;
}

}  // namespace zelkora::appliance
