// install -e docker from end to end against a local HTTPS cloud with a test CA, with fake docker
// programs: what is registered, what is laid down, what is run, and every way out.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/harness.h"
#include "support/tls_server.h"

namespace zelkora::test_support {
namespace {

// Runs the real install command against a local HTTPS server and fake docker programs, then
// compares exit status, output, requests sent, programs called and files written. The fixture
// joins the parts: the sandbox trusts the test CA, the server answers from two fields that a test
// may change between installs, and the sandbox logs the docker calls. Within a test the installs
// share one home directory, so an earlier run's files decide what a later one does. Requests add
// up over the whole test, while the call log and the rules are cleared by hand where a step needs
// a fresh start.
const std::string kValid =
    "<registration><status>valid</status><client_id>client-7</client_id><uuId>uuid-1</uuId>"
    "<api_server>api.example</api_server><api_key>key-1</api_key><api_secret>secret-1</api_secret>"
    "<managed_server>managed.example</managed_server></registration>";

// The order of the members matters: the server is built from ca_, and its handler reads answer_
// and answer_status_, so those three come first and are destroyed after it. Moving cloud_ above
// them would let it use members that don't exist yet.
class InstallDockerCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Fake({"docker", "docker-compose"});
    // Without this the binary has no reason to accept the server's certificate, which is issued by
    // the test's own CA, and the installs that register would fail at the TLS handshake.
    box_.env()["SSL_CERT_FILE"] = ca_.ca_file();
  }
  // Builds the shortest command line that installs from cloud_ and puts the extra options behind
  // it. A test that needs another -u or no -R calls box_.Cli or box_.Exec itself.
  RunResult Install(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "install", "-u",    "localhost:" + std::to_string(cloud_.port()),
        "-k",      "tok-1", "-e",
        "docker",  "-R",    "reg.example"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.Cli(args);
  }
  std::string Data() const { return box_.home() + "/zelkora_gateway"; }

  TestCa ca_;
  std::string answer_ = kValid;
  int answer_status_ = 200;
  // The handler captures this and reads the fields at each request, so assigning answer_ or
  // answer_status_ changes the next reply without restarting the server.
  HttpsServer cloud_{ca_, [this](const HttpRequest&) {
                       return Respond(answer_status_, answer_status_ == 200 ? "OK" : "Forbidden",
                                      answer_);
                     }};
  Sandbox box_;
};

