#pragma once

namespace zelkora::settings {

// Host of the public registry that serves the gateway's charts and images.
inline constexpr const char* kDefaultRegistry = "registry.zelkora.com";

// The appliance image's information file: iso_details=true on the image, APPLIANCE_MODEL.
inline constexpr const char* kApplianceInfoFile = "/var/voz/info.properties";

}  // namespace zelkora::settings
