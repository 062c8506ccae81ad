// The private file that carries secrets to helm and kubectl: where it lives, and that the
// signals which end the program remove it while those the caller ignored stay ignored.

#include "system/private_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/harness.h"

namespace zelkora::system {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Tells the re-run test binary which signal to raise, and whether it starts ignored.
constexpr const char* kSignalEnv = "ZC_PRIVATE_FILE_SIGNAL";
constexpr const char* kIgnoredEnv = "ZC_PRIVATE_FILE_SIGNAL_IGNORED";
constexpr const char* kInside = "PrivateFileSignal.DISABLED_InAFreshProcess";

TEST(PrivateFile, LivesOutsideATemporaryDirectoryWhosePathHoldsEqualsOrComma) {
  TempDir root;
  const struct {
    std::string tmpdir;
    std::string parent;
  } cases[] = {
      {root.path(), root.path()},
      {root / "a=b", "/tmp"},
      {root / "a,b", "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    std::filesystem::create_directories(c.tmpdir);
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    std::string path;
    {
      auto file = PrivateFile::Create("values.yaml", "a: 1\n");
      ASSERT_TRUE(file.has_value()) << file.error().message;
      path = file->path();
      EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), c.parent);
      ASSERT_TRUE(file->Replace("b: 2\n").has_value());
      EXPECT_EQ(test_support::ReadFile(path), "b: 2\n");
    }
    EXPECT_FALSE(test_support::Exists(std::filesystem::path(path).parent_path()));
  }
}

// Each signal in a fresh process (the handlers are set up once per process): a signal that
// ends the program removes the file first; a signal ignored at start stays ignored, the program
// goes on and the file is removed at its normal end.
TEST(PrivateFileSignal, RemovesTheFileOnEndingSignalsAndKeepsIgnoredOnesIgnored) {
  const struct {
    int signal_number;
    bool ignored;
    int status;  // as test_support::Run reports it
  } cases[] = {
      {SIGINT, false, 128 + SIGINT},
      {SIGTERM, false, 128 + SIGTERM},
      {SIGHUP, false, 128 + SIGHUP},
      {SIGQUIT, false, 128 + SIGQUIT},
      {SIGHUP, true, 0},
      {SIGTERM, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored ? " ignored" : ""));
    TempDir tmp;
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                              {"TMPDIR", tmp.path()},
                                              {kSignalEnv, std::to_string(c.signal_number)}};
    if (c.ignored) env[kIgnoredEnv] = "1";
    const auto run = test_support::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         std::string("--gtest_filter=") + kInside, "--gtest_also_run_disabled_tests"},
        env);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "a private file was left behind";
  }
}

TEST(PrivateFileSignal, DISABLED_InAFreshProcess) {
  const char* number = std::getenv(kSignalEnv);
  if (number == nullptr) GTEST_SKIP() << "runs only inside the test above";
  const int signal_number = std::atoi(number);
  const rlimit no_core{0, 0};  // a quit leaves no core file behind
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (std::getenv(kIgnoredEnv) != nullptr) ::signal(signal_number, SIG_IGN);
  auto file = PrivateFile::Create("values.yaml", "secret: x\n");
  ASSERT_TRUE(file.has_value());
  ::raise(signal_number);
  // Only an ignored signal comes this far; it must still be ignored.
  struct sigaction now {};
  ::sigaction(signal_number, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace zelkora::system
