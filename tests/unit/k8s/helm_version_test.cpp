#include "k8s/helm_version.h"

#include <gtest/gtest.h>

#include <utility>

namespace zelkora::k8s {
namespace {

TEST(CompareHelmVersion, AppliesTheCursorRule) {
  const std::pair<const char*, bool> cases[] = {
      {"v3.8.2", true},
      {"v3.8.1", false},
      {"v3.7.9", false},
      {"v3.10.0", true},
      {"v4.0.0", true},
      {"v3.8.2+gabc", true},
      {"v3.12.3+g3a31588\n", true},
      {"", false},
      {"garbage", false},
      {"v3.8", false},
      {"v3.99999999999999999999999.0", true},
  };
  for (const auto& [version, expected] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(CompareHelmVersion(version), expected);
  }
}

}  // namespace
}  // namespace zelkora::k8s
