#include "appliance/appliance_info.h"

#include "system/properties.h"

namespace zelkora::appliance {

bool GetIsoStatus(const std::string& path) {
  return system::GetProperty(path, "iso_details") == "true";
}

}  // namespace zelkora::appliance
