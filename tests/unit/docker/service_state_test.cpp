// The judge of the Docker gateway's services over "docker inspect" output.
#include "docker/service_state.h"

#include <gtest/gtest.h>

namespace zelkora::docker {
namespace {

using nlohmann::json;

json Container(const std::string& service, json state, int restarts = 0) {
  return {
      {"Config",
       {{"Image", "reg/" + service + ":1"}, {"Labels", {{"com.docker.compose.service", service}}}}},
      {"State", state},
      {"RestartCount", restarts}};
}

TEST(JudgeServices, RunningMeansRunningAndHealthyWhereThereIsAHealthCheck) {
  const json containers = {
      Container("postgres", {{"Status", "running"}, {"Health", {{"Status", "healthy"}}}}),
      Container("nativebridge", {{"Status", "running"}, {"Health", {{"Status", "unhealthy"}}}}),
      Container("kestro", {{"Status", "exited"}, {"ExitCode", 3}}, 2),
      Container("squid", {{"Status", "running"}})};
  const auto states =
      JudgeServices({"postgres", "nativebridge", "kestro", "squid", "extra"}, containers);
  ASSERT_EQ(states.size(), 5u);
  EXPECT_TRUE(states[0].Running());
  EXPECT_FALSE(states[1].Running());
  EXPECT_FALSE(states[1].Stopped());
  EXPECT_FALSE(states[2].Running());
  EXPECT_TRUE(states[2].Stopped());
  EXPECT_TRUE(states[3].Running());
  EXPECT_FALSE(states[4].exists);
  EXPECT_EQ(ServiceLines(states[1], "  "),
            std::vector<std::string>{"  nativebridge: running, unhealthy"});
  EXPECT_EQ(ServiceLines(states[2], ""),
            std::vector<std::string>{"kestro: exited (exit code 3) (2 restarts)"});
  EXPECT_EQ(ServiceLines(states[4], ""), std::vector<std::string>{"extra: no container"});
}

}  // namespace
}  // namespace zelkora::docker
