#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cloud/registration_response.h"
#include "k8s/resource_names.h"
#include "system/context.h"
#include "system/error.h"

// An install into a namespace claims it before it spends the activation token, and keeps the
// cloud's answer in the cluster the moment it arrives: an install cut short is then finished by
// running it again, with no second registration, and two installs at once spend one token.
//
// The claim is the config map kInstallClaim, made with "kubectl create" (which fails when it
// exists, so of two installs one wins); its data says who holds it and how far it got. The
// kept answer is the secret kKeptAnswer, its one key kKeptAnswerKey a JSON object of the
// answer's fields. Both go once the install has finished; uninstall removes them too.
namespace zelkora::k8s {

// How long a claim held from another host counts as live after its last renewal (each step
// renews it). A claim of this host is live exactly while its process runs.
inline constexpr std::chrono::minutes kClaimTerm{15};

// How far a claimed install got, in order. Each is recorded before its work starts, so the
// step names what was under way when the install was cut short.
enum class InstallStep {
  registering,  // asking the cloud; no answer kept yet
  registered,   // the answer is kept (the kept answer's presence says so)
  chart,        // the version list is made and helm install of the chart has started
};

// The claim's data keys, for whoever reads the claim (a status report).
inline constexpr const char* kClaimHost = "host";
inline constexpr const char* kClaimPid = "pid";
inline constexpr const char* kClaimProcess = "process";  // "<boot id>/<start ticks>"
inline constexpr const char* kClaimStarted = "started";  // "2027-01-05T04:40:00Z"
inline constexpr const char* kClaimRenewed = "renewed";
inline constexpr const char* kClaimStep = "step";
inline constexpr const char* kClaimGateway = "gateway";

struct InstallClaim {
  std::string host;
  std::string pid;
  std::string process;
  std::string started;
  std::string renewed;
  InstallStep step = InstallStep::registering;
  std::string gateway;
  std::string resource_version;  // the API server's, for a take-over that must not race

  bool operator==(const InstallClaim&) const = default;
};

// "registering", "registered", "chart"; and back (nothing for an unknown name).
std::string StepName(InstallStep step);
std::optional<InstallStep> StepFromName(const std::string& name);

// What an operator reads of a step: "before the cloud's answer arrived", "after the
// registration", "while installing the chart".
std::string StepDescription(InstallStep step);

// `time` as "2027-01-05T04:40:00Z" (UTC), and back.
std::string ClaimTime(std::chrono::system_clock::time_point time);
std::optional<std::chrono::system_clock::time_point> ParseClaimTime(const std::string& text);

// A claim held by this process, at `step`, started and renewed `now`.
InstallClaim OwnClaim(const system::Context& context, InstallStep step, const std::string& gateway,
                      std::chrono::system_clock::time_point now);

// This process as a claim names it: "<boot id>/<start ticks>" from the kernel's /proc, which
// tells a process apart from a later one with the same id; "" when /proc cannot tell.
std::string ProcessIdentity(const system::Context& context, const std::string& pid);

// True while the install that holds `claim` may still run: on this host, while its process
// runs; from another host, until kClaimTerm after its last renewal.
bool ClaimLive(const system::Context& context, const InstallClaim& claim,
               std::chrono::system_clock::time_point now);

// The claim config map as JSON for "kubectl create -f -" / "kubectl replace -f -" (with the
// resource version a replace must find unchanged).
std::string ClaimDocument(const InstallClaim& claim, const std::string& ns);

// The claim in kubectl's JSON of the config map; an error for anything else.
Result<InstallClaim> ClaimFromJson(const std::string& json);

// kubectl's arguments of the claim and the kept answer.
std::vector<std::string> GetClaimArguments(const std::string& ns);
std::vector<std::string> CreateClaimArguments();
std::vector<std::string> ReplaceClaimArguments();
std::vector<std::string> RenewClaimArguments(const std::string& ns, InstallStep step,
                                             const std::string& renewed);
std::vector<std::string> KeepAnswerArguments(const std::string& ns);
std::vector<std::string> GetKeptAnswerArguments(const std::string& ns);
std::vector<std::string> ReleaseClaimArguments(const std::string& ns);

// The answer as the kept secret holds it, and back (an error for a text that is not one).
std::string KeptAnswerContent(const cloud::RegistrationResponse& answer);
Result<cloud::RegistrationResponse> KeptAnswerFromContent(const std::string& content);

// --- The cluster calls ---

// The claim of `ns`, or nothing when there is none; the command error when kubectl fails.
Result<std::optional<InstallClaim>> ReadInstallClaim(const system::Context& context,
                                                     const std::string& ns);

// How claiming went.
enum class Claimed { taken, held_by_another };

// Claims `ns` for this process: creates the claim, or, given the stale claim `earlier`, takes
// it over on the condition that nobody changed it since it was read. held_by_another when
// another install was quicker; the command error when kubectl fails otherwise.
Result<Claimed> TakeInstallClaim(const system::Context& context, const std::string& ns,
                                 const InstallClaim& own,
                                 const std::optional<InstallClaim>& earlier);

// Records `step` in the claim and renews it.
Status RenewInstallClaim(const system::Context& context, const std::string& ns, InstallStep step);

// Keeps the answer in the secret, which kubectl reads on its standard input.
Status KeepAnswer(const system::Context& context, const std::string& ns,
                  const cloud::RegistrationResponse& answer);

// The kept answer of `ns`, nothing when none is kept.
Result<std::optional<cloud::RegistrationResponse>> ReadKeptAnswer(const system::Context& context,
                                                                  const std::string& ns);

// Removes the kept answer and the claim, in that order: an install that has finished.
Status ReleaseInstallClaim(const system::Context& context, const std::string& ns);

// What an interrupted install may leave besides the gateway's own objects, as kubectl names
// them ("configmap/solvane-gw-install-claim", "secret/solvane-gw-registration",
// "pod/zelkora-collector-validator"): the claim, the kept answer, and a validator pod of a
// killed run. Looked up in one kubectl call.
std::vector<std::string> InstallLeftoverObjects();
std::vector<std::string> GetInstallLeftoversArguments(const std::string& ns);
Result<std::vector<std::string>> InstallLeftoversPresent(const system::Context& context,
                                                         const std::string& ns);

// The line that stops an install while `claim` is live.
std::string LiveClaimLine(const InstallClaim& claim, const std::string& ns);

}  // namespace zelkora::k8s
