// A disk that fills up at every stage of laying the Docker gateway down, a home directory the
// running user may not write, entries where the data directory's own should be: the install must
// end with its failure line before anything is started, and every file left must be whole; where
// a rehearsal of the laying down meets the fault, before the activation token is spent. A
// missing or read-only temporary directory does not touch the Kubernetes install at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/cluster_fakes.h"
#include "support/faults.h"
#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

const std::string& kValid = kValidRegistration;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const auto& file : RegularFiles(root)) contents[file] = ReadFile(root + "/" + file);
  return contents;
}

class FaultDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Fake({"docker", "docker-compose"});
    box_.Rule("docker compose version", 1);
    box_.env()["SSL_CERT_FILE"] = ca_.ca_file();
  }

  // Runs the Docker install after `prepare` (a shell command run in the sandbox's namespace
  // first) and copies what the home directory then holds to after/<name>.
  RunResult Install(const std::string& name, const std::string& prepare,
                    const std::vector<std::string>& runner = {}) {
    fs::remove_all(box_.home());
    fs::create_directories(box_.home());
    fs::remove(box_.path() + "/calls.log");
    const std::string after = box_.path() + "/after/" + name;
    fs::create_directories(after);
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     prepare + " && \"$@\"; status=$?; cp -a \"$HOME/.\" \"" +
                                         after + "/\" 2>/dev/null; " + "exit $status",
                                     "sh"};
    argv.insert(argv.end(), runner.begin(), runner.end());
    argv.insert(argv.end(),
                {box_.program(), "install", "-u", "localhost:" + std::to_string(cloud_.port()),
                 "-k", "tok-1", "-e", "docker"});
    return box_.Exec(argv);
  }
  std::string After(const std::string& name) const {
    return box_.path() + "/after/" + name + "/zelkora_gateway";
  }
  bool ContainersStarted() const { return Contains(box_.CallsText(), "\tup\t"); }

  TestCa ca_;
  HttpsServer cloud_{ca_, [](const HttpRequest&) { return Respond(200, "OK", kValid); }};
  Sandbox box_;
};

TEST_F(FaultDisk, AFullDiskAtEveryStageEndsTheDockerInstallBeforeTheContainersStart) {
  // Room enough: what a whole install lays down, on the same kind of file system (its
  // rehearsal gone before the real files are written).
  auto whole = Install("whole", "mount -t tmpfs -o size=8m tmpfs \"$HOME\"");
  ASSERT_EQ(whole.out, "Registration Status  valid\nZelkora gateway installed successfully\n");
  const auto reference = Contents(After("whole"));
  ASSERT_GT(reference.size(), 15u);

  // Each size runs out at a later file; tmpfs counts whole pages.
  std::set<std::string> failures;
  for (const char* size : {"4k", "16k", "32k", "48k", "64k", "80k"}) {
    SCOPED_TRACE(std::string("a home directory of ") + size);
    auto run = Install(size, std::string("mount -t tmpfs -o size=") + size + " tmpfs \"$HOME\"");
    EXPECT_EQ(run.status, 1);
    // Found by the rehearsal: the cloud was not asked.
    EXPECT_TRUE(run.out.starts_with("Error:  ")) << run.out;
    EXPECT_TRUE(
        run.out.ends_with(": No space left on device\n"
                          "Zelkora gateway installation failed!\n"))
        << run.out;
    EXPECT_FALSE(Contains(run.out, "installed successfully"));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(ContainersStarted());
    // The files are renamed into place only once all of them are on disk: a run that fails
    // leaves none of them, and no temporary file either.
    const auto left = Contents(After(size));
    EXPECT_TRUE(left.empty()) << left.begin()->first;
    failures.insert(run.out);
    if (std::getenv("ZC_PRINT_FAULTS") != nullptr)
      std::printf("| %s | %zu of %zu files laid down | %s", size, left.size(), reference.size(),
                  run.out.c_str());
  }
  // The sizes above do run out at different files.
  EXPECT_EQ(failures.size(), 6u);
  EXPECT_EQ(cloud_.requests().size(), 1u);  // the whole install's registration alone
}

