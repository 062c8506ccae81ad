#pragma once

#include <string>

namespace zelkora::settings {

// Address of the troubleshooting guide printed after a failed check.
inline constexpr const char* kTroubleshootingGuide =
    "https://docs.zelkora.com/platform-features/solvane-gateways/solvane-troublesooting-guide/";

// What a failed check prints before its failure line.
inline std::string TroubleshootingNote() {
  return std::string("Please check troubleshooting document for more information. \n") +
         kTroubleshootingGuide + "\n";
}

}  // namespace zelkora::settings
