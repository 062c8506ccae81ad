/*
 * Looks up one property in the appliance information file and compares its value with the exact
 * text "true".
 */
#include "appliance/appliance_info.h"

#include "settings/defaults.h"
#include "system/properties.h"

namespace zelkora::appliance {

bool GetIsoStatus(const system::Context& context) {
  return system::GetProperty(context.HostPath(settings::kApplianceInfoFile), "iso_details",
                             context.environment) == "true";
}

}  // namespace zelkora::appliance