TEST_F(FaultDisk, AHomeThatCannotTakeTheDataDirectoryEndsTheDockerInstall) {
  const std::string data = box_.home() + "/zelkora_gateway";
  // The program, the fakes and the test CA must be reachable for the other user.
  box_.ShareWithOtherUsers();
  ASSERT_EQ(chmod(ca_.dir().c_str(), 0755), 0);
  struct Case {
    std::string name, prepare;
    std::vector<std::string> runner;
    std::string error;
    bool registered;  // the fault is met only after the registration
  };
  const Case cases[] = {
      // The environment kept: HOME is still the sandbox's, which root owns.
      {"a home of another user",
       "chmod 0755 \"$HOME\" && touch \"$ZC_FAKE_DIR/calls.log\" && "
       "chmod 0666 \"$ZC_FAKE_DIR/calls.log\"",
       {"/usr/sbin/runuser", "-m", "-u", "nobody", "--"},
       "Error:  mkdir " + data + ": Permission denied\n",
       false},
      {"a file where the data directory goes",
       "echo x > \"$HOME/zelkora_gateway\"",
       {},
       "Error:  refusing the data directory " + data + ": it is not a directory\n",
       false},
      {"a file where conf goes",
       "mkdir \"$HOME/zelkora_gateway\" && echo x > \"$HOME/zelkora_gateway/conf\"",
       {},
       "Error:  " + data + "/conf is not a directory\n",
       true},
      {"a read-only data directory",
       "mkdir \"$HOME/zelkora_gateway\" && mount -t tmpfs -o ro tmpfs \"$HOME/zelkora_gateway\"",
       {},
       "Error:  mkdir " + data + "/tmp: Read-only file system\n",
       false},
      {"a read-only home",
       "mount -t tmpfs -o ro tmpfs \"$HOME\"",
       {},
       "Error:  mkdir " + data + ": Read-only file system\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Install(c.name, c.prepare, c.runner);
    EXPECT_EQ(run.status, 1) << run.err;
    // Where the registration file went first, the failure line says how to go on.
    const std::string kept =
        c.registered ? " It is registered, its registration kept in " + data +
                           "/regInfo: fix the cause above and run the install again to lay it "
                           "down without a new registration"
                     : "";
    EXPECT_EQ(run.out, (c.registered ? "Registration Status  valid\n" : "") + c.error +
                           "Zelkora gateway installation failed!" + kept + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(ContainersStarted());
    if (std::getenv("ZC_PRINT_FAULTS") != nullptr)
      std::printf("| %s | %s", c.name.c_str(), run.out.c_str());
    for (const auto& file : RegularFiles(After(c.name))) {
      EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
      EXPECT_GT(fs::file_size(After(c.name) + "/" + file), 0u) << file;
    }
  }
}

// The Kubernetes install hands its secrets to helm and kubectl on their standard input and
// writes no file of its own: a TMPDIR that is missing or read-only changes nothing.
TEST(FaultTmpdir, AMissingOrReadOnlyTemporaryDirectoryChangesNothing) {
  TestCa ca;
  HttpsServer cloud(ca, [](const HttpRequest& r) {
    if (Contains(r.target, "registrationRequirements"))
      return Respond(200, "OK", R"({"dependencies":[]})", "application/json");
    return Respond(200, "OK", kValid);
  });
  const struct {
    std::string name, prepare;
  } places[] = {
      {"TMPDIR a directory that does not exist", "true"},
      {"TMPDIR read-only", "mkdir \"$TMPDIR\" && mount -t tmpfs -o ro tmpfs \"$TMPDIR\""},
  };
  for (const auto& place : places) {
    for (const bool cloud_native : {false, true}) {
      SCOPED_TRACE(place.name + (cloud_native ? ", cloud-native" : ""));
      Sandbox box;
      FakeHealthyCluster(box);
      box.env()["SSL_CERT_FILE"] = ca.ca_file();
      box.env()["TMPDIR"] = box.path() + "/tmp";
      if (cloud_native) box.env()["zelkora_cloud_native"] = "enable";
      auto run =
          box.Exec({"/bin/sh", "-c", place.prepare + " && exec \"$@\"", "sh", ZC_BINARY, "install",
                    "-u", "localhost:" + std::to_string(cloud.port()), "-k", "tok-1"});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_TRUE(
          run.out.ends_with("Registration Status  valid\nZelkora gateway installed "
                            "successfully\n"))
          << run.out;
      EXPECT_EQ(run.err, "");
      if (std::getenv("ZC_PRINT_FAULTS") != nullptr)
        std::printf("| %s%s | %s", place.name.c_str(), cloud_native ? ", cloud-native" : "",
                    run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1).c_str());
      const std::string calls = box.CallsText();
      const std::string handed = cloud_native ? "kubectl\tcreate\tsecret\tgeneric\tkestro-secret\t"
                                                "--from-file=regInfo=/dev/stdin\t-n\tdefault\n"
                                                " stdin ACTIVATION_KEY=tok-1\\n"
                                              : "\t--values\t-\t-n\tdefault\n"
                                                " stdin kestro:\\n  reginfo:\\n"
                                                "    ACTIVATION_KEY: \"tok-1\"\\n";
      EXPECT_TRUE(Contains(calls, handed)) << calls;
    }
  }
}

}  // namespace
}  // namespace zelkora::test_support
