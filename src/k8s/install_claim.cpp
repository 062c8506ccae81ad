#include "k8s/install_claim.h"

#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "k8s/validator_pod.h"
#include "system/files.h"
#include "system/text.h"

namespace zelkora::k8s {

namespace {

using Json = nlohmann::json;

constexpr const char* kManagedBy = "zelkora-collector-start";
// What tells one run of a process from another: the boot, and the process's start in it.
constexpr const char* kBootId = "/proc/sys/kernel/random/boot_id";
constexpr const char* kProcDir = "/proc/";

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string TextMember(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The field of /proc/<pid>/stat that says when the process started, in clock ticks after boot
// (the 22nd; the name in parentheses before it may hold blanks).
std::string StartTicks(const std::string& stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  size_t at = close + 2;  // field 3
  for (int field = 3; field < 22 && at < stat.size(); ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  const size_t end = stat.find(' ', at);
  return at < stat.size() ? stat.substr(at, end == std::string::npos ? end : end - at) : "";
}

bool AlreadyExists(const system::CommandResult& result) {
  return result.error && (result.error->find("AlreadyExists") != std::string::npos ||
                          result.error->find("already exists") != std::string::npos);
}

bool Conflict(const system::CommandResult& result) {
  return result.error && (result.error->find("Conflict") != std::string::npos ||
                          result.error->find("has been modified") != std::string::npos ||
                          result.error->find("NotFound") != std::string::npos);
}

Error CommandError(const system::CommandResult& result) { return Error{Trimmed(*result.error)}; }

}  // namespace

std::string StepName(InstallStep step) {
  switch (step) {
    case InstallStep::registering:
      return "registering";
    case InstallStep::registered:
      return "registered";
    case InstallStep::chart:
      return "chart";
  }
  return "";
}

std::optional<InstallStep> StepFromName(const std::string& name) {
  for (InstallStep step : {InstallStep::registering, InstallStep::registered, InstallStep::chart})
    if (StepName(step) == name) return step;
  return std::nullopt;
}

std::string StepDescription(InstallStep step) {
  switch (step) {
    case InstallStep::registering:
      return "before the cloud's answer arrived";
    case InstallStep::registered:
      return "after the registration";
    case InstallStep::chart:
      return "while installing the chart";
  }
  return "";
}

std::string ClaimTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

std::optional<std::chrono::system_clock::time_point> ParseClaimTime(const std::string& text) {
  std::tm utc{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(::timegm(&utc));
}

std::string ProcessIdentity(const system::Context& context, const std::string& pid) {
  auto boot = system::ReadDataFromFile(context.HostPath(kBootId));
  auto stat = system::ReadDataFromFile(context.HostPath(std::string(kProcDir) + pid + "/stat"));
  if (!boot || !stat) return "";
  const std::string ticks = StartTicks(*stat);
  return ticks.empty() ? "" : Trimmed(*boot) + "/" + ticks;
}

InstallClaim OwnClaim(const system::Context& context, InstallStep step, const std::string& gateway,
                      std::chrono::system_clock::time_point now) {
  InstallClaim claim;
  claim.host = context.host_name().value_or("");
  claim.pid = std::to_string(::getpid());
  claim.process = ProcessIdentity(context, claim.pid);
  claim.started = claim.renewed = ClaimTime(now);
  claim.step = step;
  claim.gateway = gateway;
  return claim;
}

bool ClaimLive(const system::Context& context, const InstallClaim& claim,
               std::chrono::system_clock::time_point now) {
  if (!claim.host.empty() && claim.host == context.host_name().value_or("") &&
      !claim.process.empty())
    return ProcessIdentity(context, claim.pid) == claim.process;
  auto renewed = ParseClaimTime(claim.renewed);
  return renewed && now - *renewed < kClaimTerm;
}

std::string ClaimDocument(const InstallClaim& claim, const std::string& ns) {
  Json metadata = {{"name", kInstallClaim},
                   {"namespace", ns},
                   {"labels", {{"app.kubernetes.io/managed-by", kManagedBy}}}};
  if (!claim.resource_version.empty()) metadata["resourceVersion"] = claim.resource_version;
  return Json{{"apiVersion", "v1"},
              {"kind", "ConfigMap"},
              {"metadata", metadata},
              {"data",
               {{kClaimHost, claim.host},
                {kClaimPid, claim.pid},
                {kClaimProcess, claim.process},
                {kClaimStarted, claim.started},
                {kClaimRenewed, claim.renewed},
                {kClaimStep, StepName(claim.step)},
                {kClaimGateway, claim.gateway}}}}
      .dump();
}

Result<InstallClaim> ClaimFromJson(const std::string& json) {
  const Json document = Json::parse(json, nullptr, false);
  if (!document.is_object() || !document.contains("data") || !document["data"].is_object())
    return Fail(std::string("the install claim ") + kInstallClaim + " is not a config map");
  const Json& data = document["data"];
  InstallClaim claim;
  claim.host = TextMember(data, kClaimHost);
  claim.pid = TextMember(data, kClaimPid);
  claim.process = TextMember(data, kClaimProcess);
  claim.started = TextMember(data, kClaimStarted);
  claim.renewed = TextMember(data, kClaimRenewed);
  claim.gateway = TextMember(data, kClaimGateway);
  // A step this version does not know is taken as the earliest: nothing is assumed done.
  claim.step = StepFromName(TextMember(data, kClaimStep)).value_or(InstallStep::registering);
  if (auto meta = document.find("metadata"); meta != document.end() && meta->is_object())
    claim.resource_version = TextMember(*meta, "resourceVersion");
  return claim;
}

std::vector<std::string> GetClaimArguments(const std::string& ns) {
  // "configmaps": the plural names the same kind.
  return {"get", "configmaps", kInstallClaim, "-n", ns, "-o", "json", "--ignore-not-found"};
}

std::vector<std::string> CreateClaimArguments() { return {"create", "-f", "-", "-o", "name"}; }

std::vector<std::string> ReplaceClaimArguments() { return {"replace", "-f", "-", "-o", "name"}; }

std::vector<std::string> RenewClaimArguments(const std::string& ns, InstallStep step,
                                             const std::string& renewed) {
  const Json patch = {{"data", {{kClaimStep, StepName(step)}, {kClaimRenewed, renewed}}}};
  return {"patch", "configmap", kInstallClaim, "-n", ns, "--type", "merge", "-p", patch.dump()};
}

std::vector<std::string> KeepAnswerArguments(const std::string& ns) {
  return {"create",
          "secret",
          "generic",
          kKeptAnswer,
          std::string("--from-file=") + kKeptAnswerKey + "=/dev/stdin",
          "-n",
          ns};
}

std::vector<std::string> GetKeptAnswerArguments(const std::string& ns) {
  return {"get",
          "secret",
          kKeptAnswer,
          "-n",
          ns,
          "--ignore-not-found",
          "-o",
          std::string("go-template={{index .data \"") + kKeptAnswerKey + "\" | base64decode}}"};
}

std::vector<std::string> ReleaseClaimArguments(const std::string& ns) {
  return {"delete",
          std::string("secret/") + kKeptAnswer,
          std::string("configmap/") + kInstallClaim,
          "-n",
          ns,
          "--ignore-not-found"};
}

std::string KeptAnswerContent(const cloud::RegistrationResponse& r) {
  return Json{{"ActivationToken", r.ActivationToken},
              {"ApiKey", r.ApiKey},
              {"ApiServer", r.ApiServer},
              {"ApiSecret", r.ApiSecret},
              {"ClientId", r.ClientId},
              {"UUID", r.UUID},
              {"ManagedServer", r.ManagedServer},
              {"ProfileType", r.ProfileType},
              {"ProfileToken", r.ProfileToken},
              {"Status", r.Status}}
      .dump();
}

Result<cloud::RegistrationResponse> KeptAnswerFromContent(const std::string& content) {
  const Json document = Json::parse(content, nullptr, false);
  if (!document.is_object())
    return Fail(std::string("the kept registration ") + kKeptAnswer + " is not readable");
  cloud::RegistrationResponse r;
  r.ActivationToken = TextMember(document, "ActivationToken");
  r.ApiKey = TextMember(document, "ApiKey");
  r.ApiServer = TextMember(document, "ApiServer");
  r.ApiSecret = TextMember(document, "ApiSecret");
  r.ClientId = TextMember(document, "ClientId");
  r.UUID = TextMember(document, "UUID");
  r.ManagedServer = TextMember(document, "ManagedServer");
  r.ProfileType = TextMember(document, "ProfileType");
  r.ProfileToken = TextMember(document, "ProfileToken");
  r.Status = TextMember(document, "Status");
  return r;
}

Result<std::optional<InstallClaim>> ReadInstallClaim(const system::Context& context,
                                                     const std::string& ns) {
  auto got = context.Execute("kubectl", GetClaimArguments(ns));
  if (!got.ok()) return std::unexpected(CommandError(got));
  if (got.output.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  auto claim = ClaimFromJson(got.output);
  if (!claim) return std::unexpected(claim.error());
  return *claim;
}

Result<Claimed> TakeInstallClaim(const system::Context& context, const std::string& ns,
                                 const InstallClaim& own,
                                 const std::optional<InstallClaim>& earlier) {
  InstallClaim document = own;
  if (earlier) document.resource_version = earlier->resource_version;
  auto made = context.ExecuteWithInput("kubectl",
                                       earlier ? ReplaceClaimArguments() : CreateClaimArguments(),
                                       ClaimDocument(document, ns));
  if (made.ok()) return Claimed::taken;
  if (earlier ? Conflict(made) : AlreadyExists(made)) return Claimed::held_by_another;
  return std::unexpected(CommandError(made));
}

Status RenewInstallClaim(const system::Context& context, const std::string& ns, InstallStep step) {
  auto renewed = context.Execute(
      "kubectl", RenewClaimArguments(ns, step, ClaimTime(std::chrono::system_clock::now())));
  if (!renewed.ok()) return std::unexpected(CommandError(renewed));
  return {};
}

Status KeepAnswer(const system::Context& context, const std::string& ns,
                  const cloud::RegistrationResponse& answer) {
  auto kept =
      context.ExecuteWithInput("kubectl", KeepAnswerArguments(ns), KeptAnswerContent(answer));
  if (!kept.ok()) return std::unexpected(CommandError(kept));
  return {};
}

Result<std::optional<cloud::RegistrationResponse>> ReadKeptAnswer(const system::Context& context,
                                                                  const std::string& ns) {
  auto got = context.Execute("kubectl", GetKeptAnswerArguments(ns));
  if (!got.ok()) return std::unexpected(CommandError(got));
  if (got.output.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  auto answer = KeptAnswerFromContent(got.output);
  if (!answer) return std::unexpected(answer.error());
  return *answer;
}

Status ReleaseInstallClaim(const system::Context& context, const std::string& ns) {
  auto released = context.Execute("kubectl", ReleaseClaimArguments(ns));
  if (!released.ok()) return std::unexpected(CommandError(released));
  return {};
}

std::vector<std::string> InstallLeftoverObjects() {
  return {std::string("secret/") + kKeptAnswer, std::string("configmap/") + kInstallClaim,
          std::string("pod/") + kValidatorPodName};
}

std::vector<std::string> GetInstallLeftoversArguments(const std::string& ns) {
  std::vector<std::string> arguments = {"get"};
  for (auto& object : InstallLeftoverObjects()) arguments.push_back(std::move(object));
  arguments.insert(arguments.end(), {"-n", ns, "--ignore-not-found", "-o", "name"});
  return arguments;
}

Result<std::vector<std::string>> InstallLeftoversPresent(const system::Context& context,
                                                         const std::string& ns) {
  auto got = context.Execute("kubectl", GetInstallLeftoversArguments(ns));
  if (!got.ok()) return std::unexpected(CommandError(got));
  std::vector<std::string> present;
  for (auto& line : system::SplitLines(got.output))
    if (!line.empty()) present.push_back(std::move(line));
  return present;
}

std::string LiveClaimLine(const InstallClaim& claim, const std::string& ns) {
  return "Another install into namespace \"" + ns + "\" is running: process " + claim.pid +
         " on host " + claim.host + ", started " + claim.started +
         ". Nothing was changed; wait for it to finish";
}

}  // namespace zelkora::k8s
