#include "docker/compose.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace zelkora::docker {
namespace {

TEST(CheckDockerComposeCommand, PrefersThePlugin) {
  struct Case {
    int plugin, standalone;
    std::string expected;
  };
  const Case cases[] = {{0, 0, "docker compose"}, {1, 0, "docker-compose"}, {1, 1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    test_support::FakeBin bin({"docker", "docker-compose"});
    bin.Rule("docker compose version", c.plugin);
    bin.Rule("docker-compose version", c.standalone);
    EXPECT_EQ(CheckDockerComposeCommand(), c.expected);
  }
}

}  // namespace
}  // namespace zelkora::docker
