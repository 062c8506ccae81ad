/*
 * Runs the command line with --version in a sandbox and checks its exit status and output.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

namespace zelkora::testing {
namespace {

TEST(CliVersion, PrintsTheVersionLine) {
  Sandbox sandbox;
  auto run = sandbox.Cli({"--version"});
  EXPECT_EQ(run.status, 0);
  // The whole output is compared, so a version bump must change this string too.
  EXPECT_EQ(run.out, "zelkora-collector-start version 1.7.0\n");
}

}  // namespace
}  // namespace zelkora::testing