TEST_F(InstallDockerCloud, RegistersLaysDownAndStartsTheGateway) {
  // Makes the plugin form of compose fail, so the install has to fall back to the separate
  // docker-compose program. The calls checked below show both probes, and then docker-compose
  // doing the work.
  box_.Rule("docker compose version", 1);
  WriteFile(box_.path() + "/discovery.json", "{\"a\":1}");
  auto run = Install({"-v", "17.0.0", "-S", "enable", "-p", "3128", "-U", "proxy-user", "-P",
                      "proxy pw", "-c", box_.path() + "/discovery.json", "-N", "gw-1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Registration Status  valid\nZelkora gateway installed successfully\n");
  EXPECT_EQ(run.err, "");

  auto requests = cloud_.requests();
  // An ASSERT, because the lines below index requests[0], which would be undefined on an empty
  // list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/saregandlicdownload.do?action=automaticRegistration");
  EXPECT_NE(requests[0].body.find("<activation_token>tok-1</activation_token>"), std::string::npos);
  EXPECT_NE(requests[0].body.find("<host_name>gw-1</host_name>"), std::string::npos);
  // The discovery file travels as Base64. The seven bytes of {"a":1} make two groups of three and
  // one byte over, hence twelve characters ending in two padding signs.
  EXPECT_NE(requests[0].body.find("<appliance_modules>eyJhIjoxfQ==</appliance_modules>"),
            std::string::npos);

  // The whole list is compared, so order and absence count too: docker is probed before compose,
  // and no config or ps call appears, since without a registration file there is no earlier
  // gateway to ask about. Arguments are joined by tabs, which keeps one containing a space in one
  // piece.
  EXPECT_EQ(box_.Calls(), (std::vector<std::string>{
                              "docker\tps",
                              "docker\tcompose\tversion",
                              "docker-compose\tversion",
                              "docker-compose\t-f\t" + Data() + "/gateway-compose.yml\tup\t-d",
                          }));
  // Compared as a whole, so the key order and the missing newline at the end are part of what is
  // fixed. The values come from both sides: ACTIVATION_KEY is the -k option, while AUTH_TOKEN is
  // the uuId of the reply.
  EXPECT_EQ(
      ReadFile(Data() + "/regInfo"),
      "ACTIVATION_KEY=tok-1\nAPI_KEY=key-1\nAPI_SERVER=api.example\nAPI_SECRET=secret-1\n"
      "AUTH_TOKEN=uuid-1\nOFFLINE_ALERTS=false\nMASK_RESOURCE_IDENTITY=false\nCLIENT_ID=client-7\n"
      "MANAGED_SERVER=managed.example\nACTIVATION_TIME=\nCOMM_TYPE=TLS");
  // Port, user and password are written even though no proxy address was given, which leaves
  // proxy.ip empty and the connection type direct. The space in the password is kept without
  // quoting.
  EXPECT_EQ(ReadFile(Data() + "/proxyInfo"),
            "[network]\nconnection.type=direct\nproxy.ip=\nproxy.port=3128\nproxy.user=proxy-user\n"
            "proxy.password=proxy pw\nproxy.protocol=http");
  std::string compose = ReadFile(Data() + "/gateway-compose.yml");
  EXPECT_NE(
      compose.find("image: 'reg.example/zelkora-registry/gateway-cluster-images/kestro:17.0.0'"),
      std::string::npos);
  EXPECT_NE(compose.find("squid-proxy:"), std::string::npos);
  for (const char* dir : {"tmp", "conf", "content", "DB", "logs"})
    EXPECT_TRUE(Exists(Data() + "/" + dir)) << dir;
  EXPECT_TRUE(Exists(Data() + "/conf/log4j2.xml"));

  // The registration file now marks the host: a second install, with the gateway running,
  // stops before the cloud.
  box_.Rule("docker-compose -f * config --services", 0, "postgres\nnativebridge\nkestro\n");
  // The same three services as in the config list, but in another order: the gateway counts as
  // running by which names are present, not by their sequence.
  box_.Rule("docker-compose -f * ps --services --filter status=running", 0,
            "kestro\nnativebridge\npostgres\n");
  auto again = Install();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Gateway is already registered to cloud\n");
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST_F(InstallDockerCloud, AnHttpsAddressWithATrailingSlashNamesTheCloudsHost) {
  // Goes around Install(), which would add its own -u without a scheme. The request target checked
  // below still starts with a single slash, so the one at the end of the address isn't carried
  // into the path.
  auto run = box_.Cli({"install", "-u", "https://localhost:" + std::to_string(cloud_.port()) + "/",
                       "-k", "tok-1", "-e", "docker"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Registration Status  valid\nZelkora gateway installed successfully\n");
  ASSERT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(cloud_.requests()[0].target, "/saregandlicdownload.do?action=automaticRegistration");
}

// What an install leaves when its home directory cannot take the data directory: a full file
// system, a read-only one, none at all, or a link planted where the directory goes; the cloud is
// not asked. `prepare`
// runs in the sandbox's mount namespace before the install; afterwards the home directory is
// copied out to "after" for the test to look at.
TEST_F(InstallDockerCloud, AFailureWhileLayingDownEndsTheInstallBeforeTheContainersStart) {
  const std::string home = box_.home();
  const std::string data = home + "/zelkora_gateway";
  // The error text is searched for inside the output. For the full file system it is just the
  // system's message, since the file that hits the limit isn't fixed; the other cases give the
  // complete line.
  struct Case {
    std::string name, prepare, error;
    bool partly_laid_down = false;
  };
  // 24k is six pages of 4 KiB, enough to start writing but not to finish, so this case fails
  // midway, while the other three fail at the data directory or its parent.
  const Case cases[] = {
      {"a full file system", "mount -t tmpfs -o size=24k tmpfs \"$HOME\"",
       "No space left on device"},
      {"a read-only home", "mount -t tmpfs -o ro tmpfs \"$HOME\"",
       "Error:  mkdir " + data + ": Read-only file system\n"},
      {"a missing home", "export HOME=/nonexistent",
       "Error:  open /nonexistent: No such file or directory\n"},
      {"a link as the data directory", "ln -s /tmp \"$HOME/zelkora_gateway\"",
       "Error:  refusing the data directory " + data + ": it is a symbolic link\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one sandbox, so each starts with an empty home, an empty copy directory and
    // no call log. Otherwise a file or a call left by one case would be counted against the next.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::filesystem::remove_all(box_.path() + "/after");
    std::filesystem::create_directories(box_.path() + "/after");
    std::filesystem::remove(box_.path() + "/calls.log");
    // The word sh after the script becomes $0, so "$@" starts at the binary. The copy is made by
    // the same shell because the mounts exist just in its namespace and are gone once it ends. The
    // status is saved before cp runs, so a copy that fails, as with the missing home, can't
    // replace the install's own result.
    auto run =
        box_.Exec({"/bin/sh", "-c",
                   c.prepare + " && \"$@\"; status=$?; cp -a \"$HOME/.\" "
                               "\"$ZC_FAKE_DIR/after/\" 2>/dev/null; exit $status",
                   "sh", ZC_BINARY, "install", "-u", "localhost:" + std::to_string(cloud_.port()),
                   "-k", "tok-1", "-e", "docker"});
    EXPECT_EQ(run.status, 1) << run.err;
    // A rehearsal of the laying down meets the fault first: the activation token is not spent.
    EXPECT_TRUE(run.out.starts_with("Error:  ")) << run.out;
    EXPECT_TRUE(run.out.ends_with("\nZelkora gateway installation failed!\n")) << run.out;
    EXPECT_NE(run.out.find(c.error), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    // Tabs on both sides match up as a whole argument, whichever compose program is called, and
    // not as part of a path or another word.
    for (const auto& call : box_.Calls()) EXPECT_EQ(call.find("\tup\t"), std::string::npos) << call;

    // Every file that was laid down is whole; nothing half-written is left behind.
    const std::string after = box_.path() + "/after/zelkora_gateway";
    EXPECT_EQ(Exists(after + "/regInfo"), c.partly_laid_down);
    // Looks at the entry itself without following it, because cp -a copies the planted link as a
    // link, and following it would walk through /tmp. A directory that was never made is skipped
    // here too; the iterator below would throw on it.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(after))) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(after)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename();
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << entry.path();
      EXPECT_GT(entry.file_size(), 0u) << entry.path();
      if (name == "regInfo") {
        // COMM_TYPE is the last line of regInfo, so finding it at the end shows that the file
        // wasn't cut short.
        EXPECT_TRUE(ReadFile(entry.path()).ends_with("COMM_TYPE=TLS"));
      }
    }
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(InstallDockerCloud, AccountSettingsReachTheFilesAndAHalfChangedPairIsReported) {
  // Of the two pairs of settings just this one is incomplete: the user has no enciphered partner,
  // while the password below has one. That is why a single warning is expected, and it leaves the
  // exit status at 0.
  box_.env()["ZELKORA_DB_USER"] = "gw_admin";
  box_.env()["ZELKORA_DB_PASSWORD"] = "it's $ecret";
  box_.env()["ZELKORA_DB_PASSWORD_ENCIPHERED"] = "QmMgOSU6In1ixH==";
  auto run = Install();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "Warning: ZELKORA_DB_USER and ZELKORA_DB_USER_ENCIPHERED must be changed together\n");
  std::string compose = ReadFile(Data() + "/gateway-compose.yml");
  EXPECT_NE(compose.find("POSTGRES_USER: 'gw_admin'"), std::string::npos);
  // Two escapes meet here. A single quote is doubled inside a single-quoted YAML string, and a
  // dollar sign is doubled so that compose doesn't take $ecret for a variable; it's $ecret thus
  // becomes it''s $$ecret.
  EXPECT_NE(compose.find("POSTGRES_PASSWORD: 'it''s $$ecret'"), std::string::npos);
  EXPECT_NE(ReadFile(Data() + "/conf/kestro.conf").find("QmMgOSU6In1ixH=="), std::string::npos);
  EXPECT_NE(ReadFile(Data() + "/conf/quartz.jdbc.properties").find("=gw_admin"), std::string::npos);
}

TEST_F(InstallDockerCloud, RefusedRegistrationExitsOneAndInstallsNothing) {
  // The refusal arrives with HTTP status 200, so the install has to read the status element in the
  // body and can't rely on the HTTP code alone.
  answer_ =
      "<registration><status>invalid</status><errorMessage>token "
      "expired</errorMessage></registration>";
  auto run = Install();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Registration Status  invalid\nError: token expired\nError:  registration failed\n");
  EXPECT_FALSE(Exists(Data()));

  // The body stays the same refusal, yet the output below names the HTTP code and not "token
  // expired": with a status other than 200 the error message in the body isn't shown. The cloud is
  // asked again because the first refusal left no registration file.
  answer_status_ = 403;
  auto forbidden = Install();
  EXPECT_EQ(forbidden.status, 1);
  EXPECT_EQ(forbidden.out,
            "Gateway registation failed with registation response  403\n"
            "Error:  Failed to register the gateway, server responded with http code : 403\n");
}

// The compose command fails after the registration (an image pull denied, a port taken): the
// last line says how to go on, and the next install starts the gateway from the data directory
// without registering again; once it runs, a further install leaves it alone.
TEST_F(InstallDockerCloud, AFailedStartIsStartedByTheNextInstallWithoutANewRegistration) {
  box_.Rule("docker compose version", 1);
  box_.Rule("docker-compose -f * up -d", 1, "", "pull access denied\n");
  // The discovery file doesn't exist, which doesn't stop the install: the request goes out with an
  // empty appliance_modules element, as checked below.
  auto run = Install({"-c", box_.path() + "/no-such-discovery.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Registration Status  valid\nError:  exit status 1: pull access denied\n\n"
            "Zelkora gateway installation failed! It is registered and laid down in " +
                Data() + ": fix the cause above and run the install again to start it\n");
  ASSERT_EQ(cloud_.requests().size(), 1u);
  EXPECT_NE(cloud_.requests()[0].body.find("<appliance_modules></appliance_modules>"),
            std::string::npos);
  EXPECT_TRUE(Exists(Data() + "/regInfo"));

  // Still failing: the same advice, still no new registration.
  const std::string compose = "docker-compose\t-f\t" + Data() + "/gateway-compose.yml\t";
  const std::string starting =
      "Gateway is already registered to cloud but is not running: starting it from " + Data() +
      " as it is, without a new registration\n";
  std::filesystem::remove(box_.path() + "/calls.log");
  auto again = Install();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, starting + "Error:  exit status 1: pull access denied\n\n" +
                           "Zelkora gateway installation failed! It is registered and laid down "
                           "in " +
                           Data() +
                           ": fix the cause above and run the install again to start it\n");

  // The cause fixed: started, with no new registration.
  WriteFile(box_.path() + "/rules", "");
  box_.Rule("docker compose version", 1);
  box_.Rule("docker-compose -f * config --services", 0, "postgres\nnativebridge\nkestro\n");
  // One of the three configured services is up. A gateway that runs in part counts as not running,
  // so up is called.
  box_.Rule("docker-compose -f * ps --services --filter status=running", 0, "postgres\n");
  std::filesystem::remove(box_.path() + "/calls.log");
  auto started = Install();
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.out, starting + "Zelkora gateway installed successfully\n");
  // config and ps come before up because their two lists decide whether up is needed at all.
  EXPECT_EQ(box_.Calls(),
            (std::vector<std::string>{"docker\tps", "docker\tcompose\tversion",
                                      "docker-compose\tversion", compose + "config\t--services",
                                      compose + "ps\t--services\t--filter\t"
                                                "status=running",
                                      compose + "up\t-d"}));

  // Running: left alone.
  WriteFile(box_.path() + "/rules", "");
  box_.Rule("docker compose version", 1);
  box_.Rule("docker-compose -f * config --services", 0, "postgres\nnativebridge\nkestro\n");
  box_.Rule("docker-compose -f * ps --services --filter status=running", 0,
            "kestro\nnativebridge\npostgres\n");
  std::filesystem::remove(box_.path() + "/calls.log");
  auto running = Install();
  EXPECT_EQ(running.status, 0);
  EXPECT_EQ(running.out, "Gateway is already registered to cloud\n");
  EXPECT_EQ(box_.CallsText().find("\tup\t"), std::string::npos);
  // Still the one request from the first install: the count covers the whole test, so neither
  // restart has registered again.
  EXPECT_EQ(cloud_.requests().size(), 1u);

  // A compose command that cannot read the compose file cannot tell that it runs, whatever it
  // printed and whatever the running list says: the gateway is started.
  WriteFile(box_.path() + "/rules", "");
  box_.Rule("docker compose version", 1);
  box_.Rule("docker-compose -f * config --services", 1, "postgres\nnativebridge\nkestro\n",
            "invalid compose file\n");
  box_.Rule("docker-compose -f * ps --services --filter status=running", 0,
            "kestro\nnativebridge\npostgres\n");
  std::filesystem::remove(box_.path() + "/calls.log");
  auto unreadable = Install();
  EXPECT_EQ(unreadable.status, 0);
  EXPECT_EQ(unreadable.out, starting + "Zelkora gateway installed successfully\n");
  EXPECT_NE(box_.CallsText().find(compose + "up\t-d"), std::string::npos) << box_.CallsText();
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

}  // namespace
}  // namespace zelkora::test_support
