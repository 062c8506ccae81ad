// What the support bundle removes from a text before it goes into the archive, and how the
// archive is put in place.
#include "commands/support_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/base64.h"
#include "support/harness.h"

namespace zelkora::commands {
namespace {

TEST(Redactor, RemovesNotedSecretsInEveryFormAndTheValuesOfSecretKeys) {
  Redactor redactor;
  redactor.AddSecret("s3cret-value");
  redactor.AddSecret("abc");  // too short to tell from ordinary words
  const std::string b64 = crypto::Base64Encode("s3cret-value");
  const struct {
    std::string text, redacted;
  } cases[] = {
      {"log: login with s3cret-value failed", "log: login with ******** failed"},
      {"header " + b64 + " end", "header ******** end"},
      {"abc stays", "abc stays"},
      {"API_KEY=k-1\nAPI_SERVER=api.example", "API_KEY=********\nAPI_SERVER=api.example"},
      {"  password: hunter22\n  user: zelkora", "  password: ********\n  user: zelkora"},
      {"    \"repoPassword\": \"x\",\n    \"repoUsername\": \"robot\"",
       "    \"repoPassword\": \"********\",\n    \"repoUsername\": \"robot\""},
      {"- snmp_trap_v3_credentials: u,SHA,a,AES,p", "- snmp_trap_v3_credentials: ********"},
      // A key whose value is a nested block is left for the lines below it.
      {"reginfo:\n  secrets: |\n    AUTH_TOKEN=t-1",
       "reginfo:\n  secrets: |\n    AUTH_TOKEN=********"},
      {"proxy.ProxyIp=10.0.0.1", "proxy.ProxyIp=10.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactor.Redact(c.text), c.redacted) << c.text;
  EXPECT_TRUE(SecretKeyName("postgres.passwordEncrypted"));
  EXPECT_TRUE(SecretKeyName("ProfileToken"));
  EXPECT_FALSE(SecretKeyName("CLIENT_ID"));
}

TEST(WriteBundle, WritesAPrivateArchiveAndNeverReplacesAFile) {
  test_support::TempDir dir;
  system::MapEnvironment environment;
  system::CapturedOutput output;
  struct Spawn final : system::ProcessRunner {
    system::CommandResult Run(const system::CommandSpec& command) override {
      return system::RunCommand(command);
    }
  } runner;
  struct NoClock final : system::Clock {
    void Sleep(std::chrono::milliseconds) override {}
  } clock;
  const system::Context context{runner, clock, "", environment, output};
  const std::string archive = dir / "bundle.tar.gz";
  ASSERT_TRUE(WriteBundle(context, archive, "top", {{"a.txt", "A\n"}, {"sub/b.txt", "B\n"}}));
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const auto listed = test_support::RunProcess({"/bin/tar", "-tzf", archive}, {});
  EXPECT_EQ(listed.out, "top/\ntop/a.txt\ntop/sub/\ntop/sub/b.txt\n");
  // The second write is refused and leaves the first as it was, with no staging left behind.
  const auto again = WriteBundle(context, archive, "top", {{"c.txt", "C\n"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, archive + " already exists");
  EXPECT_EQ(test_support::RunProcess({"/bin/tar", "-tzf", archive}, {}).out, listed.out);
  EXPECT_EQ(test_support::RunProcess({"/bin/ls", "-A", dir.path()}, {}).out, "bundle.tar.gz\n");
}

}  // namespace
}  // namespace zelkora::commands
