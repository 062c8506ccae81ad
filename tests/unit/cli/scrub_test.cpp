#include "cli/scrub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkora::cli {
namespace {

TEST(ScrubSecretArguments, BlanksOnlySecretValues) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {{"install", "-u", "cloud", "-k", "tok", "-P", "pw", "-s", "rp"},
       {"install", "-u", "cloud", "-k", "***", "-P", "**", "-s", "**"}},
      {{"install", "--key", "tok", "--proxy-password=pw", "--repo-password", "rp", "--key="},
       {"install", "--key", "***", "--proxy-password=**", "--repo-password", "**", "--key="}},
      {{"install", "-ktok", "-k=tok", "-Ptopsecret"},
       {"install", "-k***", "-k=***", "-P*********"}},
      {{"setup", "node", "add", "-fu", "url", "-t", "jointoken"},
       {"setup", "node", "add", "-fu", "url", "-t", "*********"}},
      {{"install", "-uk", "next"}, {"install", "-uk", "next"}},  // -u takes "k" as its value
      {{"install", "--", "-k", "x"}, {"install", "--", "-k", "x"}},
      {{"install", "-k"}, {"install", "-k"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = c.in;
    std::vector<char*> argv = {const_cast<char*>("prog")};
    for (auto& s : storage) argv.push_back(s.data());
    ScrubSecretArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(storage, c.out);
  }
}

}  // namespace
}  // namespace zelkora::cli
