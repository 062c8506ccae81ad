#pragma once

// Renaming the appliance host before K3s is installed on it.

#include <string>
#include <vector>

#include "system/context.h"
#include "system/error.h"

namespace zelkora::appliance {

// The hosts file text with `old_name` renamed to `new_name`, every line kept as it is apart from
// the renamed names, and a final line break added only to a last line that lacks one (so no
// empty line is ever added). Only whole host names after a line's address are renamed, letters
// compared without regard to case: a name equal to `old_name`, or beginning with `old_name` and a
// dot (gw-a.lab becomes gw-b.lab); longer words holding it (db.gw-a-lab.example), comments, the
// loopback names localhost, ip6-localhost and ip6-loopback, and every blank stay as they are. An
// empty `old_name` renames nothing.
std::string ReplaceHostName(const std::string& hosts, const std::string& old_name,
                            const std::string& new_name);

// True for a host name that Linux can hold and RFC 1123 allows: 1 to 64 characters, labels of 1
// to 63 letters, digits and hyphens separated by single dots, no label beginning or ending with a
// hyphen, and nothing that reads as an IPv4 address ("1.2.3.4", a last label of digits alone).
bool ValidHostName(const std::string& name);

// Sets the system's host name through hostnamectl and prints the outcome; true when set.
bool updateHostName(const system::Context& context, const std::string& old_name,
                    const std::string& new_name);

// The hosts file's content, or the read error.
Result<std::string> ReadHostsFile(const system::Context& context);

// Writes `hosts` (the file's content as read) back with the old name renamed to the new one and
// prints the outcome; true when written. A failed write leaves the old content whole.
bool updateHostNameInHostFile(const system::Context& context, const std::string& hosts,
                              const std::string& old_name, const std::string& new_name);

// The action of `setup updatehostname` with its positional arguments. Refuses once K3s is
// installed, and renames nothing without exactly one argument that is a valid host name or
// without the old name (the context's host name). The host name and the hosts file change
// together or not at all: an unreadable hosts file or a failed hostnamectl changes nothing, and a
// failed write of the hosts file sets the old host name back; the last line then says the rename
// failed. True when both were updated.
bool UpdateHostname(const system::Context& context, const std::vector<std::string>& args);

}  // namespace zelkora::appliance
