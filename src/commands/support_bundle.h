#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/options.h"
#include "system/context.h"
#include "system/debug_log.h"
#include "system/error.h"

namespace zelkora::commands {

// Bounds of what the archive takes from the cluster, the engine and the data directory.
inline constexpr int kBundleLogLines = 2000;              // of each container
inline constexpr std::size_t kBundleLogBytes = 1 << 20;   // of each container
inline constexpr std::size_t kBundleFileBytes = 1 << 20;  // of each file of the data directory
inline constexpr std::size_t kBundleListedEntries = 10000;

// What stands in the archive for a secret.
inline constexpr const char* kRedacted = "********";

// Removes the secrets of an install from a text before it goes into the archive: every value
// noted (AddSecret), as it is and in Base64, wherever it stands; and the value of every
// "key: value", "key=value" or "\"key\": value" whose key names a password, secret, token, key or
// credential (SecretKeyName), whatever the value.
class Redactor {
 public:
  // An empty value, or one of fewer than four bytes (which would mask ordinary words), notes
  // nothing.
  void AddSecret(std::string_view value);
  std::string Redact(std::string_view text) const;

 private:
  system::MaskedValues forms_;
};

// True for a key such as "API_KEY", "postgres.passwordEncrypted", "snmp_trap_v3_credentials",
// "ProfileToken": one that names a password, secret, token, key or credential.
bool SecretKeyName(std::string_view key);

// One file of the archive: its path below the archive's top directory, and its content.
struct BundleFile {
  std::string path;
  std::string content;
};

// Writes `files` as the tar.gz archive `archive` (which must not exist) through the tar program:
// made in a private directory beside it, mode 0600, then put in place without replacing
// anything. `top` is the archive's top directory. Every file is written as given: redact first.
Status WriteBundle(const system::Context& context, const std::string& archive,
                   const std::string& top, const std::vector<BundleFile>& files);

// support-bundle: collects what support asks for about the gateway of options.environment in
// options.namespace_, with every secret removed, into options.bundle_file (by default
// "zelkora-support-<UTC time>.tar.gz" in the working directory), and prints the archive's path.
// 0 when it was written, 1 when it could not be.
OrFatal<int> RunSupportBundle(const system::Context& context, settings::Options& options,
                              const std::vector<std::string>& args);

}  // namespace zelkora::commands
