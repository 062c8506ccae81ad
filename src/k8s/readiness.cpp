/*
 * Decides whether a host and its cluster meet the gateway's needs, in two independent parts.
 * CheckSystemRequirements compares memory, disk and cores with fixed minimums. CheckDnsStatus runs
 * the repository, coredns and cloud checks in that order, leaves out those named in SkippedChecks
 * and stops at the first failure. The repository and cloud are tried both from the node and from a
 * validator pod, by name lookup when no proxy is set and through the proxy otherwise. Each check
 * prints its own reason for failing and returns a bool, while ShowSpinner is given the texts for
 * the verdict.
 */
#include "k8s/readiness.h"

#include <charconv>

#include "cloud/proxy_probe.h"
#include "k8s/validator_pod.h"
#include "settings/troubleshooting.h"
#include "system/console.h"
#include "system/printable_text.h"
#include "system/text.h"

namespace zelkora::k8s {

namespace {

constexpr const char* kSpinnerColor = "green";
// The API server's service in the default namespace, a name that a standard cluster's own DNS
// answers, so looking it up needs nothing outside the cluster.
constexpr const char* kClusterDnsName = "kubernetes.default";

// A host fact as a number; a missing or garbled fact is 0 and so fails its minimum.
unsigned long long FactValue(const std::string& text) {
  unsigned long long value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text has to be digits: "16384" gives 16384, while "16384 MB", "-1", an empty text
  // and a number too large for the type all give 0.
  return error == std::errc() && stop == end ? value : 0;
}

// The protocol is not handed to the pod; only the node's probe receives it.
PodProxy ProxyOf(const ReachabilityInputs& in) {
  return {in.proxyIp, in.proxyPort, in.userName, in.password};
}

// The address alone decides: a port or user name without it still means direct access.
bool ProxyMode(const ReachabilityInputs& in) { return !in.proxyIp.empty(); }

// Each check reports its own first failing step and stops there.
bool CheckRepository(const system::Context& context, const ReachabilityInputs& in,
                     const ProxyProbe& probe) {
  // Without a proxy the node is looked at first, so a node that cannot resolve the repository
  // fails the check before a pod is started.
  if (!ProxyMode(in)) {
    auto node = RunNodeLookup(context, in.repository);
    if (!LookupPasses(node)) {
      PrintReport(context.out(), {"\nUnable to access repository from node. RepoUrl:",
                                  in.repository, "\nError:", ProbeFailureDetail(node)});
      return false;
    }
    // The third argument is in.repository in every RunValidatorPod call here, whatever is being
    // tested. The name under test is the one after the probe form, which happens to be the
    // repository again in this call.
    auto pod =
        RunValidatorPod(context, in.namespace_, in.repository, ProbeForm::lookup, in.repository);
    if (!LookupPasses(pod)) {
      PrintPodReport(context.out(),
                     {"\nUnable to access repository from container. RepoUrl:", in.repository,
                      "\nError:", ProbeFailureDetail(pod)},
                     pod);
      return false;
    }
    return true;
  }
  // Behind a proxy the node need not resolve outside names itself, so the tunnel through the proxy
  // is tried instead of a lookup. The probe gives back only a bool, so this report has no error
  // detail.
  if (!probe(in.repository, in.proxyIp, in.proxyPort, in.protocol, in.userName, in.password)) {
    PrintReport(context.out(),
                {"\nUnable to access repository through proxy from node. RepoUrl:", in.repository});
    return false;
  }
  // The node getting through the proxy does not show that a pod can, so the pod makes its own TLS
  // attempt with the same address and credentials.
  auto pod = RunValidatorPod(context, in.namespace_, in.repository, ProbeForm::tls, in.repository,
                             ProxyOf(in));
  if (!TlsCheckPasses(pod)) {
    PrintPodReport(
        context.out(),
        {"\nUnable to access repository with proxy from container", ProbeFailureDetail(pod)}, pod);
    return false;
  }
  return true;
}

// The cluster's own names resolve inside the cluster whatever proxy the outside needs.
bool CheckCoredns(const system::Context& context, const ReachabilityInputs& in) {
  auto pod =
      RunValidatorPod(context, in.namespace_, in.repository, ProbeForm::lookup, kClusterDnsName);
  if (!LookupPasses(pod)) {
    PrintPodReport(context.out(),
                   {"\nUnable to access internal network from container. Please check coredns "
                    "configuration. \nError:",
                    ProbeFailureDetail(pod)},
                   pod);
    return false;
  }
  return true;
}

// Goes from pod to node in both modes, the reverse of CheckRepository. When neither can reach the
// cloud, the container is therefore the one reported, and the node is not tried.
bool CheckCloud(const system::Context& context, const ReachabilityInputs& in,
                const ProxyProbe& probe) {
  if (!ProxyMode(in)) {
    auto pod = RunValidatorPod(context, in.namespace_, in.repository, ProbeForm::lookup, in.url);
    if (!LookupPasses(pod)) {
      PrintPodReport(context.out(),
                     {"\nUnable to access zelkora cloud from container. CloudUrl:", in.url,
                      "\nError:", ProbeFailureDetail(pod)},
                     pod);
      return false;
    }
    auto node = RunNodeLookup(context, in.url);
    if (!LookupPasses(node)) {
      PrintReport(context.out(), {"\nUnable to access zelkora cloud from node. CloudUrl:", in.url,
                                  "\nError:", ProbeFailureDetail(node)});
      return false;
    }
    return true;
  }
  auto pod =
      RunValidatorPod(context, in.namespace_, in.repository, ProbeForm::tls, in.url, ProxyOf(in));
  if (!TlsCheckPasses(pod)) {
    PrintPodReport(context.out(),
                   {"\nUnable to access zelkora cloud with proxy from container. CloudUrl:", in.url,
                    "\nError:", ProbeFailureDetail(pod)},
                   pod);
    return false;
  }
  // Reached only once the pod has got through, so a failure here points at the node's own way to
  // the proxy.
  if (!probe(in.url, in.proxyIp, in.proxyPort, in.protocol, in.userName, in.password)) {
    PrintReport(context.out(),
                {"\nUnable to access zelkora cloud through proxy from node. CloudUrl:", in.url});
    return false;
  }
  return true;
}

}  // namespace

// Names the first shortfall only, in the order memory, disk, cores; a host short of two learns of
// the second on the next run. No value means that all three suffice.
std::optional<std::string> SystemRequirementsFailure(const std::string& memory,
                                                     const std::string& disk,
                                                     const std::string& cpu) {
  // The fact is in MiB and the division drops the remainder: 16383 MiB counts as 15 GiB, so a host
  // just below a whole GiB is judged by the lower number. Disk is treated the same way, cores are
  // compared as they are.
  if (FactValue(memory) / 1024 < kMinimumMemoryGiB)
    return "\nInsuffient memory. Please provide recommended memory";
  if (FactValue(disk) / 1024 < kMinimumDiskGiB)
    return "\nInsuffient disk. Please provide recommended Disk";
  if (FactValue(cpu) < kMinimumCores) return "\nInsuffient cpu. Please provide recommended CPU";
  return std::nullopt;
}

bool CheckSystemRequirements(const system::Context& context) {
  // A fact that cannot be had is reported and counts as 0.
  const system::HostRoots roots = context.KernelRoots();
  // The three facts are read before the spinner starts, so a report about one that cannot be read
  // is printed ahead of it and not in the middle.
  const std::string memory = system::FactOrReport(system::MemorySizeMiB(roots), context.out());
  const std::string disk = system::FactOrReport(system::DiskSizeMiB(roots), context.out());
  const std::string cpu = system::FactOrReport(system::PhysicalCores(roots), context.out());
  return system::ShowSpinner(
      context.output, "Checking system requirements ", "System requirements check passed ✔ \n",
      "System requirements check failed ✘\n", settings::TroubleshootingNote(), kSpinnerColor, [&] {
        auto failure = SystemRequirementsFailure(memory, disk, cpu);
        if (failure) context.out() << *failure << std::endl;
        // The spinner's body returns true for a pass, hence the negation: a present failure text
        // means false.
        return !failure;
      });
}

// Names must match a fixed check or a dependency exactly, including case, once spaces and tabs
// around them are removed. Empty items are passed over, so "a, ,b" gives "a" and "b", and an empty
// list skips nothing. The first unknown name fails the whole list, so a misspelt one cannot
// silently leave its check running.
Result<SkippedChecks> SkippedChecks::Parse(const std::string& list,
                                           const std::vector<std::string>& dependencies) {
  SkippedChecks skipped;
  // A view into `list`, which outlives the loop; the accepted names are copied into strings before
  // they are stored.
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    // The last item has no comma after it. That case needs its own branch: npos + 1 wraps to 0,
    // `rest` would stay as it was and the loop would never end.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.empty()) continue;
    const bool fixed =
        std::find(std::begin(kFixedChecks), std::end(kFixedChecks), name) != std::end(kFixedChecks);
    if (!fixed && std::find(dependencies.begin(), dependencies.end(), name) == dependencies.end()) {
      // Built only for the error message. Dependency names come from the caller, so they are
      // quoted and passed through PrintableText, as the rejected name is.
      std::vector<std::string> known(std::begin(kFixedChecks), std::end(kFixedChecks));
      for (const auto& dependency : dependencies)
        if (!dependency.empty()) known.push_back("\"" + system::PrintableText(dependency) + "\"");
      return Fail("Error: --skip-check names no pre-check: \"" +
                  system::PrintableText(std::string(name)) +
                  "\" (the pre-checks: " + system::Join(known, ", ") + ")");
    }
    skipped.names.insert(std::string(name));
  }
  return skipped;
}

