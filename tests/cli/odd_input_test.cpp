// Odd input through the real binary, with fake helm, kubectl and docker and a local HTTPS cloud:
// files that are no regular file or far too large, each refused with its line before any child
// starts or any request goes out; and the dry run beside the install where the host is odd (a
// full home, no temporary directory, a discovery file that is not there), giving the same
// verdict.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/cluster_fakes.h"
#include "support/faults.h"
#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

namespace fs = std::filesystem;

// Each test gets a fixture of its own: a test CA, an HTTPS cloud on a run-time port and a sandbox
// in which the binary finds the fakes. A test that needs a second, untouched host builds a local
// Sandbox and repeats the steps of SetUp on it, while sharing the cloud.
class OddInput : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHealthyCluster(box_);
    box_.Fake({"docker", "docker-compose"});
    // The probe for the compose plugin is answered with status 1, though a docker-compose fake is
    // present.
    box_.Rule("docker compose version", 1);
    // The cloud's certificate comes from the test CA, so the binary has to be pointed at that CA
    // for its TLS handshake to succeed.
    box_.env()["SSL_CERT_FILE"] = ca_.ca_file();
  }
  // Builds the arguments that the install cases share, with `extra` last. The address is put
  // together at each call because the port is known only once the server runs.
  std::vector<std::string> Install(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"install", "-u", "localhost:" + std::to_string(cloud_.port()),
                                     "-k", "tok-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Must stay declared before cloud_, whose initializer uses it: members are constructed in the
  // order of declaration.
  TestCa ca_;
  // The requirements request gets an empty dependency list, so no further host is named to the
  // program; any other request is answered as a valid registration.
  HttpsServer cloud_{ca_, [](const HttpRequest& r) {
                       if (r.target.find("registrationRequirements") != std::string::npos)
                         return Respond(200, "OK", R"({"dependencies":[]})", "application/json");
                       return Respond(200, "OK", kValidRegistration);
                     }};
  Sandbox box_;
};

