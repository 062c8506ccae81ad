// install --environment docker up to the registration, and the settings stage, through the real
// binary with fake docker programs and the sandbox's private /var and /etc.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"

namespace zelkora::test_support {
namespace {

// Drives the install and uninstall commands through the real binary in a sandbox and checks how
// they stop, what they print and which fake programs they call. The install tests cover the checks
// before the cloud is contacted: bad settings are refused before any program runs, then docker and
// compose are probed, then an earlier registration is looked for. The address used here is a
// closed local port, so an install that gets as far as registering fails without leaving the
// machine. The uninstall tests cover the choice of environment, the need for root and a removal
// that succeeds only in part.
const std::vector<std::string> kInstall = {"install", "-u", "127.0.0.1:1", "-k",
                                           "token",   "-e", "docker"};

TEST(InstallDockerFlow, StopsBeforeTheCloudWhenTheHostIsNotReady) {
  // Each rule pairs a command with the exit status its fake returns. An empty reg_info means that
  // no data directory is laid out before the install.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int>> rules;
    std::string reg_info;
    std::string out;
    int status;  // a host already registered is left alone; the others are failures
  };
  const Case cases[] = {
      {"docker not answering",
       {{"docker ps", 1}},
       "",
       "Unable to access Docker exit status 1: Cannot connect to the Docker daemon\n\n",
       1},
      {"no compose command",
       {{"docker compose version", 1}, {"docker-compose version", 127}},
       "",
       "Unable to find docker compose\n",
       1},
      // Registered but not running (the compose command lists no running service): started
      // from the data directory, without the cloud.
      {"already registered",
       {},
       "ACTIVATION_KEY=a\nAPI_SERVER=api.example\n",
       "Gateway is already registered to cloud but is not running: starting it from $HOME/"
       "zelkora_gateway as it is, without a new registration\n"
       "Zelkora gateway installed successfully\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, since rules and a registration file left from one would change
    // the path taken by the next.
    Sandbox box;
    box.Fake({"docker", "docker-compose"});
    // All failing rules print the same error text. It shows up in the output of the docker ps case
    // but not in that of the missing compose command, which has a fixed message of its own.
    for (const auto& [rule, status] : c.rules)
      box.Rule(rule, status, "", status ? "Cannot connect to the Docker daemon\n" : "");
    if (!c.reg_info.empty()) {
      WriteFile(box.home() + "/zelkora_gateway/regInfo", c.reg_info);
      // The restart works from the data directory as it stands, so the compose file has to be
      // there along with regInfo.
      WriteFile(box.home() + "/zelkora_gateway/gateway-compose.yml", "services: {}\n");
    }
    auto run = box.Cli(kInstall);
    EXPECT_EQ(run.status, c.status);
    // The sandbox's home differs from run to run, so each occurrence is replaced by $HOME before
    // comparing. The search starts again from the front each time and ends when no occurrence is
    // left.
    for (size_t at; (at = run.out.find(box.home())) != std::string::npos;)
      run.out.replace(at, box.home().size(), "$HOME");
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(InstallDockerFlow, AnEmptyApiServerIsNoRegistration) {
  Sandbox box;
  box.Fake({"docker", "docker-compose"});
  // The file exists but its API_SERVER is empty. In the test above the value api.example was
  // enough to skip the cloud, so it is the value that marks a registered host, not the file.
  WriteFile(box.home() + "/zelkora_gateway/regInfo", "API_SERVER=\n");
  auto run = box.Cli(kInstall);
  // Goes on to the registration, which fails against a closed port.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Gateway registation failed with error  "), std::string::npos) << run.out;
}

TEST(InstallSettingsStage, FailuresExitOne) {
  Sandbox box;
  box.Fake({"docker", "docker-compose", "kubectl", "helm"});
  WriteFile(box.path() + "/list.yaml", "proxy:\n  - a\n");
  // 100000 open brackets are far past the limit of 32 levels, so the parser has to give up early
  // with an error and not recurse until the stack runs out.
  WriteFile(box.path() + "/deep.yaml", std::string(100000, '['));
  // 2 << 20 is 2097152 bytes, twice the limit of 1 MiB, so the size alone gets the file refused
  // although its YAML is well formed.
  WriteFile(box.path() + "/large.yaml", "config: " + std::string(2 << 20, 'x') + "\n");
  // The byte e9 opens a three-byte sequence in UTF-8, but a newline follows where a continuation
  // byte is needed, so the text is invalid.
  WriteFile(box.path() + "/latin1.yaml", "proxy:\n  proxy-password: caf\xe9\n");
  struct Case {
    std::vector<std::string> extra;
    std::string out_prefix;
  };
  // Cases without -e run in the default environment. In the gateway name, c3 announces a two-byte
  // character, but 28 is a plain opening parenthesis and can't complete it.
  const Case cases[] = {
      {{"-e", "kubernetes"},
       "Invalid environment detected. Currently supported environments are docker and k8s\n"},
      {{"-F", box.path() + "/list.yaml"},
       "Error: Failed to unmarshal RegistrationConfig file: line 2: "},
      {{"-F", box.path() + "/none.yaml"},
       "Error: Failed to read data from RegistrationConfig file: "},
      {{"-F", box.path() + "/deep.yaml"},
       "Error: Failed to unmarshal RegistrationConfig file: line 1: nesting deeper than 32 "
       "levels\n"},
      {{"-F", box.path() + "/large.yaml"},
       "Error: Failed to read data from RegistrationConfig file: failed to read data from file " +
           box.path() + "/large.yaml, error : the file is larger than 1 MiB\n"},
      // The cloud's address is checked before anything is run or sent, in either environment.
      {{"-u", "http://cloud.example/", "-e", "docker"},
       "Error: invalid --url: only an https:// address is supported\n"},
      {{"--url=", "-e", "docker"}, "Error: invalid --url: the host name is empty\n"},
      // A value that is not text would break the chart's values file or the compose file after
      // the registration: refused before anything runs, in either environment.
      {{"-P", "caf\xe9"}, "Error: the value of --proxy-password is not UTF-8 text\n"},
      {{"-N", "gw-\xc3\x28", "-e", "docker"},
       "Error: the value of --gateway-name is not UTF-8 text\n"},
      {{"-F", box.path() + "/latin1.yaml"}, "Error: Failed to unmarshal RegistrationConfig file: "},
      {{"-u", "https://cloud.example/saregandlicdownload.do"},
       "Error: invalid --url: a path is not allowed, only the host name and an optional :port\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out_prefix);
    // The extra options come last, so where a case brings its own -u or --url, that one replaces
    // the placeholder u, as the expected messages about it show.
    std::vector<std::string> args = {"install", "-u", "u", "-k", "k"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = box.Cli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.substr(0, c.out_prefix.size()), c.out_prefix);
    if (c.out_prefix.ends_with("\n")) {
      EXPECT_EQ(run.out, c.out_prefix);
    }
  }
  // Set after the table because the environment stays with the box: during the loop it would have
  // been handed to those installs as well.
  box.env()["ZELKORA_DB_PASSWORD"] = "caf\xe9";
  for (const char* environment : {"k8s", "docker"}) {
    SCOPED_TRACE(environment);
    auto run = box.Cli({"install", "-u", "u", "-k", "k", "-e", environment});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error: ZELKORA_DB_PASSWORD is not UTF-8 text\n");
  }
  // The log was never cleared, so this covers the table and both environments: none of these
  // installs started docker, docker-compose, kubectl or helm.
  EXPECT_EQ(box.CallsText(), "");
}

TEST(UninstallCommand, ChoosesTheUninstallerAndChecksTheUser) {
  Sandbox box;
  box.Fake({"docker", "docker-compose"});
  box.Rule("docker compose version", 1);
  WriteFile(box.home() + "/zelkora_gateway/gateway-compose.yml", "services: {}\n");
  auto vm = box.Cli({"uninstall", "-e", "vm"});
  EXPECT_EQ(vm.status, 1);
  EXPECT_EQ(vm.out,
            "Invalid environment detected. Currently supported environments are docker and k8s\n");

  // A user other than root may not remove the Docker gateway.
  box.ShareWithOtherUsers();
  // The refused attempt comes before the real one because both use the same data directory: the
  // file check below means something only while there is still a gateway to lose.
  auto as_user = box.Exec(
      {"/usr/sbin/runuser", "-u", "nobody", "--", box.program(), "uninstall", "-e", "docker"});
  EXPECT_EQ(as_user.status, 1);
  EXPECT_EQ(as_user.out, "Requires superuser privilege.. Please run using the `sudo` command\n");
  EXPECT_TRUE(Exists(box.home() + "/zelkora_gateway/gateway-compose.yml"));

  // The environment name is given in capitals to show that its case doesn't matter.
  auto docker = box.Cli({"uninstall", "-e", "DOCKER"});
  EXPECT_EQ(docker.status, 0);
  EXPECT_EQ(docker.out,
            "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n"
            "Successfully deleted data directiry\n"
            "Successfully Uninstalled Zelkora Gateway in Docker environment.\n");
  EXPECT_FALSE(Exists(box.home() + "/zelkora_gateway"));
  const auto calls = box.Calls();
  ASSERT_FALSE(calls.empty());
  // Stopping the containers is the last program run, and it names the compose file inside the data
  // directory, so it has to happen before that directory is deleted. The ASSERT above guards
  // back(), which is undefined on an empty vector.
  EXPECT_EQ(calls.back(),
            "docker-compose\t-f\t" + box.home() +
                "/zelkora_gateway/gateway-compose.yml\tdown\t--remove-orphans\t--volumes");
}

TEST(UninstallCommand, ReportsTheFirstEntryThatCouldNotBeRemovedAndFails) {
  Sandbox box;
  box.Fake({"docker", "docker-compose"});
  const std::string data = box.home() + "/zelkora_gateway";
  WriteFile(data + "/gateway-compose.yml", "services: {}\n");
  WriteFile(data + "/conf/kestro.conf", "x");
  WriteFile(data + "/DB/.keep", "");
  // Writing a file and removing it again leaves an empty DB directory, which the mount needs as
  // its mount point.
  std::filesystem::remove(data + "/DB/.keep");
  // The database directory a read-only file system holding one file: that file cannot go, and
  // so neither can the directories above it.
  const std::string prepare = "mount -t tmpfs tmpfs \"" + data + "/DB\" && echo 13 > \"" + data +
                              "/DB/PG_VERSION\" && mount -o remount,ro \"" + data + "/DB\"";
  auto run = box.Exec(
      {"/bin/sh", "-c", prepare + " && exec \"$@\"", "sh", ZC_BINARY, "uninstall", "-e", "docker"});
  EXPECT_EQ(run.status, 1);
  // Three removals fail in a row, the file, DB and the data directory, but just the first is
  // named, as it is the cause of the other two.
  EXPECT_EQ(run.out,
            "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n"
            "unlinkat " +
                data +
                "/DB/PG_VERSION: Read-only file system\n"
                "Zelkora Gateway in Docker environment was not completely uninstalled. Left "
                "behind: " +
                data + "\n");
  // The failure in DB doesn't end the removal: whatever can be deleted elsewhere is gone, and only
  // the path to the stuck file stays.
  EXPECT_FALSE(Exists(data + "/conf"));
  EXPECT_FALSE(Exists(data + "/gateway-compose.yml"));
  EXPECT_TRUE(Exists(data + "/DB"));
}

}  // namespace
}  // namespace zelkora::test_support
