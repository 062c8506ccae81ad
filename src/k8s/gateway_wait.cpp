#include "k8s/gateway_wait.h"

#include <algorithm>
#include <ostream>

#include "k8s/workload_state.h"
#include "system/duration.h"
#include "system/progress_line.h"
#include "system/signals.h"

namespace zelkora::k8s {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A round shorter than this (a workload kubectl cannot find, a condition met while another is
// not) is stretched to it, so that no round follows another without a pause.
constexpr milliseconds kShortestRound{2000};

std::string ReadyField(const WorkloadState& w) {
  if (w.kind == "DaemonSet") return "{.status.numberAvailable}";
  if (w.kind == "Deployment") return "{.status.availableReplicas}";
  return "{.status.readyReplicas}";
}

int Report(const system::Context& context, const std::string& ns, const std::string& headline,
           const std::vector<WorkloadState>& workloads) {
  // The report names each pod's reason with the crashing containers' last lines.
  std::ostream& out = context.out();
  out << headline << "\n";
  for (const WorkloadState& w : workloads) {
    if (w.Available()) continue;
    for (const std::string& line : WorkloadLines(w, "  ")) out << line << "\n";
  }
  out << NotRunningLine(ns) << std::endl;
  return 1;
}

}  // namespace

std::string NotRunningLine(const std::string& ns) {
  return "Zelkora gateway is installed but not running: see `zelkora-collector-start status -n " +
         ns + "` and `kubectl get pods -n " + ns + "`";
}

int WaitForGateway(const system::Context& context, const std::string& ns, milliseconds timeout,
                   const std::function<int()>& stopped) {
  const auto deadline = Clock::now() + timeout;
  std::ostream& out = context.out();
  const auto unreadable = [&](const std::string& error) {
    out << "The gateway's workloads could not be read: " << error << "\n"
        << NotRunningLine(ns) << std::endl;
    return 1;
  };
  auto release = ReadRelease(context, ns);
  if (!release) return unreadable(release.error().message);
  if (!*release) return unreadable("the release solvane-gw is not installed");
  const std::vector<WorkloadRef> refs = WorkloadsInManifest((*release)->manifest);
  const std::string what = "Waiting up to " + system::FormatDuration(timeout) +
                           " for the gateway's workloads to be ready";
  system::ProgressLine progress(context.output);
  for (;;) {
    auto workloads = ReadWorkloads(context, ns, refs, /*logs=*/false);
    if (!workloads) {
      progress.Done();
      return unreadable(workloads.error().message);
    }
    const auto ready = std::count_if(workloads->begin(), workloads->end(),
                                     [](const WorkloadState& w) { return w.Available(); });
    if (ready == static_cast<long>(workloads->size())) {
      progress.Done();
      out << "Every workload of the gateway is ready (" << ready << " of " << workloads->size()
          << ")" << std::endl;
      return 0;
    }
    const auto full = [&] {
      auto with_logs = ReadWorkloads(context, ns, refs, /*logs=*/true);
      return with_logs ? *with_logs : *workloads;
    };
    const bool stuck = std::any_of(workloads->begin(), workloads->end(), [](const auto& w) {
      return std::any_of(w.pods.begin(), w.pods.end(), CannotStart);
    });
    if (stuck) {
      progress.Done();
      return Report(context, ns, "A pod of the gateway cannot start:", full());
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) {
      progress.Done();
      return Report(context, ns,
                    "The gateway did not run within " + system::FormatDuration(timeout) + ":",
                    full());
    }
    progress.Report(what,
                    std::to_string(ready) + " of " + std::to_string(workloads->size()) + " ready",
                    system::FormatDuration(left));
    if (stopped() != 0) break;
    const WorkloadState& first =
        *std::find_if(workloads->begin(), workloads->end(),
                      [](const WorkloadState& w) { return !w.Available(); });
    const long long slice_s = std::max<long long>(
        1, std::min<long long>((left.count() + 999) / 1000, kWatchSlice.count()));
    const auto round_start = Clock::now();
    context.Execute("kubectl",
                    {"wait", first.kind + "/" + first.name, "-n", ns,
                     "--for=jsonpath=" + ReadyField(first) + "=" + std::to_string(first.desired),
                     "--timeout=" + std::to_string(slice_s) + "s"});
    if (stopped() != 0) break;
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - round_start);
    if (took < kShortestRound) context.clock.Sleep(kShortestRound - took);
    if (stopped() != 0) break;
  }
  progress.Done();
  const int signal_number = stopped();
  out << "Stopped by " << system::SignalName(signal_number)
      << " while waiting: the gateway is installed and left as it is; "
         "`zelkora-collector-start status -n "
      << ns << "` shows how it runs" << std::endl;
  return 128 + signal_number;
}

}  // namespace zelkora::k8s
