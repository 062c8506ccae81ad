#include "k8s/helm_version.h"

#include <cstdint>

#include "k8s/helm_environment.h"

namespace zelkora::k8s {

Result<std::string> HelmVersion(const system::Context& context) {
  auto version = context.Execute("helm", {"version", "--short"}, HelmOciEnvironment());
  if (!version.ok()) return std::unexpected(Error{*version.error});
  return version.output;
}

bool CompareHelmVersion(const std::string& actual_ver) {
  const std::string required = kRequiredHelmVersion;
  size_t a = 0, r = 0;
  // Reads the run of digits at `pos` (0 when there is none) and steps one past it, so exactly
  // one separator of any kind is skipped. Saturates rather than overflowing on absurd runs.
  auto next = [](const std::string& text, size_t& pos) {
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (value < UINT64_MAX / 10) value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    ++pos;
    return value;
  };
  while (a < actual_ver.size() || r < required.size()) {
    auto x = next(actual_ver, a);
    auto y = next(required, r);
    if (x > y) return true;
    if (x < y) return false;
  }
  return true;
}

}  // namespace zelkora::k8s
