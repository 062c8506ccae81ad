#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "k8s/resource_names.h"
#include "system/context.h"

namespace zelkora::k8s {

// Where the validator images are mirrored under the repository host.
inline constexpr const char* kValidatorImagePrefix =
    "/zelkora-registry/gateway-cluster-images/vendor-images/";
inline constexpr const char* kLookupImage = "docker.io/busybox:1.36.1";
inline constexpr const char* kTlsCheckImage = "solvane-tls-check:2.1.1";

// Output phrases the probes are judged by.
inline constexpr const char* kLookupFailure = "nslookup: can't resolve";
inline constexpr const char* kTlsCheckSuccess = "200";

// What the validator pod runs: a name lookup, or a TLS connection through the proxy.
enum class ProbeForm { lookup, tls };

// The proxy a TLS probe goes through; empty values are passed on as empty arguments.
struct PodProxy {
  std::string ip, port, userName, password;
};

// kubectl's arguments for one validator pod in `ns`, its image pulled from `repository`:
// "run -it --rm --restart=Never" the pod with "nslookup" and the host part of `target` (a port
// means nothing to a name lookup), or with "tls-conn-check connect -u <target> -i -p -U -P"
// and the proxy's values, `target` as given so the check reaches the port it names.
std::vector<std::string> ValidatorPodArguments(const std::string& ns, const std::string& repository,
                                               ProbeForm form, const std::string& target,
                                               const PodProxy& proxy = {});

// Runs the validator pod to its end; kubectl deletes it ("--rm") and returns its output.
system::CommandResult RunValidatorPod(const system::Context& context, const std::string& ns,
                                      const std::string& repository, ProbeForm form,
                                      const std::string& target, const PodProxy& proxy = {});

// Removes a validator pod left over from an earlier run. True when none is left; a failed
// removal prints "Unable to delete pod <error>".
bool DeleteZelkoraCollectorValidatorPod(const system::Context& context, const std::string& ns);

// `nslookup` on the host, for the host part of `target`.
std::vector<std::string> NodeLookupArguments(const std::string& target);
system::CommandResult RunNodeLookup(const system::Context& context, const std::string& target);

// A lookup (in a pod or on the node) passes when the command succeeded and did not say it could
// not resolve the name.
bool LookupPasses(const system::CommandResult& result);
// A TLS check passes when kubectl succeeded and the pod's output holds "200" anywhere.
bool TlsCheckPasses(const system::CommandResult& result);
bool ProbePasses(ProbeForm form, const system::CommandResult& result);

// What a failure report carries: the command error, or the output when the command itself
// succeeded.
std::string ProbeFailureDetail(const system::CommandResult& result);

// What the operator is shown of a validator pod's own output when its kubectl failed (the pod
// ended in an error, so kubectl's error says only that): at most kPodOutputLines of its last
// lines, each cut to kPodOutputLineBytes, control characters made printable, under
// "Validator pod output:", each line indented by two blanks. Empty when kubectl succeeded (its
// output is in the report already) or the pod said nothing.
inline constexpr std::size_t kPodOutputLines = 20;
inline constexpr std::size_t kPodOutputLineBytes = 240;
std::string PodOutputSection(const system::CommandResult& pod);

// A failure report: its parts joined by single blanks and ended by a line end. Most parts begin
// with "\n", so a report starts below the spinner's line.
std::string ReportText(const std::vector<std::string>& parts);
// Writes ReportText to `out` at once, ahead of whatever the spinner writes next.
void PrintReport(std::ostream& out, const std::vector<std::string>& parts);
// PrintReport of a validator pod's failure, followed by PodOutputSection(pod).
void PrintPodReport(std::ostream& out, const std::vector<std::string>& parts,
                    const system::CommandResult& pod);

}  // namespace zelkora::k8s
