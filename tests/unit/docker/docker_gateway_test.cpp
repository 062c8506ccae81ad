/*
 * Drives the install, the running check and the uninstall of the Docker gateway against a real
 * temporary home, while the docker commands go to a scripted runner that records them. Each test
 * builds a DockerGatewayEnv or calls a free function, then checks three things: the printed text,
 * the recorded command lines, and the files and modes left on disk. The install lays down its
 * files before it starts compose, and the uninstall stops compose before it deletes them, so many
 * tests assert which side of that order a failure leaves behind.
 */
#include "docker/docker_gateway.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/fake_runner.h"
#include "support/harness.h"
#include "system/properties.h"
#include "templates/template_tree.h"

namespace zelkora::docker {
namespace {

namespace fs = std::filesystem;
using test_support::Exited;
using test_support::FakeContext;
using test_support::Ok;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Uses lstat so that a symbolic link reports its own mode and not that of its target. A missing
// path gives 0, which matches none of the modes expected here, so an absent file fails the check
// instead of passing unseen. The mask 07777 keeps the setuid, setgid and sticky bits, so a stray
// one shows up as well.
unsigned Mode(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives a complete set of values that the tests change one field at a time. The braces in the API
// key and the proxy password look like template syntax on purpose: they must arrive in the files
// as they stand and not be expanded.
DockerGatewayEnv Env(const std::string& command) {
  DockerGatewayEnv env;
  env.Registration.ActivationToken = "tok";
  env.Registration.ApiKey = "key{{.X}}";
  env.Registration.ApiServer = "api.example";
  env.Registration.ApiSecret = "s3cr3t";
  env.Registration.UUID = "uuid-1";
  env.Registration.ManagedServer = "ms";
  // Filled by position: type, address, port, user, password, protocol. The proxyInfo text expected
  // below shows where each one lands, so a change in the field order breaks that test.
  env.ProxyDetails = {"proxy", "10.1.1.1", "3128", "user", "p{{w}}", "http"};
  env.SquidProxy = "disable";
  env.KestroVersion = "17.0.0";
  env.Command = command;
  env.Repository = "reg.example";
  return env;
}

// The framework builds a new fixture for each test, so each starts with an empty home. Cases
// looped over inside one test share that home, however, and see what the case before them left.
class DockerGatewayTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process and takes bits away from newly created files. Fixing it
  // at 022 keeps the mode checks independent of the shell that runs the tests, and the old mask is
  // put back for the tests that follow.
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }
  std::string Data() const { return home_ / "zelkora_gateway"; }
  // The environment of the flows: HOME is the test's own directory.
  system::MapEnvironment Home() const { return test_support::Variables({{"HOME", home_.path()}}); }

