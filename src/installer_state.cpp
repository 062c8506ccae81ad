/*
 * Holds one process-wide flag, false until SetIsoStatus stores another value.
 */
#include "installer_state.h"

namespace zelkora::installer {

namespace {
bool g_iso = false;
}

void SetIsoStatus(bool iso) { g_iso = iso; }
bool IsoStatus() { return g_iso; }

}  // namespace zelkora::installer
