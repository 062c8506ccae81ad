// The test support's own promise: the proxies and servers it starts end with the test process,
// even one that dies without running its destructors (a crash, an abort, a Deadline), so that a
// failing test leaves nothing running on the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/harness.h"
#include "support/proxy.h"
#include "support/registry.h"

namespace zelkora::test_support {
namespace {

TEST(TestServers, EndWithATestProcessThatDiesWithoutItsDestructors) {
  TempDir dir;
  // squid runs as a user of its own, which must reach its directory in here.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  const int registry_port = FreeLoopbackPort();
  struct Case {
    std::string name;
    std::string unavailable;
    // Starts the server, leaves it to the process's end, and returns the port it listens on.
    std::function<int()> start;
  } cases[] = {
      {"tinyproxy", "", [] { return (new Tinyproxy("u", "p", {443}))->port(); }},
      {"squid", "", [] { return (new Squid("u", "p", {443}))->port(); }},
      {"microsocks", "", [] { return (new Microsocks("u", "p"))->port(); }},
      {"docker-registry", TestRegistry::Unavailable(),
       [&] {
         const std::string at = dir / "registry";
         std::filesystem::create_directories(at);
         auto* registry = new TestRegistry(at, "127.0.0.1", registry_port,
                                           IssueCertificate(at, "localhost"), "u", "p");
         if (!registry->running()) std::fprintf(stderr, "%s\n", registry->error().c_str());
         return registry->running() ? registry_port : -1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.unavailable.empty()) {
      std::printf("skipped %s: %s\n", c.name.c_str(), c.unavailable.c_str());
      continue;
    }
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      // A test process of its own, in a process group of its own (for the cleaning up below),
      // whose temporary files go into this test's directory.
      ::setpgid(0, 0);
      ::setenv("TMPDIR", dir.path().c_str(), 1);
      int port = -1;
      try {
        port = c.start();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      }
      (void)!::write(pipe[1], &port, sizeof port);
      ::_exit(0);  // no destructor runs
    }
    ::close(pipe[1]);
    int port = -1;
    (void)!::read(pipe[0], &port, sizeof port);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(test, &status, 0);
    ASSERT_GT(port, 0) << "the server did not start";
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !AcceptsTcp("127.0.0.1", port);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "still listening on port " << port;
    ::kill(-test, SIGKILL);  // whatever stayed behind all the same
  }
}

}  // namespace
}  // namespace zelkora::test_support