  TempDir home_;
  mode_t old_umask_ = 0;
};

TEST_F(DockerGatewayTest, LaysDownTheDataDirectoryAndStartsTheContainers) {
  struct Case {
    std::string command, expected_call;
  };
  // Both spellings of compose are given, and each must lead to exactly one call: an install with a
  // known command does not probe for versions first. The second case installs over the directory
  // the first one made, so the checks after the loop look at the result of a repeated install.
  const Case cases[] = {
      {"docker-compose", "docker-compose -f " + Data() + "/gateway-compose.yml up -d"},
      {"docker compose", "docker compose -f " + Data() + "/gateway-compose.yml up -d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    FakeContext fake(Home());
    EXPECT_TRUE(Env(c.command).InstallGateway(fake.context));
    EXPECT_EQ(fake.Out(), "");
    EXPECT_EQ(fake.runner.CallLines(), std::vector<std::string>{c.expected_call});
  }

  // The 0700 on the top directory keeps other users from reaching the 0755 files and directories
  // below it. regInfo, which holds the API key and secret, is 0600 in its own right.
  EXPECT_EQ(Mode(Data()), 0700u);
  for (const char* dir : {"tmp", "conf", "content", "DB", "logs"})
    EXPECT_EQ(Mode(Data() + "/" + dir), 0755u) << dir;
  EXPECT_EQ(Mode(Data() + "/initdb.sql"), 0644u);
  EXPECT_EQ(ReadFile(Data() + "/initdb.sql"), *templates::ReadTemplate("tpl/initdb.sql"));
  EXPECT_EQ(Mode(Data() + "/regInfo"), 0600u);
  for (const char* file : {"proxyInfo", "gateway-compose.yml", "versionInfo"})
    EXPECT_EQ(Mode(Data() + "/" + file), 0755u) << file;
  // Compared as a whole, so the order of the keys and the missing newline at the end are part of
  // what is checked. Fields that Env leaves unset still get a line, such as the empty CLIENT_ID
  // and OFFLINE_ALERTS=false.
  EXPECT_EQ(ReadFile(Data() + "/regInfo"),
            "ACTIVATION_KEY=tok\nAPI_KEY=key{{.X}}\nAPI_SERVER=api.example\nAPI_SECRET=s3cr3t\n"
            "AUTH_TOKEN=uuid-1\nOFFLINE_ALERTS=false\nMASK_RESOURCE_IDENTITY=false\nCLIENT_ID=\n"
            "MANAGED_SERVER=ms\nACTIVATION_TIME=\nCOMM_TYPE=TLS");
  EXPECT_EQ(
      ReadFile(Data() + "/proxyInfo"),
      "[network]\nconnection.type=proxy\nproxy.ip=10.1.1.1\nproxy.port=3128\nproxy.user=user\n"
      "proxy.password=p{{w}}\nproxy.protocol=http");
  EXPECT_EQ(ReadFile(Data() + "/versionInfo"), *templates::ReadTemplate("tpl/versionInfo"));
  std::string compose = ReadFile(Data() + "/gateway-compose.yml");
  EXPECT_NE(compose.find("'" + Data() + "/DB:/var/lib/postgresql/data/pgdata'"), std::string::npos);
  // The image name is put together from the Repository and KestroVersion of Env, "reg.example" and
  // "17.0.0", around a fixed path.
  EXPECT_NE(compose.find("'reg.example/zelkora-registry/gateway-cluster-images/kestro:17.0.0'"),
            std::string::npos);
  EXPECT_EQ(compose.find("squid-proxy:"), std::string::npos);

  size_t conf_files = 0;
  for (const auto& entry : fs::directory_iterator(Data() + "/conf")) {
    ++conf_files;
    EXPECT_EQ(Mode(entry.path()), 0755u) << entry.path();
  }
  // Counts every entry in conf, so adding or dropping a configuration template means changing this
  // number too.
  EXPECT_EQ(conf_files, 15u);
  // The .gwreset file starts out as an exact copy of the file it is named after.
  EXPECT_EQ(ReadFile(Data() + "/conf/tcpdump.properties"),
            ReadFile(Data() + "/conf/tcpdump.properties.gwreset"));
}

TEST_F(DockerGatewayTest, ValuesWithLineBreaksReadBackExactlyAndAddNoKey) {
  FakeContext fake(Home());
  auto env = Env("docker-compose");
  // Written raw, the part after the line break would become a line of its own and be read as a
  // further key. The API secret adds a leading space, a carriage return and a closing backslash,
  // which in a properties file could be trimmed or join the next line to this one.
  env.Registration.ApiServer = "x\nINJECTED_KEY=1";
  env.Registration.ApiSecret = " s\r\nAPI_SERVER=evil\\";
  // Must come back as these seven characters and not be taken as a reference to a variable.
  env.Registration.ClientId = "${HOME}";
  env.ProxyDetails.ProxyPassword = "pw\nproxy.ip=10.6.6.6\u00e9";
  ASSERT_TRUE(env.InstallGateway(fake.context));

  auto reg_info = system::ParseProperties(ReadFile(Data() + "/regInfo"), system::MapEnvironment());
  ASSERT_TRUE(reg_info.has_value());
  // Comparing the whole map catches added keys as well as changed values: INJECTED_KEY must not
  // appear, and API_SERVER must keep its own value although the secret contains "API_SERVER=".
  EXPECT_EQ(*reg_info, (std::map<std::string, std::string>{
                           {"ACTIVATION_KEY", "tok"},
                           {"API_KEY", "key{{.X}}"},
                           {"API_SERVER", "x\nINJECTED_KEY=1"},
                           {"API_SECRET", " s\r\nAPI_SERVER=evil\\"},
                           {"AUTH_TOKEN", "uuid-1"},
                           {"OFFLINE_ALERTS", "false"},
                           {"MASK_RESOURCE_IDENTITY", "false"},
                           {"CLIENT_ID", "${HOME}"},
                           {"MANAGED_SERVER", "ms"},
                           {"ACTIVATION_TIME", ""},
                           {"COMM_TYPE", "TLS"},
                       }));
  auto proxy_info =
      system::ParseProperties(ReadFile(Data() + "/proxyInfo"), system::MapEnvironment());
  ASSERT_TRUE(proxy_info.has_value());
  EXPECT_EQ(*proxy_info, (std::map<std::string, std::string>{
                             {"[network]", ""},
                             {"connection.type", "proxy"},
                             {"proxy.ip", "10.1.1.1"},
                             {"proxy.port", "3128"},
                             {"proxy.user", "user"},
                             {"proxy.password", "pw\nproxy.ip=10.6.6.6\u00e9"},
                             {"proxy.protocol", "http"},
                         }));
}

TEST_F(DockerGatewayTest, ProxyServiceOnlyForExactlyEnable) {
  // The comparison is exact and case-sensitive: "Enable" leaves the service out just as "disable"
  // and an empty value do.
  const std::pair<std::string, bool> cases[] = {
      {"enable", true}, {"Enable", false}, {"disable", false}, {"", false}};
  for (const auto& [squid, present] : cases) {
    SCOPED_TRACE(squid);
    FakeContext fake(Home());
    auto env = Env("docker-compose");
    env.SquidProxy = squid;
    EXPECT_TRUE(env.InstallGateway(fake.context));
    EXPECT_EQ(ReadFile(Data() + "/gateway-compose.yml").find("squid-proxy:") != std::string::npos,
              present);
  }
}

TEST_F(DockerGatewayTest, ImageChannelLine) {
  // An unknown channel only prints a notice and the install still succeeds. "Stable" counts as
  // unknown because case matters, while an empty channel is accepted without a word.
  const std::pair<std::string, bool> cases[] = {
      {"", false}, {"stable", false}, {"pre-release", false}, {"Stable", true}};
  for (const auto& [channel, printed] : cases) {
    SCOPED_TRACE(channel);
    FakeContext fake(Home());
    auto env = Env("docker-compose");
    env.ImageChannel = channel;
    EXPECT_TRUE(env.InstallGateway(fake.context));
    EXPECT_EQ(fake.Out(),
              printed ? "Invalid imageChannel detected. Currently supported imageChannel are "
                        "stable and pre-release\n"
                      : "");
  }
}

TEST_F(DockerGatewayTest, ComposeFailureKeepsTheDataDirectory) {
  FakeContext fake(Home());
  // Compose fails only after the files are written, so regInfo is still there afterwards. The
  // error keeps the newline of the command's own output, which is why the expected text ends in
  // two.
  fake.runner.On("docker-compose", "*", Exited(1, "pull access denied\n"));
  EXPECT_FALSE(Env("docker-compose").InstallGateway(fake.context));
  EXPECT_EQ(fake.Out(), "Error:  exit status 1: pull access denied\n\n");
  EXPECT_TRUE(test_support::Exists(Data() + "/regInfo"));

  FakeContext unknown(Home());
  // A command that is neither form of compose is turned down without being run.
  EXPECT_FALSE(Env("podman").InstallGateway(unknown.context));
  EXPECT_EQ(unknown.Out(), "Unable to find docker compose\n");
  EXPECT_TRUE(unknown.runner.calls().empty());
}

TEST_F(DockerGatewayTest, SecondInstallKeepsDatabaseAndRewritesFiles) {
  FakeContext fake(Home());
  ASSERT_TRUE(Env("docker-compose").InstallGateway(fake.context));
  // Stands in for a database from an earlier install, which must survive. The stale regInfo must
  // be rewritten, and the directory opened to 0755 must return to 0700, so the mode has to be set
  // on an existing directory too and not just at creation.
  WriteFile(Data() + "/DB/PG_VERSION", "13");
  WriteFile(Data() + "/regInfo", "stale");
  chmod(Data().c_str(), 0755);
  auto second = Env("docker-compose");
  second.Registration.ApiServer = "api2.example";
  ASSERT_TRUE(second.InstallGateway(fake.context));
  EXPECT_EQ(ReadFile(Data() + "/DB/PG_VERSION"), "13");
  EXPECT_NE(ReadFile(Data() + "/regInfo").find("API_SERVER=api2.example\n"), std::string::npos);
  EXPECT_EQ(Mode(Data()), 0700u);
}

TEST_F(DockerGatewayTest, RefusesADataDirectoryThatIsALinkOrAnotherUsers) {
  TempDir outside;
  fs::create_directory(outside / "target");
  chmod((outside / "target").c_str(), 0755);
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string error;
  };
  // The case of another user's directory needs the tests to run as root: chown to 65534 fails
  // otherwise, and the expected message names id 0. The last three cases pass the check of the
  // data directory itself and are stopped at one of its subdirectories, hence their different
  // wording.
  const Case cases[] = {
      {"a link", [&] { fs::create_directory_symlink(outside / "target", Data()); },
       "refusing the data directory " + Data() + ": it is a symbolic link"},
      {"a dangling link", [&] { fs::create_symlink(outside / "none", Data()); },
       "refusing the data directory " + Data() + ": it is a symbolic link"},
      {"a file", [&] { WriteFile(Data(), "x"); },
       "refusing the data directory " + Data() + ": it is not a directory"},
      {"another user's",
       [&] {
         fs::create_directory(Data());
         ASSERT_EQ(chown(Data().c_str(), 65534, 65534), 0);
       },
       "refusing the data directory " + Data() +
           ": it belongs to user id 65534, not to the user running the install (id 0)"},
      {"a link for conf",
       [&] {
         fs::create_directory(Data());
         fs::create_directory_symlink(outside / "target", Data() + "/conf");
       },
       Data() + "/conf is a symbolic link"},
      {"a link for DB",
       [&] {
         fs::create_directory(Data());
         fs::create_directory_symlink(outside / "target", Data() + "/DB");
       },
       Data() + "/DB is a symbolic link"},
      {"a file for logs",
       [&] {
         fs::create_directory(Data());
         WriteFile(Data() + "/logs", "");
       },
       Data() + "/logs is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case planted. remove_all takes away a link itself and leaves its
    // target, so outside/target remains for the next case.
    fs::remove_all(Data());
    c.plant();
    FakeContext fake(Home());
    EXPECT_FALSE(Env("docker-compose").InstallGateway(fake.context));
    EXPECT_EQ(fake.Out(), "Error:  " + c.error + "\n");
    EXPECT_TRUE(fake.runner.calls().empty());
    // The target must be neither filled nor given a new mode, which would show that the install
    // had acted through the link before refusing it.
    EXPECT_TRUE(fs::is_empty(outside / "target"));
    EXPECT_EQ(Mode(outside / "target"), 0755u);
    if (c.name == "another user's") {
      EXPECT_EQ(Mode(Data()), 0755u);  // not made private for its owner's eyes only either
    }
  }
}

// A link in place of a file is replaced, unlike a link in place of a directory, which makes the
// install fail. Writing through a link would overwrite "precious", and setting the mode through it
// would turn 0600 into 0755, so both are checked on the outside files.
TEST_F(DockerGatewayTest, PlantedLinksInsideAreReplacedNotFollowed) {
  TempDir outside;
  for (const char* name : {"proxy", "reg", "kestro"}) {
    WriteFile(outside / name, "precious");
    chmod((outside / name).c_str(), 0600);
  }
  fs::create_directories(Data() + "/conf");
  fs::create_symlink(outside / "proxy", Data() + "/proxyInfo");
  fs::create_symlink(outside / "reg", Data() + "/regInfo");
  fs::create_symlink(outside / "kestro", Data() + "/conf/kestro.conf");
  // The target does not exist, so a write that followed this link would create it. That is what
  // the check on outside/none looks for.
  fs::create_symlink(outside / "none", Data() + "/versionInfo");
  FakeContext fake(Home());
  ASSERT_TRUE(Env("docker-compose").InstallGateway(fake.context));
  for (const char* name : {"proxy", "reg", "kestro"}) {
    EXPECT_EQ(ReadFile(outside / name), "precious") << name;
    EXPECT_EQ(Mode(outside / name), 0600u) << name;
  }
  EXPECT_FALSE(test_support::Exists(outside / "none"));
  for (const char* name : {"proxyInfo", "regInfo", "conf/kestro.conf", "versionInfo"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Data() + "/" + name))) << name;
    EXPECT_EQ(Mode(Data() + "/" + name), std::string(name) == "regInfo" ? 0600u : 0755u) << name;
  }
  EXPECT_NE(ReadFile(Data() + "/proxyInfo").find("proxy.password=p{{w}}"), std::string::npos);
}

