#pragma once

#include <string>

namespace zelkora::settings {

// Host of the public registry that serves the gateway's charts and images.
inline constexpr const char* kDefaultRegistry = "registry.zelkora.com";

// The appliance image's information file: iso_details=true on the image, APPLIANCE_MODEL.
inline constexpr const char* kApplianceInfoFile = "/var/voz/info.properties";

// Address of the troubleshooting guide printed after a failed check.
inline constexpr const char* kTroubleshootingGuide =
    "https://docs.zelkora.com/platform-features/solvane-gateways/solvane-troublesooting-guide/";

// What a failed check prints before its failure line.
inline std::string TroubleshootingNote() {
  return std::string("Please check troubleshooting document for more information. \n") +
         kTroubleshootingGuide + "\n";
}

}  // namespace zelkora::settings
