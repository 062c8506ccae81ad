// The --debug lines: secrets masked wherever they stand, words quoted as a shell reads them back,
// the outcome without what the child wrote, and the cloud's URLs without their tokens.
#include "system/debug_log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cloud/http_client.h"

namespace zelkora::system {
namespace {

using namespace std::chrono_literals;

TEST(DebugLog, MasksEveryNotedSecretInEachLineAndWritesNothingWhileOff) {
  DebugLog log;
  log.AddSecret("pw");
  log.AddSecret("pw-longer");  // a secret holding another is masked whole
  log.AddSecret("");
  std::ostringstream err;
  log.Write("before");
  log.Enable(err);
  log.Write("a pw-longer b pw c\x1b[2J");
  EXPECT_EQ(err.str(), "debug: a ******** b ******** c?[2J\n");

  const CommandSpec pod{
      "kubectl", {"run", "-P", "pw-longer", "--password=pw", "", "it's"}, std::nullopt, {}, false};
  EXPECT_EQ(DebugCommandLine(log, pod),
            "run kubectl run -P '********' '--password=********' '' 'it'\\''s'");
}

TEST(DebugLog, TheOutcomeNamesTheStatusOrTheSignalButNothingTheChildWrote) {
  const CommandSpec helm{"helm", {}, std::nullopt, {}, false};
  const struct {
    CommandResult result;
    std::string line;
  } cases[] = {
      {{"out", std::nullopt}, "helm: exit status 0, 1.234s"},
      {{kFailedToExecute, "exit status 3: Error: secret-ish text"}, "helm: exit status 3, 1.234s"},
      {{kFailedToExecute, "signal: killed: partial"}, "helm: signal: killed, 1.234s"},
      {{kFailedToExecute, "exit status 1"}, "helm: exit status 1, 1.234s"},
      {{kFailedToExecute, "exec: \"helm\": executable file not found in $PATH: ", false},
       "helm: not started: exec: \"helm\": executable file not found in $PATH, 1.234s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DebugOutcome(helm, c.result, 1234ms), c.line);
  }
  EXPECT_EQ(DebugSeconds(7ms), "0.007s");
}

TEST(DebugLog, TheCloudsUrlShowsWithoutItsTokens) {
  const struct {
    std::string url, shown;
  } cases[] = {
      {"https://c.example/a.do?action=registrationRequirements&activation_token=t%2B1",
       "https://c.example/a.do?action=registrationRequirements&activation_token=********"},
      {"https://c.example/a.do?action=automaticRegistration",
       "https://c.example/a.do?action=automaticRegistration"},
      {"https://c.example/x?Api_Key=k&x=1&password=&y#frag",
       "https://c.example/x?Api_Key=********&x=1&password=********&y"},
      {"https://c.example/", "https://c.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::UrlForLog(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace zelkora::system
