#pragma once

namespace zelkora::installer {

// The installers' own copy of the appliance flag, fixed once at start.
void SetIsoStatus(bool iso);
bool IsoStatus();

}  // namespace zelkora::installer
