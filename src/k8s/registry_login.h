#pragma once

#include <string>
#include <vector>

#include "system/context.h"

namespace zelkora::k8s {

// helm's arguments for logging in to `repository` as `user`; the password goes on standard
// input, never on the command line.
std::vector<std::string> HelmRegistryLoginArguments(const std::string& user,
                                                    const std::string& repository);

// What helm's --password-stdin reads back as `password`: helm drops one final "\n" and then one
// final "\r" from its input, so a password that ends in either is followed by "\r\n", exactly
// what helm drops; any other password goes as it is.
std::string HelmPasswordInput(const std::string& password);

// Logs helm in to `repository`. Prints "Helm registry login successful", or "Helm registry
// login failed" with the command error, and says which.
bool HelmRegistryLogin(const system::Context& context, const std::string& user,
                       const std::string& password, const std::string& repository);

}  // namespace zelkora::k8s
