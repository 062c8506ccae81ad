#pragma once

// Renaming the appliance host before K3s is installed on it.

#include <string>
#include <vector>

#include "system/context.h"

namespace zelkora::appliance {

// The hosts file text with `old_name` renamed to `new_name` in every piece between line
// breaks, each piece followed by a line break, the piece after the last line break included.
// Only whole host names after a line's address are renamed: a name equal to `old_name`, or
// beginning with `old_name` and a dot (gw-a.lab becomes gw-b.lab); longer words holding it
// (db.gw-a-lab.example), comments, the loopback names localhost, ip6-localhost and
// ip6-loopback, and every blank stay as they are. An empty `old_name` renames nothing.
std::string ReplaceHostName(const std::string& hosts, const std::string& old_name,
                            const std::string& new_name);

// True for a host name as RFC 1123 allows it: 1 to 253 characters, labels of 1 to 63 letters,
// digits and hyphens separated by single dots, no label beginning or ending with a hyphen.
bool ValidHostName(const std::string& name);

// Sets the system's host name through hostnamectl and prints the outcome; true when set.
bool updateHostName(const system::Context& context, const std::string& old_name,
                    const std::string& new_name);

// Renames the old name to the new one in the hosts file and prints the outcome; true when
// written. A file that cannot be read is left as it is; a failed write leaves the old content
// whole.
bool updateHostNameInHostFile(const system::Context& context, const std::string& old_name,
                              const std::string& new_name);

// The action of `setup updatehostname` with its positional arguments. Refuses once K3s is
// installed, and renames nothing without exactly one argument that is a valid host name or
// without the old name (the context's host name). True when both the host name and the hosts
// file were updated.
bool UpdateHostname(const system::Context& context, const std::vector<std::string>& args);

}  // namespace zelkora::appliance
