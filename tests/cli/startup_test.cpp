// The program starts without loading the libraries only some commands need: libcurl and OpenSSL
// are opened on first use. The rest are Debian's shared libraries (the C++ runtime, libyaml,
// pugixml), so that their security updates reach the program. Of glibc it uses only the public
// interface, so the package installs on any later glibc.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

TEST(Startup, LoadsNeitherLibcurlNorOpensslAtStart) {
  auto elf = RunProcess({"/usr/bin/readelf", "-d", ZC_BINARY}, {{"LANG", "C"}});
  ASSERT_EQ(elf.status, 0) << elf.err;
  std::set<std::string> needed;
  std::istringstream lines(elf.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    auto open = line.find('['), close = line.find(']');
    const std::string name = line.substr(open + 1, close - open - 1);
    // A sanitizer build brings its own runtimes; the loader is named or not depending on what
    // the C++ runtime asks of it.
    if (!name.starts_with("libasan") && !name.starts_with("libubsan") &&
        !name.starts_with("ld-linux"))
      needed.insert(name);
  }
  needed.erase("libm.so.6");  // glibc's, linked when the C++ runtime asks for it
  EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", "libgcc_s.so.1", "libpugixml.so.1",
                                           "libstdc++.so.6", "libyaml-0.so.2"}));
}

TEST(Startup, ImportsNoPrivateGlibcSymbol) {
  auto symbols = RunProcess({"/usr/bin/objdump", "-T", ZC_BINARY}, {{"LANG", "C"}});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  EXPECT_NE(symbols.out.find("GLIBC_2."), std::string::npos);
  EXPECT_EQ(symbols.out.find("GLIBC_PRIVATE"), std::string::npos) << symbols.out;
}

}  // namespace
}  // namespace zelkora::test_support
