#include "cli/secret_mask.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command_tree.h"

namespace zelkora::cli {
namespace {

// Runs `in` through the real command tree as main does: the arguments are copied, masking is
// arranged, then the command line is parsed and run. Returns argv as other users would see it.
std::vector<std::string> Visible(const std::vector<std::string>& in, bool iso, Options& seen) {
  std::vector<std::string> storage = in;
  std::vector<char*> argv = {const_cast<char*>("prog")};
  for (auto& s : storage) argv.push_back(s.data());
  const std::vector<std::string> args = in;
  auto record = [&seen](Options& options, const std::vector<std::string>&) -> OrFatal<int> {
    seen = options;
    return 0;
  };
  Actions actions{record,
                  record,
                  record,
                  record,
                  record,
                  record,
                  SecretMasker(static_cast<int>(argv.size()), argv.data()),
                  record,
                  record};
  Options options;
  std::ostringstream out, err;
  RunCommandLine(args, iso, options, actions, out, err);
  return storage;
}

TEST(MaskSecretValues, BlanksExactlyWhatTheParserTookForSecretOptions) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {{"install", "-u", "cloud", "-k", "tok", "-P", "pw", "-s", "rp"},
       {"install", "-u", "cloud", "-k", "***", "-P", "**", "-s", "**"}},
      {{"install", "--key", "tok", "--proxy-password=pw", "--repo-password", "rp", "--key="},
       {"install", "--key", "***", "--proxy-password=**", "--repo-password", "**", "--key="}},
      {{"install", "-u", "c", "-ktok", "-k=tok", "-Ptopsecret"},
       {"install", "-u", "c", "-k***", "-k=***", "-P*********"}},
      {{"install", "-uk", "next", "-k", "x"}, {"install", "-uk", "next", "-k", "*"}},
      // "--" is the value of -N here, so -k after it is still an option with a secret value.
      {{"install", "-u", "c", "-N", "--", "-k", "SECRET"},
       {"install", "-u", "c", "-N", "--", "-k", "******"}},
      {{"install", "-u", "c", "-k", "k", "--", "-k", "x"},
       {"install", "-u", "c", "-k", "*", "--", "-k", "x"}},
      // Options before the command word, and values that look like command words.
      {{"--url=u", "install", "-k", "install"}, {"--url=u", "install", "-k", "*******"}},
      {{"-k", "tok", "install", "-u", "u"}, {"-k", "***", "install", "-u", "u"}},
      // install's -t and -f are not secret (third-party app, password file name).
      {{"install", "-u", "u", "-k", "k", "-t", "enable", "-f", "/pw"},
       {"install", "-u", "u", "-k", "*", "-t", "enable", "-f", "/pw"}},
      {{"install", "-k"}, {"install", "-k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    Options seen;
    EXPECT_EQ(Visible(c.in, false, seen), c.out);
  }
}

TEST(MaskSecretValues, TheCommandStillSeesTheValues) {
  Options seen;
  EXPECT_EQ(Visible({"setup", "node", "add", "-fu", "url", "-t", "jointoken"}, true, seen),
            (std::vector<std::string>{"setup", "node", "add", "-fu", "url", "-t", "*********"}));
  EXPECT_EQ(seen.token, "jointoken");
  EXPECT_EQ(seen.nodeurl, "url");
  EXPECT_EQ(seen.reset, "true");

  EXPECT_EQ(Visible({"install", "-u", "c", "-N", "--", "-k", "SECRET"}, false, seen)[6], "******");
  EXPECT_EQ(seen.key, "SECRET");
  EXPECT_EQ(seen.gatewayName, "--");
}

}  // namespace
}  // namespace zelkora::cli
