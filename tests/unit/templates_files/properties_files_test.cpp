// The gateway's key=value files, read back the way the program itself reads such files.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "docker/docker_gateway.h"
#include "settings/gateway_settings.h"
#include "unit/templates_files/shipped_files.h"

namespace zelkora::test_support {
namespace {

using Properties = std::map<std::string, std::string>;
using settings::ConfigurationRecord;
using settings::ShippedGatewaySettings;

// The whole content of kestro.conf under the shipped settings, as the reader returns it: without
// the blanks around separators. The map sorts its keys, so the order of entries in the file is not
// compared and the groups here only help the reader. A key added to the template needs an entry
// here as well, or the equality check fails. The number of entries also serves
// ChangedSettingsReadBackExactly as the expected size.
const Properties kKestroConf = {
    // listeners and sockets
    {"kestro.jpda.listener.port", "11442"},
    {"kestro.jmx.listener.port", "11441"},
    {"kestro.rmi.listener.port", "11442"},
    {"kestro.data.channel.listener.port", "9876"},
    {"kestro.ctrl.channel.listener.port", "11444"},
    {"kestro.alertd.listener.port", "11448"},
    {"kestro.cli.service.port", "11445"},
    {"kestro.syslogd.listener.port", "11514"},
    {"kestro.http.listener.port", "11456"},
    {"gateway.jetty.service.port", "11443"},
    {"snmp.port", "11161"},
    {"snmp.trap.port", "11162"},
    {"cloud.ctrl.channel.listener.port", "11660"},
    {"cloud.data.channel.listener.port", "501"},
    {"cloud.mon.channel.listener.port", "5001"},
    {"kestro.socket.io.thread.count", "4096"},
    {"kestro.socket.accept.queue.count", "4096"},
    // file transfer
    {"kestro.tftpd.listener.port", "69"},
    {"kestro.tftpd.server.mode", "PUT_ONLY"},
    {"kestro.tftpd.listener.port.alternative", "60447"},
    {"kestro.tftpd.put.dir", "/data/ftproot/"},
    {"kestro.tftpd.get.dir", "/data/ftproot/"},
    // database
    {"kestro.datasource.type", "POSTGRES"},
    {"kestro.datasource.dataSourceName", "quorvia"},
    {"kestro.datasource.databaseName", "quorvia"},
    {"kestro.datasource.serverName", "postgres"},
    {"kestro.datasource.portNumber", "5432"},
    {"kestro.datasource.user", "Zp3LmQ8vXr2TnW6yHc1KdS9bFg4JtV0="},
    {"kestro.datasource.password", "Hy5tNq2WkR7mBv4XcL9pDz3GsJ6fTa1ZeQ8hUow="},
    {"kestro.datasource.initialConnections", "10"},
    {"kestro.datasource.maxConnections", "1024"},
    // files
    {"uuid.file.location", "/etc/nsg/regInfo"},
    {"proxy.config.file.path", "/home/admin/data/config.properties"},
    {"kestro.config.path", "/opt/gateway/kestro/conf/"},
    {"gateway.tcpdump.properties.location", "/opt/gateway/kestro/conf/tcpdump.properties"},
    {"snmp.response.timeout.monitor.path", "/opt/gateway/kestro/conf/snmptimeoutmonitor.json"},
    {"sip.synthetic.monitor.path", "/opt/gateway/kestro/conf/sipsyntheticmonitor.json"},
    {"local.custom.mon.error.path", "/opt/gateway/kestro/conf/local-custom-mon-error.json"},
    {"remote.custom.mon.error.path", "/opt/gateway/kestro/conf/remote-custom-mon-error.json"},
    {"ping.unknownhost.monitor.path", "/opt/gateway/kestro/conf/pingunknownhostmonitor.json"},
    // working directories
    {"failed.msg.dir", "/var/lib/kestro/temp/"},
    {"alerts.log.file", "/var/log/app/alerts.out"},
    {"nmap.config.file", "/var/log/app/tmp/"},
    {"output.dir.path", "/var/log/app/tmp/"},
    {"kestro.tmp.path", "/var/log/app/tmp/"},
    {"custom.mon.script.store.dir", "/opt/gateway/custom-plugins/"},
    {"eas.file.location", "/home/admin/data/integrations/eas_logstash.config"},
    {"ers.file.location", "/home/admin/data/integrations/ers_logstash.config"},
    {"gateway.adapters.path", "/opt/gateway/kestro/adapters/"},
    {"gateway.jars.backup.path", "/opt/gateway/kestro/backup/adapters/"},
    {"gateway.libraries.path", "/opt/gateway/kestro/lib/"},
    {"gateway.libraries.extract.path", "/var/log/app/tmp/lib/"},
    {"gateway.download.adapter.extract.path", "/var/log/app/tmp/newadapters/"},
    {"gateway.adapters.extract.path", "/var/log/app/tmp/existingadapters/"},
    // programs
    {"kestro.native.cmd.proxy.intf", "/opt/gateway/kestro/bin/nativeCmdProxy.sh"},
    {"native.cmd.proxy.binary", "/opt/gateway/kestro/bin/nativeCmdProxy.sh"},
    {"nmap.cmd.exec", "/opt/gateway/kestro/bin/nmap.sh"},
    {"bping.path", "/opt/gateway/kestro/bin/bping"},
    {"masking.cmd.path", "/opt/gateway/kestro/bin/mask"},
    {"sip.agent.enable.cmd", "/opt/gateway/kestro/bin/voip_service_toggle.py -a enable"},
    {"sip.agent.disable.cmd", "/opt/gateway/kestro/bin/voip_service_toggle.py -a disable"},
    {"kestro.conf.tunnel.change.cmd",
     "/usr/bin/sudo /usr/bin/python /opt/gateway/kestro/bin/updateTunnelType.py"},
    {"private.url.update.cmd",
     "/usr/bin/sudo /usr/bin/python /opt/gateway/kestro/bin/updateRegInfo.py"},
    {"monitoring.configs.script", "sudo /usr/bin/perl /opt/gateway/scripts/generateConfigs.pl"},
    {"ipsla.config.script", "sudo /usr/bin/perl /opt/gateway/scripts/processIpsla.pl"},
    {"monitoring.snapshot.script", "sudo /usr/bin/perl /opt/gateway/scripts/getCurrentValues.pl"},
    {"precanned.cmd.disconnect.tunnel",
     "/usr/bin/sudo /usr/bin/python /home/admin/adminui/applianceInfoCmdline.py -a "
     "disconnectTunnel &"},
    {"precanned.cmd.get.asset.info",
     "/usr/bin/sudo /usr/bin/perl /opt/gateway/scripts/get_asset_info.pl &"},
    {"precanned.cmd.check.updates", "/usr/bin/sudo /usr/bin/python /var/fw/callCheckUpdates.py &"},
    {"precanned.cmd.deregister.appliance",
     "/usr/bin/sudo /usr/bin/python /home/admin/adminui/applianceInfoCmdline.py -g "
     "resetAppliance &"},
    {"precanned.cmd.reboot.appliance", "/usr/bin/sudo /sbin/reboot &"},
    {"precanned.cmd.reset.password", "/usr/bin/sudo /bin/sh /home/admin/bin/rstpasswd.sh"},
    {"uemcli.cmd.path", "/opt/emc/uemcli-1.5.4.1.0027/bin/uemcli.sh"},
    {"naviseccli.cmd.path", "/opt/Navisphere/bin/naviseccli"},
    // schedules
    {"nsg.data.sync.cron", "0 2 */1 * * ? *"},
    {"nsg.data.sync.cron.hours", "6"},
    {"nsg.backup.sync.cron", "0 30 23 * * ? *"},
    {"nsg.backup.sync.cron.hours", "1"},
    {"voip.call.data.sync.cron", "0 0 */1 * * ? *"},
    {"voip.call.data.sync.cron.hours", "1"},
    {"nsg.ro.monitor.cron", "0 */15 * * * ? *"},
    {"nsg.unmanaged.interface.traps.supression.cron", "0 */10 * * * ? *"},
    {"nsg.unmanaged.interface.traps.supression.cron.hours", "1"},
    {"alert.throttling.reset.freq", "0 0/10 * * * ? *"},
    {"alarmtraq.data.sync.cron", "12 11 */6 * * ? *"},
    // partner integration
    {"quorvia.partner.id", "msp_2289853759"},
    {"quorvia.partner.integration.id", "ZLKP-6633349e-beb1-4233-80b4-9ba070665601"},
    {"alarmtraq.api.key", "ZNBj7o6abUU5UD9hItSItAQjoVNuDPIn"},
    {"alarmtraq.api.secret", "orf2t9SSuBYQ2i1ehXYeoutySovt2dnRArnvOSmPBJjwYGoPcViInFWaHqUX4kTa"},
    {"quorvia.base.url", "https://integrations.zelkora.com"},
    // tuning
    {"kestro.gw.evt.consumers", "2;"},
    {"kestro.gw.data.handlers", "3;"},
    {"kestro.gw.alert.handlers", "3;"},
    {"nsg.backup.default.complete.read.idle.timeout", "120000"},
    {"nmap.host.timeout", "1m"},
    {"discovery.job.max.time.min", "15"},
    {"discovery.version", "3"},
    {"discovery.detect.macaddress", "on"},
    {"snmp.component.collection.frequency.value", "480"},
    {"uc.component.collection.frequency.value", "360"},
    {"monitoring.realert.time.frequency", "360"},
    {"ping.monitor.device.chunk.size", "80"},
    {"ping.nativebridge.host.ip", "nativebridge"},
    {"ping.nativebridge.host.port", "11450"},
    {"kestro.msg.channel.hb.ack", "true"},
    {"kestro.mon.channel.hb.ack", "false"},
    {"full.scantime.property", "604800"},
    {"snmp.traps.repeat.ignore.buffer.time.minutes", "30"},
    {"kestro.syslog.core.pool.size", "10"},
    {"kestro.syslog.max.pool.size", "30"},
    {"kestro.syslog.queue.length", "10000"},
    {"skip.hosts.in.maintenance", "false"},
    {"skip.hosts.in.disconnected", "false"},
    {"gateway.tunnel.timeout", "300000"},
    {"gateway.heartbeat.freq", "120000"},
    {"gateway.jetty.server.flag", "false"},
    {"alert.throttling.limit", "4"},
    {"nativebridge.url", "http://nativebridge:11450/nativebridge/"},
};

// The data source name ties these entries together: Quartz takes "quorvia" from
// jobStore.dataSource and looks for its connection under org.quartz.dataSource.quorvia, so
// renaming one means renaming the others. User and password come from the plain database settings,
// while kestro.conf receives the enciphered pair. Pool and threads are both 64, which gives each
// worker thread one connection at most if all of them hold one at once.
const Properties kQuartzJdbc = {
    {"org.quartz.jobStore.class", "org.quartz.impl.jdbcjobstore.JobStoreTX"},
    {"org.quartz.jobStore.dataSource", "quorvia"},
    {"org.quartz.jobStore.driverDelegateClass", "org.quartz.impl.jdbcjobstore.PostgreSQLDelegate"},
    {"org.quartz.jobStore.tablePrefix", "qrtz_"},
    {"org.quartz.jobStore.isClustered", "false"},
    {"org.quartz.jobStore.misfireThreshold", "60000"},
    {"org.quartz.scheduler.idleWaitTime", "30000"},
    {"org.quartz.scheduler.dbFailureRetryInterval", "15000"},
    {"org.quartz.dataSource.quorvia.driver", "org.postgresql.Driver"},
    {"org.quartz.dataSource.quorvia.URL", "jdbc:postgresql://postgres:5432/quorvia"},
    {"org.quartz.dataSource.quorvia.user", "zelkora"},
    {"org.quartz.dataSource.quorvia.password", "Kt4%Wy8#Hb6&q"},
    {"org.quartz.dataSource.quorvia.maxConnections", "64"},
    {"org.quartz.dataSource.quorvia.validationQuery", "select 1"},
    {"org.quartz.threadPool.threadCount", "64"},
    {"org.quartz.threadPool.class", "org.quartz.simpl.SimpleThreadPool"},
    {"org.quartz.scheduler.skipUpdateCheck", "true"},
};

// RAMJobStore keeps jobs in memory, so there is no data source, table prefix or driver here.
// Quartz reads these times as milliseconds: a misfire threshold of 60000 is one minute, an idle
// wait of 30000 is thirty seconds.
const Properties kQuartzRam = {
    {"org.quartz.jobStore.class", "org.quartz.simpl.RAMJobStore"},
    {"org.quartz.jobStore.misfireThreshold", "60000"},
    {"org.quartz.scheduler.idleWaitTime", "30000"},
    {"org.quartz.scheduler.threadName", "RAM_SCH"},
    {"org.quartz.scheduler.instanceId", "RAM_SCH_01"},
    {"org.quartz.scheduler.instanceName", "RAM_SCH"},
    {"org.quartz.threadPool.threadCount", "1024"},
    {"org.quartz.threadPool.class", "org.quartz.simpl.SimpleThreadPool"},
    {"org.quartz.scheduler.skipUpdateCheck", "true"},
};

const Properties kAlarmtraq = {
    {"quorvia.partner.id", "msp_228985"},
    {"quorvia.partner.integration.id", "ZLKA-dd97d49c-3f24-4284-801c-5b8aeca3a84e"},
    {"alarmtraq.api.key", "Zm8z9NoAlxVdjRjOIvII2c3nkph7scFU"},
    {"alarmtraq.api.secret", "uSJ2Q2Qb0EebI29s1EId6v33DMfPR3bNDjc54FwIMpqP1TkSUfp0ohrs6NZq4wDUf"},
    {"quorvia.base.url", "https://integrations.zelkora.com"},
    {"alarmtraq.data.sync.cron", "12 11 */6 * * ? *"},
    {"alarmtraq.resend.alert.cron", "11 */3 * * * ? *"},
};

// Serves two rows of the suite, tcpdump.properties and its gwreset counterpart, so a change to one
// template has to be made in the other too.
const Properties kTcpdump = {
    {"TUNNEL_CSNODE_HOST", ""},
    {"TUNNEL_TCP_DUMP_ALERT_STATE", "info"},
    {"TUNNEL_TCP_DUMP_FILE_COUNT", "10"},
    {"TUNNEL_TCP_DUMP_RAISE_ALERT", "true"},
    {"TUNNEL_TCP_DUMP_CAPTURE_LOCATION", "/var/log/tcpdump/roll"},
    {"TUNNEL_TCP_DUMP_CAPTURE", "false"},
    {"TUNNEL_TCP_DUMP_ROLLING_FILE_SIZE_MB", "10"},
    {"TUNNEL_TCP_DUMP_ZIP_LOCATION", "/var/log/tcpdump/zip"},
    {"TUNNEL_TCP_DUMP_ZIP_LIMIT", "20"},
};

// Pairs a template with its table. The table is held by address, which avoids copying a map for
// each case and works because the tables have static storage.
struct PropertiesCase {
  const char* path;
  const Properties* expected;
};

// GoogleTest finds this through the namespace of its argument, so it has to stay beside
// PropertiesCase. Without it a failing case would be shown as raw bytes, including pointer values
// that can differ between runs.
void PrintTo(const PropertiesCase& c, std::ostream* os) { *os << c.path; }

// Empty, but TEST_P needs a fixture class that carries the parameter type.
class ShippedProperties : public ::testing::TestWithParam<PropertiesCase> {};

// Every key the collector relies on, with its value, and nothing else.
TEST_P(ShippedProperties, ReadBackWithTheShippedSettings) {
  const auto [path, expected] = GetParam();
  // A failed render has already been recorded as a test failure and gives "", so the comparison
  // that follows needs no check before it.
  const std::string text = RenderShipped(path, ConfigurationRecord(ShippedGatewaySettings()));
  // Map equality works in both directions: a missing key, an extra key and a changed value each
  // fail it.
  EXPECT_EQ(ReadProperties(text), *expected);
}

// Another properties file joins the check with one more row: its path in the template tree and the
// address of its table.
INSTANTIATE_TEST_SUITE_P(
    Conf, ShippedProperties,
    ::testing::Values(PropertiesCase{"tpl/conf/kestro.conf", &kKestroConf},
                      PropertiesCase{"tpl/conf/quartz.jdbc.properties", &kQuartzJdbc},
                      PropertiesCase{"tpl/conf/quartz.ram.properties", &kQuartzRam},
                      PropertiesCase{"tpl/conf/alarmtraq.conf", &kAlarmtraq},
                      PropertiesCase{"tpl/conf/tcpdump.properties", &kTcpdump},
                      PropertiesCase{"tpl/conf/tcpdump.properties.gwreset", &kTcpdump}));

// Looks at the raw text, because reading it back hides this difference: " = 9876" and "=9876" give
// the same entry in kKestroConf.
TEST(ShippedPropertiesText, KestroConfReadsTheSameWithBlanksAroundTheEqualsSign) {
  const std::string text =
      RenderShipped("tpl/conf/kestro.conf", ConfigurationRecord(ShippedGatewaySettings()));
  // The line feeds at both ends tie the match to a whole line. Without them a value such as 98765,
  // or a longer key with the same ending, could also match.
  EXPECT_NE(text.find("\nkestro.data.channel.listener.port = 9876\n"), std::string::npos);
  // The last entry of the file, with no line feed after it.
  EXPECT_TRUE(text.ends_with("\nnativebridge.url=http://nativebridge:11450/nativebridge/"));
}

// Stricter than the two table rows for these files, which would accept different comments or
// another order of entries. If both renders failed, the two empty texts would be equal, but
// RenderShipped would already have failed the test.
TEST(ShippedPropertiesText, TcpdumpFilesAreIdentical) {
  const auto record = ConfigurationRecord(ShippedGatewaySettings());
  EXPECT_EQ(RenderShipped("tpl/conf/tcpdump.properties", record),
            RenderShipped("tpl/conf/tcpdump.properties.gwreset", record));
}

// Settings from the environment reach the files exactly, however awkward their characters:
// no value can end its entry early, add an entry, or lose a character on the way.
TEST(ShippedPropertiesText, ChangedSettingsReadBackExactly) {
  // A copy of the shipped settings with six fields replaced. The others keep their shipped values,
  // which is why the database type and the entry counts can still be compared with the tables.
  settings::GatewaySettings changed = ShippedGatewaySettings();
  // A properties reader skips blanks after the separator, so this leading blank survives only if
  // the template writes it escaped.
  changed.db_user = " gw user";
  // Each part is a hazard of the format: the backslash starts an escape, ':' and '=' separate key
  // from value, '#' and '!' can open a comment, and the line feed would end the entry and leave
  // the rest to be read as a new one. The bytes beyond ASCII are UTF-8 sequences of two and four
  // bytes. The template action at the end is data here and must not be expanded.
  changed.db_password = "p\\a:s=s#w!o\nrd\tINJECTED=1 \xc3\xa9\xf0\x9f\x98\x80 {{ .DBSERVER }}";
  changed.db_user_enciphered = "QUJD";
  // After the line break comes what looks like a complete entry. Written raw, it would compete
  // with the real kestro.datasource.type, which the check for "POSTGRES" below would notice if it
  // won.
  changed.db_password_enciphered = "REVG\r\nkestro.datasource.type=MYSQL";
  changed.partner_id = "msp_42";
  // A lone backslash at the end of a line means that the entry goes on in the next line.
  // Unescaped, it would swallow the entry that follows.
  changed.alarmtraq_api_secret = "secret\\";
  const auto record = ConfigurationRecord(changed);

  // The lookups use at(), which throws for a missing key. GoogleTest reports that as a failure of
  // this test, whereas operator[] would quietly add an empty entry and is not available on a const
  // map.
  const auto kestro = ReadProperties(RenderShipped("tpl/conf/kestro.conf", record));
  EXPECT_EQ(kestro.at("kestro.datasource.user"), "QUJD");
  // Compared with the field and not with a literal, so the carriage return and line feed must come
  // back as they went in.
  EXPECT_EQ(kestro.at("kestro.datasource.password"), changed.db_password_enciphered);
  EXPECT_EQ(kestro.at("kestro.datasource.type"), "POSTGRES");
  EXPECT_EQ(kestro.at("quorvia.partner.id"), "msp_42");
  // Catches what the single lookups cannot: an entry that slipped in under a key not asked for, or
  // one that was swallowed.
  EXPECT_EQ(kestro.size(), kKestroConf.size());

  const auto jdbc = ReadProperties(RenderShipped("tpl/conf/quartz.jdbc.properties", record));
  EXPECT_EQ(jdbc.at("org.quartz.dataSource.quorvia.user"), " gw user");
  // The hardest value of the test goes through this file, since this one takes the plain password.
  // The size check after it would expose an entry split off at the line feed inside the value.
  EXPECT_EQ(jdbc.at("org.quartz.dataSource.quorvia.password"), changed.db_password);
  EXPECT_EQ(jdbc.size(), kQuartzJdbc.size());

  const auto alarmtraq = ReadProperties(RenderShipped("tpl/conf/alarmtraq.conf", record));
  EXPECT_EQ(alarmtraq.at("alarmtraq.api.secret"), "secret\\");
  // Fixed text in this template: partner_id was changed to "msp_42" above, yet this file keeps its
  // own id, while the secret does follow the settings.
  EXPECT_EQ(alarmtraq.at("quorvia.partner.id"), "msp_228985");
}

// The laid-down text of the registration and proxy files, which other programs read by line.
TEST(ShippedPropertiesText, RegistrationFile) {
  // ClientId is left unset. Its line must still appear, as "CLIENT_ID=" with nothing after it, so
  // the set of lines does not depend on what the answer held.
  cloud::RegistrationResponse response;
  response.ActivationToken = "tok-1";
  response.ApiKey = "key";
  response.ApiServer = "api.example.test";
  // Looks like a template action naming another field. The expected text repeats it unchanged:
  // inserted values are not rendered a second time, which would have given "skey".
  response.ApiSecret = "s{{ .ApiKey }}";
  // Reaches the file under a different name, as AUTH_TOKEN.
  response.UUID = "0f1e";
  response.ManagedServer = "ms.example.test";
  // No ClientId in the answer.
  EXPECT_EQ(RenderShipped("tpl/regInfo.conf", docker::RegistrationValues(response)),
            "ACTIVATION_KEY=tok-1\n"
            "API_KEY=key\n"
            "API_SERVER=api.example.test\n"
            "API_SECRET=s{{ .ApiKey }}\n"
            "AUTH_TOKEN=0f1e\n"
            "OFFLINE_ALERTS=false\n"
            "MASK_RESOURCE_IDENTITY=false\n"
            "CLIENT_ID=\n"
            "MANAGED_SERVER=ms.example.test\n"
            "ACTIVATION_TIME=\n"
            "COMM_TYPE=TLS");
}

TEST(ShippedPropertiesText, ProxyFile) {
  // Filled by position, so the order of the fields in ProxyDetails matters: connection type,
  // address, port, user, password, protocol. Two swapped strings would still compile, and the
  // differing values here would reveal it.
  const settings::ProxyDetails proxy{"proxy", "10.1.2.3", "3128", "op", "pw#1", "https"};
  // The full text is compared, heading included and without a final line feed. The '#' in the
  // password is expected as it is, with no escape before it.
  EXPECT_EQ(RenderShipped("tpl/config.properties", docker::ProxyValues(proxy)),
            "[network]\n"
            "connection.type=proxy\n"
            "proxy.ip=10.1.2.3\n"
            "proxy.port=3128\n"
            "proxy.user=op\n"
            "proxy.password=pw#1\n"
            "proxy.protocol=https");
}

}  // namespace
}  // namespace zelkora::test_support
