/*
 * Checks name resolution and TLS connections from a short-lived pod, and name resolution from the
 * node too, by running kubectl or nslookup and judging the output. Argument builders are kept
 * apart from the functions that run them; the result then goes through ProbePasses, and
 * ProbeFailureDetail picks the text for a report. Since the pod name is fixed, a leftover pod has
 * to be deleted before the next run, or kubectl refuses to create another.
 */
#include "k8s/validator_pod.h"

#include "cloud/proxy_probe.h"

namespace zelkora::k8s {

std::vector<std::string> ValidatorPodArguments(const std::string& ns, const std::string& repository,
                                               ProbeForm form, const std::string& target,
                                               const PodProxy& proxy) {
  const std::string image = std::string("--image=") + repository + kValidatorImagePrefix +
                            (form == ProbeForm::lookup ? kLookupImage : kTlsCheckImage);
  // The closing "--" ends kubectl's own options, so the "-u", "-i" and "-p" that may follow reach
  // the program in the pod.
  std::vector<std::string> arguments = {
      "run", "-it", "--rm", "--restart=Never", kValidatorPodName, image, "-n", ns, "--"};
  if (form == ProbeForm::lookup) {
    arguments.insert(arguments.end(), {"nslookup", cloud::SplitHostPort(target).host});
  } else {
    arguments.insert(arguments.end(),
                     {"tls-conn-check", "connect", "-u", target, "-i", proxy.ip, "-p", proxy.port,
                      "-U", proxy.userName, "-P", proxy.password});
  }
  return arguments;
}

system::CommandResult RunValidatorPod(const system::Context& context, const std::string& ns,
                                      const std::string& repository, ProbeForm form,
                                      const std::string& target, const PodProxy& proxy) {
  return context.Execute("kubectl", ValidatorPodArguments(ns, repository, form, target, proxy));
}

bool DeleteZelkoraCollectorValidatorPod(const system::Context& context, const std::string& ns) {
  auto found = context.Execute("kubectl", {"get", "pod", kValidatorPodName, "-n", ns});
  // Only a NotFound error means there is nothing to remove. After another error the pod may still
  // exist, so the answer is false.
  if (!found.ok())
    return found.error->find("Error from server (NotFound): pods") != std::string::npos;
  if (found.output.empty()) return true;
  // By default kubectl waits until the pod is gone, so the name is free again once this returns.
  auto removed = context.Execute("kubectl", {"delete", "pod", kValidatorPodName, "-n", ns});
  if (!removed.ok()) {
    context.out() << "Unable to delete pod " << *removed.error << std::endl;
    return false;
  }
  return true;
}

std::vector<std::string> NodeLookupArguments(const std::string& target) {
  return {cloud::SplitHostPort(target).host};
}

system::CommandResult RunNodeLookup(const system::Context& context, const std::string& target) {
  return context.Execute("nslookup", NodeLookupArguments(target));
}

bool LookupPasses(const system::CommandResult& result) {
  return result.ok() && result.output.find(kLookupFailure) == std::string::npos;
}

// Unlike a lookup, which fails on a phrase it finds, this needs its phrase present: empty output
// from a successful command fails here but passes LookupPasses.
bool TlsCheckPasses(const system::CommandResult& result) {
  return result.ok() && result.output.find(kTlsCheckSuccess) != std::string::npos;
}

bool ProbePasses(ProbeForm form, const system::CommandResult& result) {
  return form == ProbeForm::lookup ? LookupPasses(result) : TlsCheckPasses(result);
}

std::string ProbeFailureDetail(const system::CommandResult& result) {
  return result.ok() ? result.output : *result.error;
}

std::string ReportText(const std::vector<std::string>& parts) {
  std::string text;
  // The blank goes before each part but the first: {"\nA", "b"} gives "\nA b\n", and an empty list
  // gives just "\n".
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i];
  return text + "\n";
}

void PrintReport(std::ostream& out, const std::vector<std::string>& parts) {
  out << ReportText(parts) << std::flush;
}

}  // namespace zelkora::k8s