TEST_F(DockerGatewayTest, AFailureWhileLayingDownStartsNothing) {
  struct Case {
    std::string name;
    std::string home;
    std::string error;
  };
  // The home itself is not created when it is missing. /dev/null exists but cannot hold a
  // directory, which gives the other system error.
  const Case cases[] = {
      {"a missing home", "/nonexistent/zc-home",
       "open /nonexistent/zc-home: No such file or directory"},
      {"a home that is a file", "/dev/null", "open /dev/null: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake(test_support::Variables({{"HOME", c.home}}));
    EXPECT_FALSE(Env("docker-compose").InstallGateway(fake.context));
    EXPECT_EQ(fake.Out(), "Error:  " + c.error + "\n");
    EXPECT_TRUE(fake.runner.calls().empty());
  }
}

// Running means: the compose command listed the file's services and every one of them runs. A
// listing that failed counts for nothing, whatever text came with it.
TEST_F(DockerGatewayTest, GatewayRunningOnlyWhenBothListingsSucceedAndAgree) {
  const std::string all = "postgres\nnativebridge\nkestro\n";
  // The text is a complete listing but the error is set. Comparing the texts alone would report a
  // running gateway, so these cases pass only if the error is looked at.
  const system::CommandResult failed_with_text{all, "exit status 1: invalid compose file"};
  struct Case {
    std::string name;
    system::CommandResult services, running;
    bool expected;
  } cases[] = {
      {"every service runs", Ok(all), Ok("kestro\r\nnativebridge\npostgres\n"), true},
      {"one is down", Ok(all), Ok("kestro\npostgres\n"), false},
      {"the file lists no service", Ok("\n"), Ok(all), false},
      {"the service listing fails", failed_with_text, Ok(all), false},
      {"the running listing fails", Ok(all), failed_with_text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeContext fake(Home());
    fake.runner.On("docker-compose", "-f * config --services", c.services)
        .On("docker-compose", "-f * ps --services --filter status=running", c.running);
    EXPECT_EQ(GatewayRunning(fake.context, "docker-compose"), c.expected);
  }
}

TEST_F(DockerGatewayTest, DeleteDataDirectoryNeverFollowsLinksOut) {
  TempDir outside;
  WriteFile(outside / "keep/file", "precious");
  // Files several levels deep and links at two levels make the removal descend through real
  // directories while it treats each link as a plain entry to unlink.
  WriteFile(Data() + "/conf/a", "x");
  WriteFile(Data() + "/DB/deep/deeper/b", "y");
  fs::create_directory_symlink(outside / "keep", Data() + "/DB/link-to-dir");
  fs::create_symlink(outside / "keep/file", Data() + "/link-to-file");
  FakeContext tree(Home());
  EXPECT_TRUE(deleteDataDirectory(tree.context, Data()));
  EXPECT_EQ(tree.Out(), "Successfully deleted data directiry\n");
  EXPECT_FALSE(test_support::Exists(Data()));
  EXPECT_EQ(ReadFile(outside / "keep/file"), "precious");

  // The data directory itself a link: the link goes, its target stays.
  fs::create_directory_symlink(outside / "keep", Data());
  FakeContext link(Home());
  EXPECT_TRUE(deleteDataDirectory(link.context, Data()));
  EXPECT_EQ(link.Out(), "Successfully deleted data directiry\n");
  EXPECT_FALSE(test_support::Exists(Data()));
  EXPECT_EQ(ReadFile(outside / "keep/file"), "precious");

  FakeContext missing(Home());
  EXPECT_TRUE(deleteDataDirectory(missing.context, Data()));  // missing counts as removed
  EXPECT_TRUE(deleteDataDirectory(missing.context, ""));      // does nothing
  // Two calls but one message: a missing directory reports success, and an empty path prints
  // nothing.
  EXPECT_EQ(missing.Out(), "Successfully deleted data directiry\n");
}

TEST_F(DockerGatewayTest, UninstallStopsContainersThenRemovesTheDirectory) {
  FakeContext fake(Home());
  // With the plugin form failing its version probe, the uninstall falls back to docker-compose,
  // whose unscripted calls succeed.
  fake.runner.On("docker", "compose version", Exited(1));
  WriteFile(Data() + "/gateway-compose.yml", "services: {}\n");
  EXPECT_TRUE(UninstallDockerGateway(fake.context));
  EXPECT_EQ(fake.Out(),
            "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n"
            "Successfully deleted data directiry\n"
            "Successfully Uninstalled Zelkora Gateway in Docker environment.\n");
  EXPECT_FALSE(test_support::Exists(Data()));
  // The down call names the compose file inside the data directory, so it has to run before that
  // directory is deleted.
  EXPECT_EQ(fake.runner.CallLines(),
            (std::vector<std::string>{"docker compose version", "docker-compose version",
                                      "docker-compose -f " + Data() +
                                          "/gateway-compose.yml down --remove-orphans --volumes"}));
}

TEST_F(DockerGatewayTest, UninstallFailuresLeaveEverything) {
  {
    FakeContext fake(Home());
    // Matches the down call but not "compose version", so the command is found and then fails. The
    // directory must stay, since its containers may still be using it.
    fake.runner.On("docker", "compose -f *",
                   Exited(1, "open compose file: no such file or directory\n"));
    WriteFile(Data() + "/DB/x", "");
    EXPECT_FALSE(UninstallDockerGateway(fake.context));
    EXPECT_EQ(fake.Out(),
              "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n"
              "exit status 1: open compose file: no such file or directory\n\n");
    EXPECT_EQ(
        fake.runner.CallLines(),
        (std::vector<std::string>{"docker compose version",
                                  "docker compose -f " + Data() +
                                      "/gateway-compose.yml down --remove-orphans --volumes"}));
    EXPECT_TRUE(test_support::Exists(Data() + "/DB/x"));
  }
  FakeContext fake(Home());
  // Now both forms fail every call, so no compose command is found and the uninstall ends before
  // any attempt to stop containers.
  fake.runner.On("docker", "*", Exited(1));
  fake.runner.On("docker-compose", "*", Exited(1));
  EXPECT_FALSE(UninstallDockerGateway(fake.context));
  EXPECT_EQ(fake.Out(),
            "Uninstalling the Zelkora Gateway in Docker environment. Please wait...\n"
            "Unable to find docker compose\n");
}

}  // namespace
}  // namespace zelkora::docker
