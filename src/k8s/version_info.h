#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "system/context.h"
#include "system/error.h"
#include "templates/template_tree.h"

namespace zelkora::k8s {

// The config map "kestro-version-info" keeps the gateway's version list (tpl/versionInfo) in
// its data key "versionInfo"; after an install its "appliance" and "solvane-gw-chart" lines
// name the release actually installed.

// kubectl's arguments creating the config map in `ns` with the whole list `content`.
std::vector<std::string> CreateVersionInfoArguments(const std::string& ns,
                                                    const std::string& content);

// helm's arguments listing the release "solvane-gw" of `ns` as JSON.
std::vector<std::string> ReleaseListArguments(const std::string& ns);

// The versions of the installed release.
struct ReleaseVersions {
  std::string app_version;
  std::string chart_version;
};

// helm's JSON listing of releases ("helm list -o json") as a JSON array: the parser's own
// message for a text that is not JSON, an error for one that is not an array.
Result<nlohmann::json> ParseHelmReleaseList(const std::string& json);

// The versions of the first release in helm's JSON listing: "app_version", and "chart" without
// its first "solvane-gw-"; a missing member reads as "". An error for a text that is not a JSON
// array of objects (the parser's own message for a syntax error) and for an empty array.
Result<ReleaseVersions> ReleaseVersionsFromList(const std::string& json, const std::string& ns);

// `chart` without the first occurrence of "solvane-gw-".
std::string ChartVersion(std::string chart);

// kubectl's arguments printing the config map's list, enclosed in double quotes.
std::vector<std::string> GetVersionInfoArguments(const std::string& ns);

// The new list from kubectl's output: double quotes removed, split at each line feed (an empty
// last piece included), every line beginning with "appliance" replaced by
// "appliance=<app_version>", else every line beginning with "solvane-gw-chart" by
// "solvane-gw-chart=<chart_version>"; each line is followed by a line feed.
std::string UpdatedVersionInfo(std::string_view current, const std::string& app_version,
                               const std::string& chart_version);

// The JSON merge patch setting data.versionInfo to `version_info`, valid JSON whatever it holds.
std::string VersionInfoPatch(const std::string& version_info);

// kubectl's arguments applying `patch` to the config map.
std::vector<std::string> PatchVersionInfoArguments(const std::string& ns, const std::string& patch);

// Creates the config map in `ns` from the built-in version list. Fails with "Unable to get
// appliance versions <error>" or "Unable to create configmap kestro-version-info <error>".
Status CreateVersionInfoConfigMap(const system::Context& context, const std::string& ns,
                                  const templates::Tree& tree = templates::BuiltInTree());

// Rewrites the config map's "appliance" and "solvane-gw-chart" lines. Outside cloud-native mode
// the versions come from the installed release and are first stored in the context's environment
// (in the program, the process's, which the children inherit) as app_version and chart_version;
// in cloud-native mode they are read from there. Fails with
// the reason when a step fails or no release is found.
Status UpdateVersionInfoConfigMap(const system::Context& context, const std::string& ns);

}  // namespace zelkora::k8s
