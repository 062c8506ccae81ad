#pragma once

#include <string>

namespace zelkora::appliance {

// True exactly when the appliance information file at `path` holds iso_details=true: the
// program runs on the gateway appliance image.
bool GetIsoStatus(const std::string& path);

}  // namespace zelkora::appliance
