/*
 * Runs the helm version query against a scripted runner and checks the answer, the command line,
 * the environment and the silence on both streams. It then feeds version strings straight to the
 * comparison. The two tests are independent, as no answer of the first goes into the second.
 */
#include "k8s/helm_version.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/fake_runner.h"

namespace zelkora::k8s {
namespace {

using test_support::FakeContext;
using test_support::NotStarted;
using test_support::Ok;

// helm is asked once, with the OCI switch in its environment, prints nothing, and its answer is
// the version as printed or the command error.
TEST(HelmVersion, AsksHelmOnceAndReturnsItsAnswer) {
  const std::vector<std::pair<std::string, std::string>> kOci = {{"HELM_EXPERIMENTAL_OCI", "1"}};
  struct Case {
    std::string name;
    system::CommandResult answer;
    std::string judged;  // the version, or "error: <message>"
  };
  const Case cases[] = {
      {"helm version", Ok("v3.12.0+gc9f554d\n"), "v3.12.0+gc9f554d\n"},
      {"no helm", NotStarted("helm"), "error: " + *NotStarted("helm").error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake;
    fake.runner.On("helm", "*", c.answer);
    const auto version = HelmVersion(fake.context);
    EXPECT_EQ(version ? *version : "error: " + version.error().message, c.judged);
    ASSERT_EQ(fake.runner.CallLines(), std::vector<std::string>{"helm version --short"});
    const auto& call = fake.runner.calls()[0];
    EXPECT_EQ(call.environment, kOci);
    EXPECT_FALSE(call.to_console);
    EXPECT_EQ(fake.Out(), "");
    EXPECT_EQ(fake.Err(), "");
  }
}

// The threshold is v3.8.2 inclusive: v3.8.1 fails, while v3.10.0 passes because the parts compare
// as numbers, not as text. A suffix such as +gabc does not spoil a match, and fewer than three
// parts give false. A minor number too large for a built-in integer still counts as greater.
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
