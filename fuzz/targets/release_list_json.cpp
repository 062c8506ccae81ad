// helm's release list (JSON), and the config map update built from it. Parts: the release
// list, then the config map's current text as kubectl prints it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "k8s/version_info.h"

namespace {

bool IsUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = zelkora::fuzz::Parts(data, size, 2);
  const auto versions = zelkora::k8s::ReleaseVersionsFromList(parts[0], "fuzz");
  const std::string app = versions ? versions->app_version : "1.0.0";
  const std::string chart = versions ? versions->chart_version : "2.0.0";

  const std::string updated = zelkora::k8s::UpdatedVersionInfo(parts[1], app, chart);
  ZC_FUZZ_CHECK(updated.ends_with('\n'));

  // The patch is valid JSON whatever the list holds, and carries it unchanged when it is text.
  const std::string patch = zelkora::k8s::VersionInfoPatch(updated);
  const auto parsed = nlohmann::json::parse(patch, nullptr, /*allow_exceptions=*/false);
  ZC_FUZZ_CHECK(!parsed.is_discarded());
  ZC_FUZZ_CHECK(parsed.is_object() && parsed.size() == 1 && parsed.contains("data"));
  const auto& data_member = parsed.at("data");
  ZC_FUZZ_CHECK(data_member.is_object() && data_member.size() == 1);
  ZC_FUZZ_CHECK(data_member.contains("versionInfo") && data_member.at("versionInfo").is_string());
  if (IsUtf8(updated)) {
    ZC_FUZZ_CHECK(data_member.at("versionInfo").get<std::string>() == updated);
  }
  return 0;
}
