#pragma once

#include <string>
#include <vector>

#include "system/context.h"

namespace zelkora::k8s {

// helm's arguments for logging in to `repository` as `user`; the password goes on standard
// input, never on the command line. A `registry_config` file, when given, keeps the login in
// place of helm's own registry configuration.
std::vector<std::string> HelmRegistryLoginArguments(const std::string& user,
                                                    const std::string& repository,
                                                    const std::string& registry_config = "");

// What helm's --password-stdin reads back as `password`: helm drops one final "\n" and then one
// final "\r" from its input, so a password that ends in either is followed by "\r\n", exactly
// what helm drops; any other password goes as it is.
std::string HelmPasswordInput(const std::string& password);

// Logs helm in to `repository` (keeping the login in `registry_config` when given). Prints "Helm
// registry login successful", or "Helm registry login failed" with the command error, and says
// which.
bool HelmRegistryLogin(const system::Context& context, const std::string& user,
                       const std::string& password, const std::string& repository,
                       const std::string& registry_config = "");

// A registry configuration in which helm keeps a login to itself. helm hands a login to a
// credential helper (docker-credential-secretservice, -pass: the keyring) found on PATH whenever
// its configuration holds no credentials at all, even one naming "credsStore" as "" or a file
// of its own; one entry, for a registry never asked about, keeps the login in the file.
inline constexpr const char* kSelfContainedRegistryConfig =
    R"({"auths":{"zelkora-login-check.invalid":{}}})";

// Checks that helm can log in to `repository` and keeps the login nowhere: in a self-contained
// registry configuration in a private directory of the run's own (under TMPDIR, else /tmp, else
// the home directory), removed before it returns. Prints as HelmRegistryLogin does; a directory
// that cannot be made anywhere is a failed login, named.
bool CheckHelmRegistryLogin(const system::Context& context, const std::string& user,
                            const std::string& password, const std::string& repository);

}  // namespace zelkora::k8s
