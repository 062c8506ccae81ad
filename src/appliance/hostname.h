#pragma once

// Renaming the appliance host before K3s is installed on it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "system/context.h"

namespace zelkora::appliance {

// The operating system's host name, or nothing when it cannot be had.
using HostNameSource = std::function<std::optional<std::string>()>;

struct HostnameSeams {
  HostNameSource host_name;  // empty: the operating system's
};

// The hosts file text with `old_name` replaced by `new_name` in every piece between line
// breaks (plain text, case-sensitive, left to right, also inside longer words), each piece
// followed by a line break, the piece after the last line break included. An empty
// `old_name` replaces nothing.
std::string ReplaceHostName(const std::string& hosts, const std::string& old_name,
                            const std::string& new_name);

// Sets the system's host name through hostnamectl and prints the outcome.
void updateHostName(const system::Context& context, const std::string& old_name,
                    const std::string& new_name);

// Replaces the old name by the new one in the hosts file and prints the outcome. A file that
// cannot be read is left as it is; a failed write leaves the old content whole.
void updateHostNameInHostFile(const system::Context& context, const std::string& old_name,
                              const std::string& new_name);

// The action of `setup updatehostname` with its positional arguments. Refuses once K3s is
// installed, and renames nothing without exactly one argument or without the old name.
void UpdateHostname(const system::Context& context, const std::vector<std::string>& args,
                    const HostnameSeams& seams = {});

}  // namespace zelkora::appliance