TEST_F(OddInput, FilesThatAreNoRegularFileOrTooLargeAreRefusedBeforeAnythingRuns) {
  const std::string fifo = box_.path() + "/fifo";
  // Opening a pipe for reading blocks until a writer comes, and none does here. The program
  // therefore has to see the file's type without waiting on it, or the case would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = box_.path() + "/big";
  // 70 * 1024 is 71680 bytes, above the limit of 65536. This is a regular file, so only its size
  // can be the reason for the refusal.
  WriteFile(big, std::string(70 * 1024, 'p'));
  const std::vector<std::string> login = {"-R", "reg.local:5000", "-a", "robot"};
  const auto with_login = [&](const std::string& file) {
    std::vector<std::string> args = login;
    args.insert(args.end(), {"-f", file});
    return args;
  };
  const std::string no_password = "Unable to read repository Password from file: ";
  // /dev/zero never reports an end of file, so a read without a bound would not return. The
  // expected line is compared whole, reason included, so a refusal on other grounds fails the case
  // too.
  const struct {
    std::string name;
    std::vector<std::string> extra;
    std::string line;
  } cases[] = {
      {"a password file that never ends", with_login("/dev/zero"),
       no_password + "it is a character device, not a regular file"},
      {"a password file with no writer", with_login(fifo),
       no_password + "it is a pipe, not a regular file"},
      {"a password file of 70 KiB", with_login(big),
       no_password + "the file is larger than 64 KiB"},
      {"a password file for Docker too",
       {"-e", "docker", "-f", "/dev/zero"},
       no_password + "it is a character device, not a regular file"},
      {"a discovery file that never ends",
       {"-c", "/dev/zero"},
       "Error: cannot read the discovery configuration /dev/zero: it is a character device, not a "
       "regular file"},
      {"a discovery directory",
       {"-e", "docker", "-c", box_.path()},
       "Error: cannot read the discovery configuration " + box_.path() +
           ": it is a directory, not a regular file"},
      {"a configuration file with no writer",
       {"-F", fifo},
       "Error: Failed to read data from RegistrationConfig file: failed to read data from file " +
           fifo + ", error : it is a pipe, not a regular file"},
      {"a configuration file that never ends",
       {"--dry-run", "-F", "/dev/zero"},
       "Error: Failed to read data from RegistrationConfig file: failed to read data from file "
       "/dev/zero, error : it is a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a call logged in one case would also fail the cases after it. A log that does
    // not exist is no error to fs::remove.
    fs::remove(box_.path() + "/calls.log");
    const RunResult run = box_.Cli(Install(c.extra));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.line + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(box_.CallsText(), "");
  }
  // The server's list grows over the whole loop, so one check at the end covers every case.
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(OddInput, AnApplianceFileThatIsRefusedIsSaidAndNotTakenAsTheAppliance) {
  const std::string info = box_.HostPath("/var/voz/info.properties");
  // The program sees the sandbox's file at the fixed path.
  const std::string refused =
      "Warning: failed to read data from file /var/voz/info.properties, error : ";
  // The last file begins with the same line as the accepted one and is then padded with 2 << 20 =
  // 2097152 bytes. A program that read just its start would take the host for the appliance and
  // fail the case.
  const struct {
    std::string name;
    std::function<void()> make;
    std::string warning;
  } cases[] = {
      {"a regular file", [&] { box_.SetApplianceInfo("iso_details=true\n"); }, ""},
      {"no file at all", [&] { fs::remove(info); }, ""},
      {"a directory", [&] { fs::create_directories(info); },
       refused + "it is a directory, not a regular file"},
      {"a file of 2 MiB",
       [&] { box_.SetApplianceInfo("iso_details=true\n" + std::string(2 << 20, '#')); },
       refused + "the file is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory case leaves a directory where the next case has to write a file, so the path
    // is cleared before each `make`.
    fs::remove_all(info);
    c.make();
    const RunResult run = box_.Cli({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              c.warning.empty() ? "" : c.warning + ": not taken as the gateway appliance\n");
    // Only a file that reads can make the host the appliance.
    EXPECT_EQ(run.out.find("  setup ") != std::string::npos, c.name == "a regular file") << run.out;
  }
  EXPECT_EQ(box_.CallsText(), "");
}

// The dry run and then the install, in one mount namespace after `prepare`; what each printed.
struct SideBySide {
  RunResult dry, install;
};

// The shell gets "sh" as $0, and the binary with its arguments as "$@", so both runs have the same
// command line but for --dry-run. If `prepare` fails, neither starts. The exec makes the install's
// status and output those of the Exec call itself. The sandbox path stands in single quotes and
// must not contain one.
SideBySide DryRunThenInstall(Sandbox& box, const std::string& prepare,
                             const std::vector<std::string>& args) {
  const std::string d = box.path();
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   prepare + " && { \"$@\" --dry-run >'" + d + "/dry.out' 2>'" + d +
                                       "/dry.err'; echo $? >'" + d + "/dry.status'; exec \"$@\"; }",
                                   "sh", ZC_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  SideBySide both;
  both.install = box.Exec(argv);
  // Read only after Exec has returned, when the files are complete. A status text of "1\n" becomes
  // "01\n", which stoi reads as decimal 1, stopping at the newline; the leading zero keeps an
  // empty text from throwing.
  both.dry = {std::stoi("0" + ReadFile(d + "/dry.status")), ReadFile(d + "/dry.out"),
              ReadFile(d + "/dry.err")};
  return both;
}

TEST_F(OddInput, TheDryRunGivesTheInstallsVerdictOnAnOddHost) {
  const std::string registered =
      "Registration Status  valid\nZelkora gateway installed successfully\n";
  {
    SCOPED_TRACE("a full home directory, Docker");
    // The small tmpfs hides the real home for both runs, so the install also meets whatever the
    // dry run left there.
    const auto both = DryRunThenInstall(box_, "mount -t tmpfs -o size=16k tmpfs \"$HOME\"",
                                        Install({"-e", "docker"}));
    for (const RunResult* run : {&both.dry, &both.install}) {
      EXPECT_EQ(run->status, 1);
      // Only the start and the end are compared, which leaves the text between them free to differ
      // between the two runs.
      EXPECT_TRUE(run->out.starts_with("Error:  ")) << run->out;
      EXPECT_TRUE(
          run->out.ends_with(": No space left on device\n"
                             "Zelkora gateway installation failed!\n"))
          << run->out;
      EXPECT_EQ(run->err, "");
    }
    // Has to come before the blocks below, whose installs do reach this same cloud. A full disk
    // must be noticed before the activation token is sent.
    EXPECT_TRUE(cloud_.requests().empty());
  }
  for (const bool docker : {false, true}) {
    SCOPED_TRACE(docker ? "no temporary directory, Docker" : "no temporary directory, Kubernetes");
    // A new sandbox for each round keeps the files and call log of one install out of the next.
    Sandbox box;
    FakeHealthyCluster(box);
    box.Fake({"docker", "docker-compose"});
    box.Rule("docker compose version", 1);
    box.env()["SSL_CERT_FILE"] = ca_.ca_file();
    // Names a directory that is never created.
    box.env()["TMPDIR"] = box.path() + "/none";
    std::vector<std::string> extra = {"-R", "reg.local:5000", "-a", "robot", "-s", "pw"};
    // Replaces the registry options instead of adding to them.
    if (docker) extra = {"-e", "docker"};
    const auto both = DryRunThenInstall(box, "true", Install(extra));
    EXPECT_EQ(both.dry.status, 0) << both.dry.out;
    EXPECT_TRUE(both.dry.out.ends_with("Dry run: nothing was registered, installed or stored.\n"))
        << both.dry.out;
    EXPECT_EQ(both.install.status, 0) << both.install.out;
    EXPECT_TRUE(both.install.out.ends_with(registered)) << both.install.out;
    EXPECT_EQ(both.dry.err + both.install.err, "");
  }
  {
    SCOPED_TRACE("a discovery file that is not there");
    Sandbox box;
    FakeHealthyCluster(box);
    box.env()["SSL_CERT_FILE"] = ca_.ca_file();
    const std::string missing = box.path() + "/missing.json";
    // Unlike a discovery path of the wrong type, which stops the install, a missing one costs only
    // a warning, and both runs exit with 0.
    const auto both = DryRunThenInstall(box, "true", Install({"-c", missing}));
    const std::string warning =
        "Warning: the registration sends empty discovery content (cannot "
        "read " +
        missing + ": No such file or directory)\n";
    EXPECT_EQ(both.dry.status, 0);
    EXPECT_EQ(both.dry.err, warning);
    // The dry run tells it twice: as the warning on standard error and within its plan on standard
    // output.
    EXPECT_NE(both.dry.out.find(", spending the activation token, with empty discovery content "
                                "(cannot read " +
                                missing + ": No such file or directory)\n"),
              std::string::npos)
        << both.dry.out;
    EXPECT_EQ(both.install.status, 0);
    EXPECT_EQ(both.install.err, warning);
    EXPECT_TRUE(both.install.out.ends_with(registered)) << both.install.out;
  }
}

}  // namespace
}  // namespace zelkora::test_support
