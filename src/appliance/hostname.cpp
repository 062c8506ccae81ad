#include "appliance/hostname.h"

#include <iostream>

#include "appliance/hosts_file.h"
#include "system/files.h"
#include "system/host_facts.h"

namespace zelkora::appliance {

namespace {

constexpr const char* kK3sUsageMarker = "k3s - Kubernetes";

std::optional<std::string> SystemHostName() {
  std::string name = system::HostName();
  if (name.empty()) return std::nullopt;
  return name;
}

std::string RenamedLine(const std::string& old_name, const std::string& new_name) {
  return "Successfully Updated Old host name :  " + old_name + "  to new host name :  " + new_name;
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
    size_t from = 0;
    for (size_t at; !old_name.empty() && (at = piece.find(old_name, from)) != std::string::npos;
         from = at + old_name.size())
      result += piece.substr(from, at - from) + new_name;
    result += piece.substr(from) + "\n";
    if (end == std::string::npos) return result;
    start = end + 1;
  }
}

void updateHostName(const system::Context& context, const std::string& old_name,
                    const std::string& new_name) {
  std::cout << "Updating the host name" << std::endl;
  auto set = context.Execute("hostnamectl", {"set-hostname", new_name});
  if (!set.ok()) {
    std::cout << *set.error << std::endl;
    return;
  }
  std::cout << RenamedLine(old_name, new_name) << std::endl;
}

void updateHostNameInHostFile(const system::Context& context, const std::string& old_name,
                              const std::string& new_name) {
  std::cout << "Updating the host name in Host file" << std::endl;
  auto hosts = system::ReadDataFromFile(context.paths.hosts);
  if (!hosts) {
    // Writing back content that was never read would empty the file.
    std::cout << hosts.error().message << std::endl;
    return;
  }
  // The added line break stands for the one the plain file writer puts at the end.
  auto written =
      ReplaceFileContent(context.paths.hosts, ReplaceHostName(*hosts, old_name, new_name) + "\n");
  if (!written) {
    std::cout << written.error().message << std::endl;
    return;
  }
  std::cout << RenamedLine(old_name, new_name) << "  in hosts file" << std::endl;
}

void UpdateHostname(const system::Context& context, const std::vector<std::string>& args,
                    const HostnameSeams& seams) {
  // A failure to run k3s leaves only the failure text, which never holds the marker.
  if (context.Execute("k3s", {}).output.find(kK3sUsageMarker) != std::string::npos) {
    std::cout << "Unable to update hostname. Try to update before installing k3s" << std::endl;
    return;
  }
  std::optional<std::string> old_name = seams.host_name ? seams.host_name() : SystemHostName();
  if (old_name && old_name->empty()) old_name.reset();
  if (!old_name) std::cout << "Failed to get Host name." << std::endl;
  if (args.size() != 1) {
    std::cout << "Required values missing/Invalid command usage. Please check the command "
                 "Usage..!!"
              << std::endl;
    return;
  }
  // Without the old name there is nothing to replace; an empty one would put the new name
  // between every two characters of the hosts file.
  if (!old_name) return;
  updateHostName(context, *old_name, args.front());
  updateHostNameInHostFile(context, *old_name, args.front());
}

}  // namespace zelkora::appliance
