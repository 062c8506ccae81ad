#include "k8s/dependency_checks.h"

#include "cloud/dependencies.h"
#include "k8s/validator_pod.h"
#include "settings/troubleshooting.h"
#include "system/console.h"
#include "system/printable_text.h"

namespace zelkora::k8s {

bool CheckDependencies(const system::Context& context, const cloud::DependencyResponse& deps,
                       const ReachabilityInputs& in, const SkippedChecks& skipped) {
  if (skipped.Skip(context, kDependenciesCheck)) return true;
  // The lines of single dependencies skipped come before the spinner starts.
  std::vector<const cloud::Dependency*> checked;
  for (const auto& dependency : deps.Dependency)
    if (dependency.Name.empty() || !skipped.Skip(context, dependency.Name, true))
      checked.push_back(&dependency);
  auto all_reachable = [&] {
    for (const cloud::Dependency* each : checked) {
      const auto& dependency = *each;
      // The host goes to kubectl and onto the console: the cloud's text must name a host.
      if (!cloud::IsHostAddress(dependency.Hostname)) {
        const std::string which =
            dependency.Name.empty()
                ? std::string("a dependency without a name")
                : "the dependency \"" + system::PrintableText(dependency.Name) + "\"";
        PrintReport(context.out(),
                    {"\nThe cloud lists " + which + " with an invalid host name: \"" +
                     system::PrintableText(dependency.Hostname) + "\""});
        return false;
      }
      if (!RegistrationRequirements(context, dependency.Hostname, in)) return false;
    }
    return true;
  };
  return system::ShowSpinner(context.output, "Gateway registration pre-checks ",
                             "Gateway registration pre-checks passed ✔ \n",
                             "Gateway registration pre-checks Failed ✘\n",
                             settings::TroubleshootingNote(), "green", all_reachable);
}

bool RegistrationRequirements(const system::Context& context, const std::string& hostname,
                              const ReachabilityInputs& in) {
  if (!in.proxyIp.empty()) {
    auto pod = RunValidatorPod(context, in.namespace_, in.repository, ProbeForm::tls, hostname,
                               {in.proxyIp, in.proxyPort, in.userName, in.password});
    if (TlsCheckPasses(pod)) return true;
    PrintPodReport(context.out(),
                   {"\nUnable to connect to zelkora cloud with proxy from container. Url:",
                    hostname, "\nError:", ProbeFailureDetail(pod)},
                   pod);
    return false;
  }
  auto pod = RunValidatorPod(context, in.namespace_, in.repository, ProbeForm::lookup, hostname);
  if (LookupPasses(pod)) return true;
  PrintPodReport(context.out(),
                 {"\nUnable to connect to zelkora cloud from container. Url:", hostname,
                  "\nError:", ProbeFailureDetail(pod)},
                 pod);
  return false;
}

}  // namespace zelkora::k8s
