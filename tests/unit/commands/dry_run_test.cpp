// The plans of install --dry-run and uninstall --dry-run, over scripted children.
#include "commands/dry_run.h"

#include <gtest/gtest.h>

#include "support/fake_runner.h"
#include "support/harness.h"

namespace zelkora::commands {
namespace {

using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;

// An empty value reads "(empty)" even when it is marked secret, so a plan tells an unset secret
// from a set one without showing its text. Control bytes turn into a backslash, x and two
// upper-case hex digits: the newline in "a\nb" comes out as \x0A. The DEL case is split into two
// literals because "\x7fb" would be read as one longer hex escape.
TEST(PlanValue, ShowsSecretsAsSetOrEmptyAndEscapesControlCharacters) {
  struct Case {
    std::string value;
    bool secret;
    std::string shown;
  } cases[] = {
      {"", true, "(empty)"},
      {"", false, "(empty)"},
      {"s3cret", true, "(secret)"},
      {"a\x7f"
       "b",
       false, "a\\x7Fb"},
      {"a\nb\x1b[2J", false, "a\\x0Ab\\x1B[2J"},
      {"plain text", false, "plain text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PlanValue(c.value, c.secret), c.shown);
  }
}

// The tests below compare the whole output with this head, the listed part and the closing line,
// so one stray line fails them. The head names "gw", which is therefore the namespace each of them
// must pass.
const std::string kKubernetesHead =
    "Dry run: the uninstall would remove from namespace \"gw\" (the namespace stays):\n";
const std::string kRemovalEnd = "Dry run: nothing was removed.\n";

TEST(KubernetesRemovalPlan, ASecretThatCannotBeLookedUpIsNamedAsUnchecked) {
  // Both failing lookups exit with status 1, so only the text tells them apart. "NotFound" means
  // there is no secret and the plan may say that nothing was found. With another failure the
  // secret may well exist, so it is listed together with the reason.
  struct Case {
    std::string name;
    system::CommandResult secret;
    std::string listed;
  } cases[] = {
      {"present", Ok("kestro-secret Opaque 1\n"), "  the secret kestro-secret\n"},
      {"absent", Exited(1, "Error from server (NotFound): secrets \"kestro-secret\" not found\n"),
       "  nothing: no part of the gateway was found\n"},
      {"the lookup fails", Exited(1, "Unable to connect to the server\n"),
       "  the secret kestro-secret: could not be checked: exit status 1: Unable to connect to the "
       "server\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake(test_support::Variables({{"zelkora_cloud_native", "enable"}}));
    // Just the secret lookup is scripted here. The "absent" case also shows that the unscripted
    // kubectl calls add no line of their own.
    fake.runner.On("kubectl", "get secret kestro-secret -n gw", c.secret);
    PrintKubernetesRemovalPlan(fake.context, "gw");
    EXPECT_EQ(fake.Out(), kKubernetesHead + c.listed + kRemovalEnd);
  }
}

TEST(KubernetesRemovalPlan, EscapesWhatTheClusterNames) {
  FakeContext fake;
  // The resource prefix "deployment.apps/" is cut off and the rest is taken as the release name.
  // Printed raw, its ESC [2J would clear the operator's terminal.
  fake.runner.On("kubectl", "get deployments *", Ok("deployment.apps/app\x7f\x1b[2J\n"));
  PrintKubernetesRemovalPlan(fake.context, "gw");
  EXPECT_EQ(fake.Out(), kKubernetesHead +
                            "  the helm release app\\x7F\\x1B[2J (a third-party app: its "
                            "deployment is labelled appType=solvane-gw)\n" +
                            kRemovalEnd);
}

// The containers are listed as the compose command lists them, and only when it lists some.
TEST(DockerRemovalPlan, ListsTheContainersTheComposeCommandNames) {
  test_support::TempDir home;
  const std::string compose = home / "zelkora_gateway/gateway-compose.yml";
  const std::string head = "Dry run: the uninstall would remove from this host:\n";
  // Blank lines are not services, so "\n\n" counts as an empty listing. A failed listing must not
  // read as an empty one: the containers are still named, with the error in place of their names.
  struct Case {
    std::string name;
    system::CommandResult services;
    std::string listed;
  } cases[] = {
      {"none", Ok(""), "  nothing: no part of the gateway was found\n"},
      {"blank lines only", Ok("\n\n"), "  nothing: no part of the gateway was found\n"},
      {"two", Ok("postgres\nkes\x7ftro\n"),
       "  the containers of " + compose + " with their volumes: postgres, kes\\x7Ftro\n"},
      {"the listing fails", Exited(1, "no such file\n"),
       "  the containers of " + compose +
           " with their volumes: could not be checked: exit status 1: no such file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake(test_support::Variables({{"HOME", home.path()}}));
    // The -a makes compose list stopped containers too, which an uninstall would also remove.
    fake.runner.On("docker", "compose -f * ps -a --services", c.services);
    PrintDockerRemovalPlan(fake.context);
    EXPECT_EQ(fake.Out(), head + c.listed + kRemovalEnd);
  }
}

}  // namespace
}  // namespace zelkora::commands
