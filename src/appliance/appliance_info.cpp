#include "appliance/appliance_info.h"

#include <sys/stat.h>

#include <cerrno>

#include "settings/defaults.h"
#include "system/files.h"
#include "system/properties.h"

namespace zelkora::appliance {

bool GetIsoStatus(const system::Context& context) {
  return system::GetProperty(context.HostPath(settings::kApplianceInfoFile), "iso_details",
                             context.environment) == "true";
}

std::string ApplianceInfoWarning(const system::Context& context) {
  const std::string path = context.HostPath(settings::kApplianceInfoFile);
  struct stat st {};
  // Off the appliance the file is simply absent; only a file that is there yet refused is news.
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return "";
  auto content = system::ReadDataFromFile(path, system::kMaxHostFileSize);
  if (content) return "";
  return "Warning: " + content.error().message + ": not taken as the gateway appliance";
}

}  // namespace zelkora::appliance
