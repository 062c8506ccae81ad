#pragma once

#include <string>

#include "system/context.h"

namespace zelkora::appliance {

// True exactly when the appliance information file holds iso_details=true: the program runs on
// the gateway appliance image.
bool GetIsoStatus(const system::Context& context);

// The line for standard error when the appliance information file is there but is refused
// (not a regular file, larger than its bound, unreadable): the host is then not taken as the
// appliance, and the operator learns why. "" when the file reads, or is not there at all.
std::string ApplianceInfoWarning(const system::Context& context);

}  // namespace zelkora::appliance
