#include "k8s/validator_pod.h"

#include <deque>

#include "cloud/proxy_probe.h"
#include "system/printable_text.h"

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

namespace {

// The first `limit` bytes of `line`, not cutting a character in two.
std::string_view CutLine(std::string_view line, std::size_t limit) {
  if (line.size() <= limit) return line;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return line.substr(0, end);
}

}  // namespace

std::string PodOutputSection(const system::CommandResult& pod) {
  if (pod.ok()) return "";
  std::deque<std::string_view> kept;
  std::size_t left_out = 0;
  std::string_view rest = pod.output_on_failure;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A pod on a terminal ends its lines with "\r\n".
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    kept.push_back(line);
    if (kept.size() > kPodOutputLines) {
      kept.pop_front();
      ++left_out;
    }
  }
  if (kept.empty()) return "";
  std::string section = "Validator pod output:\n";
  if (left_out > 0) section += "  (" + std::to_string(left_out) + " earlier lines left out)\n";
  for (std::string_view line : kept) {
    const std::string_view cut = CutLine(line, kPodOutputLineBytes);
    section +=
        "  " + system::PrintableText(cut) + (cut.size() < line.size() ? " [...]" : "") + "\n";
  }
  return section;
}

void PrintPodReport(std::ostream& out, const std::vector<std::string>& parts,
                    const system::CommandResult& pod) {
  out << ReportText(parts) << PodOutputSection(pod) << std::flush;
}

}  // namespace zelkora::k8s
