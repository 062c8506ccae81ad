#include "k8s/version_info.h"

#include <nlohmann/json.hpp>

#include "k8s/cloud_native.h"
#include "k8s/helm_environment.h"
#include "k8s/resource_names.h"
#include "templates/template_tree.h"

namespace zelkora::k8s {

namespace {

// A member of a release entry as text; missing reads as "".
Result<std::string> Member(const nlohmann::json& release, const char* name) {
  auto it = release.find(name);
  if (it == release.end()) return std::string();
  // Only an absent member reads as "": a null is not a string either, so "chart": null is an
  // error.
  if (!it->is_string())
    return Fail(std::string("helm release list: \"") + name + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

std::vector<std::string> CreateVersionInfoArguments(const std::string& ns,
                                                    const std::string& content) {
  return {
      "create",      "configmap", kVersionInfoConfigMap, "--from-literal=versionInfo=" + content,
      "--namespace", ns};
}

std::vector<std::string> ReleaseListArguments(const std::string& ns) {
  return {"list", "-f", std::string("^") + kGatewayRelease + "$", "-n", ns, "-o", "json"};
}

std::string ChartVersion(std::string chart) {
  static constexpr std::string_view kPrefix = "solvane-gw-";
  // "solvane-gw-2.4.1" becomes "2.4.1"; a text without the prefix is returned unchanged.
  if (auto at = chart.find(kPrefix); at != std::string::npos) chart.erase(at, kPrefix.size());
  return chart;
}

Result<nlohmann::json> ParseHelmReleaseList(const std::string& json) {
  nlohmann::json list;
  try {
    list = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    // Not only syntax errors: a number too large for a double is an out_of_range error.
    return Fail(e.what());
  }
  if (!list.is_array()) return Fail("helm release list: not a JSON array");
  return list;
}

Result<ReleaseVersions> ReleaseVersionsFromList(const std::string& json, const std::string& ns) {
  auto parsed = ParseHelmReleaseList(json);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& list = *parsed;
  // This test has to come before front(), which is undefined on an empty array.
  if (list.empty()) return Fail("No solvane-gw release found in namespace " + ns);
  const nlohmann::json& release = list.front();
  if (!release.is_object()) return Fail("helm release list: an entry is not a JSON object");
  auto app_version = Member(release, "app_version");
  if (!app_version) return std::unexpected(app_version.error());
  auto chart = Member(release, "chart");
  if (!chart) return std::unexpected(chart.error());
  return ReleaseVersions{*app_version, ChartVersion(*chart)};
}

std::vector<std::string> GetVersionInfoArguments(const std::string& ns) {
  return {
      "get", "cm", kVersionInfoConfigMap, "-n", ns, "-o", "jsonpath=\"{['data']['versionInfo']}\""};
}

std::string UpdatedVersionInfo(std::string_view current, const std::string& app_version,
                               const std::string& chart_version) {
  // Dropping each quote, not just the enclosing pair, means that quotes inside the list go as
  // well.
  std::string text;
  for (char c : current)
    if (c != '"') text += c;
  std::string updated;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    // With no further line feed the length is npos, which makes substr run to the end. The view
    // points into `text`, so `text` must not change during the loop.
    const std::string_view line =
        std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    // Only the beginning of a line is looked at: "appliancex=1" is an appliance line too.
    if (line.starts_with("appliance"))
      updated += "appliance=" + app_version;
    else if (line.starts_with("solvane-gw-chart"))
      updated += "solvane-gw-chart=" + chart_version;
    else
      updated += line;
    // With app_version "3", "appliance=1\nx=2" becomes "appliance=3\nx=2\n". An empty last piece
    // gets its line feed too, so "a\n" becomes "a\n\n".
    updated += '\n';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return updated;
}

std::string VersionInfoPatch(const std::string& version_info) {
  // The doubled inner braces make "data" an object, {"data":{"versionInfo":"..."}}; with single
  // ones it would be an array of two strings. Dumping through the library escapes the quotes and
  // line feeds of the list.
  const nlohmann::json patch = {{"data", {{"versionInfo", version_info}}}};
  // Bytes that are not UTF-8 become U+FFFD rather than aborting the update.
  return patch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> PatchVersionInfoArguments(const std::string& ns,
                                                   const std::string& patch) {
  return {"patch", "configmap", kVersionInfoConfigMap, "-n", ns, "--patch", patch};
}

Status CreateVersionInfoConfigMap(const system::Context& context, const std::string& ns,
                                  const templates::Tree& tree) {
  // The template is read before kubectl runs, so a failure here leaves the cluster untouched.
  auto content = templates::ReadTemplate("tpl/versionInfo", tree);
  if (!content) return Fail("Unable to get appliance versions " + content.error().message);
  auto created = context.Execute("kubectl", CreateVersionInfoArguments(ns, *content));
  if (!created.ok())
    return Fail("Unable to create configmap kestro-version-info " + *created.error);
  return {};
}

Status UpdateVersionInfoConfigMap(const system::Context& context, const std::string& ns) {
  // In cloud-native mode these two values are final; otherwise the block below replaces them with
  // those of the installed release.
  std::string app_version = context.environment.Value("app_version");
  std::string chart_version = context.environment.Value("chart_version");
  if (!CloudNativeMode(context)) {
    auto listed = context.Execute("helm", ReleaseListArguments(ns), HelmOciEnvironment());
    if (!listed.ok()) return Fail("Failed to get solvane-gw helm chart. Error: " + *listed.error);
    auto versions = ReleaseVersionsFromList(listed.output, ns);
    if (!versions) return std::unexpected(versions.error());
    // The environment is where cloud-native mode finds them, so both modes read them there.
    context.environment.Set("app_version", versions->app_version);
    context.environment.Set("chart_version", versions->chart_version);
    app_version = versions->app_version;
    chart_version = versions->chart_version;
  }

  // The patch replaces the whole versionInfo value, so the current list is read first to carry its
  // other lines over.
  auto current = context.Execute("kubectl", GetVersionInfoArguments(ns));
  if (!current.ok())
    return Fail("Failed to get kestro-version-info configmap. Error: " + *current.error);
  const std::string updated = UpdatedVersionInfo(current.output, app_version, chart_version);
  auto patched =
      context.Execute("kubectl", PatchVersionInfoArguments(ns, VersionInfoPatch(updated)));
  if (!patched.ok())
    return Fail("Failed to update kestro-version-info configmap. Error: " + *patched.error);
  return {};
}

}  // namespace zelkora::k8s
