// The two environments: a variable set is what is read from then on, and in the process's own,
// what every child inherits.
#include "system/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "system/process.h"

namespace zelkora::system {
namespace {

TEST(MapEnvironment, SetAddsOrReplaces) {
  MapEnvironment environment(std::map<std::string, std::string>{{"app_version", "16.0.0"}});
  environment.Set("app_version", "17.0.4");
  environment.Set("chart_version", "");
  EXPECT_EQ(environment.Get("app_version"), "17.0.4");
  EXPECT_EQ(environment.Get("chart_version"), "");
  EXPECT_EQ(environment.Get("other"), std::nullopt);
}

TEST(ProcessEnvironment, SetReachesTheProcessAndItsChildren) {
  constexpr const char* kName = "ZC_TEST_ENVIRONMENT_SET";
  ASSERT_EQ(std::getenv(kName), nullptr);
  ProcessEnvironment environment;
  environment.Set(kName, "17.0.4 'a b'");
  EXPECT_EQ(environment.Get(kName), "17.0.4 'a b'");
  const CommandResult child = RunCommand(
      {"/bin/sh", {"-c", std::string("printf %s \"$") + kName + "\""}, std::nullopt, {}, false});
  ::unsetenv(kName);
  ASSERT_TRUE(child.ok()) << *child.error;
  EXPECT_EQ(child.output, "17.0.4 'a b'");
}

}  // namespace
}  // namespace zelkora::system
