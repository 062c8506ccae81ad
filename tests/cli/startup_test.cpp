// The program starts without loading the libraries only some commands need: OpenSSL is opened
// on first use, the rest (the C++ runtime, libm, libyaml, pugixml) is linked in.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/harness.h"

namespace zelkora::testing {
namespace {

TEST(Startup, LoadsOnlyTheCLibrariesAtStart) {
  auto elf = RunProcess({"/usr/bin/readelf", "-d", ZC_BINARY}, {{"LANG", "C"}});
  ASSERT_EQ(elf.status, 0) << elf.err;
  std::set<std::string> needed;
  bool sanitized = false;
  std::istringstream lines(elf.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    auto open = line.find('['), close = line.find(']');
    const std::string name = line.substr(open + 1, close - open - 1);
    // A sanitizer build brings its own runtimes; the loader is named or not depending on what
    // the C++ runtime asks of it.
    if (name.starts_with("libasan") || name.starts_with("libubsan")) {
      sanitized = true;
    } else if (!name.starts_with("ld-linux")) {
      needed.insert(name);
    }
  }
  // The optimised build links the maths functions in; the sanitizer build keeps its usual link.
  if (sanitized) needed.erase("libm.so.6");
  EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6"}));
}

}  // namespace
}  // namespace zelkora::testing
