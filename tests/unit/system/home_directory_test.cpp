/*
 * Checks the order in which the home directory is found: a non-empty HOME variable first, then the
 * user database's entry, then an empty string. Each case builds a fake context from its own
 * variables, so the real environment and user database play no part.
 */
#include "system/home_directory.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/fake_runner.h"

namespace zelkora::system {
namespace {

TEST(HomeDirectory, PrefersHomeThenTheUserDatabase) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> variables;
    std::optional<std::string> user_home;  // the user database's entry; nothing: no entry
    std::string home;
  } cases[] = {
      {"HOME set", {{"HOME", "/home/zc"}}, "/var/lib/zc", "/home/zc"},
      {"HOME set, no entry", {{"HOME", "/home/zc"}}, std::nullopt, "/home/zc"},
      {"HOME empty", {{"HOME", ""}}, "/var/lib/zc", "/var/lib/zc"},
      {"no HOME", {}, "/var/lib/zc", "/var/lib/zc"},
      {"neither", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeContext fake(test_support::Variables(c.variables));
    // Nothing here means the user has no entry, which is not the same as an empty one.
    fake.user_home = c.user_home;
    EXPECT_EQ(HomeDirectory(fake.context), c.home);
  }
}

}  // namespace
}  // namespace zelkora::system