// A true result lets the caller count the check as passed, and the printed line keeps a record
// that it did not run. `dependency` changes the wording only, not the decision.
bool SkippedChecks::Skip(const system::Context& context, const std::string& name,
                         bool dependency) const {
  if (!names.contains(name)) return false;
  context.out() << (dependency ? "Pre-check of the dependency \"" + system::PrintableText(name) +
                                     "\" skipped (--skip-check)"
                               : "Pre-check " + name + " skipped (--skip-check)")
                << std::endl;
  return true;
}

bool CheckDnsStatus(const system::Context& context, const ReachabilityInputs& in,
                    const ProxyProbe& probe, const SkippedChecks& skipped) {
  // An empty `probe` selects the real tunnel probe. Its wrapper prints the error message and
  // passes on a bool, which is how the reason reaches the operator when the check's own report
  // lacks it. The lambda holds `context` by reference, so it must not outlive this call.
  const ProxyProbe node_probe =
      probe ? probe
            : ProxyProbe([&context](const std::string& url, const std::string& proxyIp,
                                    const std::string& proxyPort, const std::string& protocol,
                                    const std::string& userName, const std::string& password) {
                auto probed = cloud::ProbeProxyTunnel(context.environment, url, proxyIp, proxyPort,
                                                      protocol, userName, password);
                if (!probed) context.out() << probed.error().message << std::endl;
                return probed.has_value();
              });
  // A skipped check counts as passed, and a failed one ends the chain: if the repository check is
  // skipped and coredns fails, the cloud is not tried and the result is false. The parentheses
  // matter, since && binds tighter than ||; without them one skipped repository check would make
  // the whole result true.
  return (skipped.Skip(context, kRepositoryCheck) ||
          system::ShowSpinner(context.output, "Checking repository accessibility ",
                              "Repository check passed ✔\n", "Repository check failed ✘\n",
                              settings::TroubleshootingNote(), kSpinnerColor,
                              [&] { return CheckRepository(context, in, node_probe); })) &&
         (skipped.Skip(context, kDnsCheck) ||
          system::ShowSpinner(context.output, "Checking coredns status ",
                              "Coredns status check passed ✔\n", "Coredns status check failed ✘\n",
                              settings::TroubleshootingNote(), kSpinnerColor,
                              [&] { return CheckCoredns(context, in); })) &&
         (skipped.Skip(context, kCloudCheck) ||
          system::ShowSpinner(context.output, "Checking cloud accessibility ",
                              "Zelkora cloud checks passed ✔ \n", "Zelkora cloud checks failed ✘\n",
                              settings::TroubleshootingNote(), kSpinnerColor,
                              [&] { return CheckCloud(context, in, node_probe); }));
}

}  // namespace zelkora::k8s
