#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelkora::settings {

struct SolvaneConfig;
struct InstallSettings;

// One key of the install configuration file (--registration-config): where the reader puts its
// value and what the value does to the install's settings.
struct ConfigurationKey {
  // The key, a nested one as its path joined by "." ("proxy.proxy-ip",
  // "kestro.resources.limits.memory").
  std::string_view path;
  // The field of the file's record that holds the value.
  std::string& (*in_file)(SolvaneConfig&);
  // The setting it goes to: an option, which it fills when the command line left it empty, or a
  // setting of no option (a memory limit, which it replaces when it is not empty).
  std::string& (*setting)(InstallSettings&);
  bool replaces = false;
};

// Every key the file knows. The reader reads exactly these, the merge applies them, the unknown
// key warning and the operator's documentation are checked against them.
std::span<const ConfigurationKey> ConfigurationKeyTable();

// The paths of ConfigurationKeyTable(), in its order.
std::span<const std::string_view> ConfigurationKeys();

}  // namespace zelkora::settings
