// The collector's logging configuration as laid down: well-formed for an XML validator, and the
// appenders and loggers the collector's log files depend on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "settings/gateway_settings.h"
#include "support/harness.h"
#include "templates/render.h"

namespace zelkora::test_support {
namespace {

// Expected of the console appender and of each rolling file appender. It is compared as raw text,
// so even a changed blank in the template fails the tests.
constexpr const char* kPattern = "%5p %d{dd-MMM-yy HH:mm:ss,SSS} %c{1}#%L: %m%n";

// Renders and parses the configuration afresh for each test, in a temporary directory of its own.
// A failed ASSERT in SetUp keeps the test body from running, so the tests use configuration_
// without checking it again.
class LoggingConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(templates::BakeFile(
        "tpl/conf/log4j2.xml", settings::ConfigurationRecord(settings::ShippedGatewaySettings()),
        file_));
    ASSERT_TRUE(Exists(file_));
    const auto parsed = document_.load_file(file_.c_str());
    ASSERT_TRUE(parsed) << parsed.description();
    configuration_ = document_.child("Configuration");
    // pugixml answers a failed lookup with a null node whose attributes read as "". Stopping here
    // gives one clear failure instead of a mismatch for each value read later.
    ASSERT_TRUE(configuration_);
  }

  // Must stay above file_: members are initialised in order of declaration, and file_ builds its
  // path from dir_.
  TempDir dir_;
  std::string file_ = dir_ / "log4j2.xml";
  pugi::xml_document document_;
  // A handle into document_, valid only as long as that document lives and is not loaded again.
  pugi::xml_node configuration_;
};

TEST_F(LoggingConfiguration, WellFormedForXmllint) {
  const char* path = std::getenv("PATH");
  // A hung xmllint is ended after 60 seconds, and the non-zero status of timeout then fails the
  // check. The fallback is needed because getenv returns null for an unset PATH.
  const auto result =
      zelkora::test_support::Run({"timeout", "60", "xmllint", "--noout", file_},
                                 {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}});
  EXPECT_EQ(result.status, 0) << result.err;
  // xmllint can print a warning and still exit with 0, so the status alone would not show it.
  EXPECT_EQ(result.err, "");
}

TEST_F(LoggingConfiguration, StatusReloadAndLogPath) {
  EXPECT_STREQ(configuration_.attribute("status").value(), "warn");
  EXPECT_STREQ(configuration_.attribute("monitorInterval").value(), "10");
  const auto properties = configuration_.child("Properties");
  // With exactly one Property, the child() lookup below, which takes the first match, cannot
  // overlook a second.
  ASSERT_EQ(
      std::distance(properties.children("Property").begin(), properties.children("Property").end()),
      1);
  const auto log_path = properties.child("Property");
  EXPECT_STREQ(log_path.attribute("name").value(), "logPath");
  EXPECT_STREQ(log_path.text().get(), "/var/log/app/");
}

TEST_F(LoggingConfiguration, Appenders) {
  struct Rolling {
    const char* name;
    const char* file;
    const char* size;
  };
  // The order of rows counts, since the names are compared as a sequence after "Console". The
  // AlertInfo row, for example, expects the file "${logPath}/kestro-alert-info.log" and the size
  // "7MB".
  const Rolling rolling[] = {
      {"All", "kestro", "5MB"},
      {"Notify", "kestro-notify", "5MB"},
      {"LegacyMonitoring", "kestro-legacy-monitoring", "5MB"},
      {"LegacyMonitd", "kestro-legacy-monitd", "5MB"},
      {"TlsComm", "kestro-tls-comm", "5MB"},
      {"AlertInfo", "kestro-alert-info", "7MB"},
      {"org.jinterop", "kestro-tls-comm", "5MB"},
  };
  const auto appenders = configuration_.child("Appenders");
  std::vector<std::string> names;
  for (const auto& appender : appenders.children())
    names.emplace_back(appender.attribute("name").value());
  std::vector<std::string> expected_names = {"Console"};
  for (const auto& r : rolling) expected_names.emplace_back(r.name);
  EXPECT_EQ(names, expected_names);

  const auto console = appenders.find_child_by_attribute("Console", "name", "Console");
  ASSERT_TRUE(console);
  EXPECT_STREQ(console.attribute("target").value(), "SYSTEM_OUT");
  EXPECT_STREQ(console.child("PatternLayout").attribute("pattern").value(), kPattern);

  for (const auto& r : rolling) {
    SCOPED_TRACE(r.name);
    // Matches element and name together, so an appender of the right name but another type is not
    // found either.
    const auto appender = appenders.find_child_by_attribute("RollingFile", "name", r.name);
    ASSERT_TRUE(appender);
    EXPECT_EQ(std::string(appender.attribute("fileName").value()),
              std::string("${logPath}/") + r.file + ".log");
    // Both ${logPath} and %i must survive rendering as plain text: Log4j fills them in, with the
    // property and the rollover index.
    EXPECT_EQ(std::string(appender.attribute("filePattern").value()),
              std::string("${logPath}/") + r.file + ".%i.log");
    EXPECT_STREQ(appender.attribute("append").value(), "true");
    EXPECT_STREQ(appender.child("PatternLayout").attribute("pattern").value(), kPattern);
    EXPECT_STREQ(
        appender.child("Policies").child("SizeBasedTriggeringPolicy").attribute("size").value(),
        r.size);
    EXPECT_STREQ(appender.child("DefaultRolloverStrategy").attribute("max").value(), "9");
  }
}

TEST_F(LoggingConfiguration, Loggers) {
  struct Expected {
    std::string element, name, level, additivity;
    std::vector<std::string> refs;
  };
  // Loggers and their references are compared in document order. With additivity "false" an event
  // does not travel on to Root, which also writes to Console and would print it a second time.
  const std::vector<Expected> expected = {
      {"Root", "", "ERROR", "", {"All", "Console"}},
      {"Logger", "Notify", "ERROR", "false", {"Console", "Notify"}},
      {"Logger", "LegacyMonitoring", "ERROR", "false", {"Console", "LegacyMonitoring"}},
      {"Logger", "LegacyMonitd", "ERROR", "false", {"Console", "LegacyMonitd"}},
      {"Logger", "TlsComm", "ERROR", "false", {"Console", "TlsComm"}},
      {"Logger", "TlsMsgComm", "ERROR", "false", {"Console", "TlsComm"}},
      {"Logger", "TlsMonComm", "ERROR", "false", {"Console", "TlsComm"}},
      {"Logger", "AlertInfo", "ERROR", "false", {"Console", "AlertInfo"}},
      {"Logger", "org.jinterop", "ERROR", "false", {"Console", "org.jinterop"}},
  };
  std::vector<Expected> actual;
  for (const auto& logger : configuration_.child("Loggers").children()) {
    // A missing attribute reads as "", which is what the Root row expects for name and additivity.
    Expected e{logger.name(),
               logger.attribute("name").value(),
               logger.attribute("level").value(),
               logger.attribute("additivity").value(),
               {}};
    for (const auto& ref : logger.children("AppenderRef"))
      e.refs.emplace_back(ref.attribute("ref").value());
    actual.push_back(e);
  }
  // Must stop the test on a mismatch, because the loop below indexes both vectors by the same i.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].element + " " + expected[i].name);
    EXPECT_EQ(actual[i].element, expected[i].element);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].level, expected[i].level);
    EXPECT_EQ(actual[i].additivity, expected[i].additivity);
    EXPECT_EQ(actual[i].refs, expected[i].refs);
  }
}

}  // namespace
}  // namespace zelkora::test_support
