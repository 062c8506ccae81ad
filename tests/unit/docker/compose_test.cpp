/*
 * Checks which Docker Compose command is chosen, with a scripted runner answering the two version
 * queries.
 */
#include "docker/compose.h"

#include <gtest/gtest.h>

#include "support/fake_runner.h"

namespace zelkora::docker {
namespace {

using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;

TEST(CheckDockerComposeCommand, PrefersThePlugin) {
  struct Case {
    // Exit statuses of the two version queries, where 0 means that the command is there.
    int plugin, standalone;
    std::string expected;
  };
  // With both present the plugin wins, and with neither the result is empty.
  const Case cases[] = {{0, 0, "docker compose"}, {1, 0, "docker-compose"}, {1, 1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeContext fake;
    fake.runner.On("docker", "compose version", c.plugin == 0 ? Ok() : Exited(c.plugin));
    fake.runner.On("docker-compose", "version", c.standalone == 0 ? Ok() : Exited(c.standalone));
    EXPECT_EQ(CheckDockerComposeCommand(fake.context), c.expected);
  }
}

}  // namespace
}  // namespace zelkora::docker
