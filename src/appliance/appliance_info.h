#pragma once

#include "system/context.h"

namespace zelkora::appliance {

// True exactly when the appliance information file holds iso_details=true: the program runs on
// the gateway appliance image.
bool GetIsoStatus(const system::Context& context);

}  // namespace zelkora::appliance
