#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "system/context.h"

namespace zelkora::k8s {

// How long a wait for one change watches before the workloads are read again: a pod that can no
// longer start is seen within it.
inline constexpr std::chrono::seconds kWatchSlice{30};

// Waits until every workload of the release "solvane-gw" in `ns` is available, at most
// `timeout`: each round reads the workloads and their pods, then watches the first workload that
// is not available (kubectl's own wait, which watches the object) for at most kWatchSlice.
// Progress goes to the output (a rewritten line on a terminal, plain lines in a log). It ends
// early when a pod cannot start (CannotStart) or `stopped` names a signal that came (0: none). On
// anything but success it prints each workload that is not available with the reason of each pod
// that is not ready, and the line that the gateway is installed but not running. Returns the
// install's exit status: 0 running, 1 not running or unreadable, 128 + the signal that stopped it.
int WaitForGateway(const system::Context& context, const std::string& ns,
                   std::chrono::milliseconds timeout, const std::function<int()>& stopped);

// "Zelkora gateway is installed but not running: ..." naming what to look at.
std::string NotRunningLine(const std::string& ns);

}  // namespace zelkora::k8s
