// Layout of the shipped files: the tree itself, final line feeds, the hardware address map and
// the alert definitions with the departures from strict JSON that the collector's reader takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "settings/gateway_settings.h"
#include "templates/template_tree.h"
#include "unit/templates_files/shipped_files.h"

namespace zelkora::test_support {
namespace {

using settings::ConfigurationRecord;
using settings::ShippedGatewaySettings;

// Blank lines are kept, but a final line feed does not add one: "a\n" gives one line, while
// "a\n\n" gives "a" and an empty line. Whether the last line was terminated is lost, so
// FinalLineFeeds looks at the raw text instead.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files the Docker installer lays down from tpl/, rendered as it renders them.
struct ShippedFile {
  const char* path;
  bool final_line_feed;
};

// Shared by the tree, line feed and unchanged-rendering tests, so a file added under tpl/conf/
// needs an entry here. The order is free, as the tree test sorts its own copy of the paths.
constexpr ShippedFile kConfFiles[] = {
    {"tpl/conf/kestro.conf", false},
    {"tpl/conf/quartz.jdbc.properties", false},
    {"tpl/conf/quartz.ram.properties", true},
    {"tpl/conf/snmptimeoutmonitor.json", true},
    {"tpl/conf/alarmtraq.conf", true},
    {"tpl/conf/local-custom-mon-error.json", false},
    {"tpl/conf/mac-make-model.map", true},
    {"tpl/conf/remote-custom-mon-error.json", false},
    {"tpl/conf/sipsyntheticmonitor.json", true},
    {"tpl/conf/snmpextendedscriptmonitor.json", false},
    {"tpl/conf/tcpdump.properties", true},
    {"tpl/conf/tcpdump.properties.gwreset", true},
    {"tpl/conf/ucsoaperrormonitor.json", false},
    {"tpl/conf/viptelaerror.json", false},
    {"tpl/conf/log4j2.xml", false},
};

TEST(ShippedTree, ConfHoldsExactlyTheFilesTheInstallerLaysDown) {
  // `present` is not sorted here while `expected` is, so the comparison also relies on the
  // built-in tree yielding its paths in ascending byte order.
  std::vector<std::string> present;
  for (const auto& [path, text] : templates::BuiltInTree())
    if (path.starts_with("tpl/conf/")) present.push_back(path);
  std::vector<std::string> expected;
  for (const auto& file : kConfFiles) expected.emplace_back(file.path);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(present, expected);
}

TEST(ShippedTree, FinalLineFeeds) {
  std::vector<ShippedFile> files(std::begin(kConfFiles), std::end(kConfFiles));
  // The templates outside tpl/conf/ are added only here. They are checked for line feeds but play
  // no part in the directory listing or the unchanged-rendering test.
  files.insert(files.end(), {{"tpl/gateway-compose.yml", false},
                             {"tpl/regInfo.conf", false},
                             {"tpl/config.properties", false},
                             {"tpl/initdb.sql", false}});
  for (const auto& [path, final_line_feed] : files) {
    SCOPED_TRACE(path);
    auto text = templates::ReadTemplate(path);
    ASSERT_TRUE(text) << text.error().message;
    // Must be fatal, since calling back() on an empty string below is undefined.
    ASSERT_FALSE(text->empty());
    EXPECT_EQ(text->back() == '\n', final_line_feed);
    // A carriage return anywhere fails, so a file saved with Windows line ends is caught even when
    // its last byte is right.
    EXPECT_EQ(text->find('\r'), std::string::npos);
  }
}

// Files without placeholders are laid down byte for byte, gateway macros such as
// "${resource.name}" and "${logPath}" included.
TEST(ShippedTree, FilesWithoutPlaceholdersRenderUnchanged) {
  const auto record = ConfigurationRecord(ShippedGatewaySettings());
  for (const auto& file : kConfFiles) {
    const std::string path = file.path;
    // The three files with placeholders are left out by name. A file that gains its first
    // placeholder has to be added here, or the comparison below fails as soon as its value is
    // filled in.
    if (path.ends_with("kestro.conf") || path.ends_with("quartz.jdbc.properties") ||
        path.ends_with("alarmtraq.conf"))
      continue;
    SCOPED_TRACE(path);
    EXPECT_EQ(RenderShipped(path, record), *templates::ReadTemplate(path));
  }
  // The loop above compares a file with itself and would pass even if a macro were missing from
  // it. These two searches pin the macro text itself.
  EXPECT_NE(RenderShipped("tpl/conf/log4j2.xml", record).find("fileName=\"${logPath}/kestro.log\""),
            std::string::npos);
  EXPECT_NE(RenderShipped("tpl/conf/viptelaerror.json", record)
                .find("\"alertSub\": \"${resource.name}: VIPTELA Check - ${alert.message}\""),
            std::string::npos);
}

// The map is compared as an ordered list of lines, not as a lookup table. That matters because
// "0090B1" is listed twice and two entries, "00A0C9" and "00C01D", have a comma after the prefix
// instead of an equals sign; loading it into a map would hide both.
TEST(ShippedTree, HardwareAddressMap) {
  const std::string text =
      RenderShipped("tpl/conf/mac-make-model.map", ConfigurationRecord(ShippedGatewaySettings()));
  const std::string c = "Cisco Systems Inc. ,";  // maker with a trailing blank, no model
  const std::string d = "Cisco Systems Inc.,";   // maker without it, no model
  const std::vector<std::string> expected = {
      "005056=VNware Inc.,Virtual Device",
      "001517=Citrix XenServer,Virtual Machine",
      "00155D=Microsoft Hyper-V,Virtual Machine",
      "00000C=" + c,
      "00067C=" + c,
      "0006C1=" + c,
      "00070D=Cisco Systems Inc.,2511 Token Ring",
      "001007=Cisco Systems Inc.,Catalyst 1900",
      "00100B=" + c,
      "00100D=Cisco Systems Inc.,Catalyst 2924-XL",
      "001011=Cisco Systems Inc.,Cisco 75xx",
      "00101F=Cisco Systems Inc.,Catalyst 2901",
      "001029=Cisco Systems Inc.,Catalyst 5000",
      "00102F=Cisco Systems Inc.,Cisco 5000",
      "001079=Cisco Systems Inc.,Cisco 5500 Router",
      "00107B=" + c,
      "0010A6=" + c,
      "0010F6=" + c,
      "00400B=" + c,
      "00500F=" + c,
      "005050=" + c,
      "0050BD=" + c,
      "0050E2=" + c,
      "006009=Cisco Systems Inc.,Catalyst 5000 Ethernet switch",
      "00602F=" + c,
      "00603E=Cisco Systems Inc., Switch",
      "006047=" + c,
      "00605C=" + c,
      "006070=Cisco Systems Inc.,Router 2524/4500",
      "006083=Cisco Systems Inc.,Router 3620/3640",
      "00801C=" + c,
      "0090B1=" + c,
      "00902B=Cisco Systems Inc.,Switch",
      "009086=" + c,
      "009092=" + c,
      "0090AB=" + c,
      "0090B1=" + c,
      "0090F2=Cisco Systems Inc.,Switch",
      "00A0C9,Intel,Cisco PIX firewall",
      "00C01D,Grand Junction Networks Inc.,Cisco Catalyst",
      "00E014=" + d,
      "00E01E=" + d,
      "00E034=" + d,
      "00E04F=" + d,
      "00E08F=Cisco Systems Inc.,Catalyst 2900 series",
      "00E0A3=Cisco Systems Inc.,Catalyst 1924",
      "00E0B0=Cisco Systems Inc.,Various systems reported",
      "00E0F7=" + d,
      "00E0F9=" + d,
      "00E0FE=" + d,
  };
  ASSERT_EQ(expected.size(), 50u);
  // The file closes with a blank line, which Lines returns as one empty string after the last
  // entry.
  std::vector<std::string> with_empty_line = expected;
  with_empty_line.emplace_back();
  EXPECT_EQ(Lines(text), with_empty_line);
  EXPECT_TRUE(text.ends_with("00E0FE=Cisco Systems Inc.,\n\n"));
}

// The alert definitions are almost JSON. Undoes exactly the departures the collector's reader
// is known to take (a missing comma after "metricName", a comma before a closing brace, a real
// line break plus 19 blanks inside "alertBody"), counting each; anything else stays and makes
// the strict parser fail.
struct Repaired {
  // Holds the mended text with each line ended by a line feed, or "<break>" when a continuation
  // line has the wrong indentation, which no JSON parser accepts.
  std::string json;
  int missing_commas = 0;
  int trailing_commas = 0;
  int real_breaks = 0;
};

// Works line by line in a fixed order: a string broken over lines is joined first, then a missing
// comma is added, then a comma before a brace is removed. The comma steps look at the end of the
// line, which means something only once its string is closed.
Repaired Repair(const std::string& text) {
  Repaired out;
  const auto lines = Lines(text);
  // Tells whether a line ends within a string by flipping at each quote and jumping over the
  // character after a backslash. For the text "a\"b the first quote opens, the escaped one is
  // skipped, and the result is true.
  auto inside_string = [](const std::string& s) {
    bool in = false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\')
        ++i;
      else if (s[i] == '"')
        in = !in;
    }
    return in;
  };
  std::string pending;  // a line whose string is still open
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    if (!pending.empty()) {
      const std::string blanks(19, ' ');
      // The indentation must be 19 blanks exactly: a shorter one fails the first test and a
      // twentieth blank fails the second. The size check comes first so that index 19 is read only
      // when it exists.
      if (!line.starts_with(blanks) || (line.size() > 19 && line[19] == ' ')) return {"<break>"};
      // The real break becomes the two characters backslash and n, which the parser later turns
      // into a line feed. An open line ending in "abc", followed by 19 blanks and "def", is joined
      // as "abc\ndef".
      line = pending + "\\n" + line.substr(19);
      // Cleared before the check below, because the joined line may still be open. It is then
      // stored again and waits for a third line, with each break counted.
      pending.clear();
      ++out.real_breaks;
    }
    if (inside_string(line)) {
      pending = line;
      continue;
    }
    const auto first = line.find_first_not_of(' ');
    // 13 is the length of "metricName": with its two quotes and the colon. A line that already
    // ends in a comma is left alone and not counted, so the tests notice when the shipped files
    // are corrected.
    if (first != std::string::npos && line.compare(first, 13, "\"metricName\":") == 0 &&
        !line.ends_with(",")) {
      line += ",";
      ++out.missing_commas;
    }
    // Looks ahead at the next raw line and drops the comma only if the first non-blank character
    // there is a closing brace. The conditions run left to right: the bounds check guards the
    // access to the next line, and the npos check keeps an empty or all-blank line from being
    // indexed.
    if (line.ends_with(",") && n + 1 < lines.size() &&
        lines[n + 1].find_first_not_of(' ') != std::string::npos &&
        lines[n + 1][lines[n + 1].find_first_not_of(' ')] == '}') {
      line.pop_back();
      ++out.trailing_commas;
    }
    out.json += line + "\n";
  }
  // A string still open after the last line stays in `pending` and never reaches the result.
  return out;
}

// Listed in file order, which the test compares as well as the names.
const char* const kMembers[] = {"metricName",   "warnRepeatCount", "critRepeatCount",
                                "warnOperator", "critOperator",    "warnStr",
                                "critStr",      "alertSub",        "alertBody"};

// The line feeds here are real ones, matching the text after parsing, when the escapes in the
// files have been decoded. The four leading lines are common to the single definitions.
std::string Body(const std::string& tail) {
  return "Resource Name: ${resource.name}\nIP Address: ${resource.ip}\nMetric Name: "
         "${metric.name}\nAlert Generated Time: ${alert.generated.time}\n" +
         tail;
}

struct AlertCase {
  const char* file;
  const char* metric;
  const char* crit;
  const char* subject;
  std::string body;
  // True when the file breaks "alertBody" over two physical lines. It sets both the expected line
  // count and the expected number of repairs.
  bool real_break;
};

TEST(AlertDefinitions, SingleDefinitions) {
  const AlertCase cases[] = {
      {"local-custom-mon-error.json", "local.custom.monitor.error", "local_custom_mon_failed",
       "${resource.name}: Local Custom Monitor Check - ${alert.message}",
       Body("Monitor Name: ${monitor.name}\nAdditional Info: Local Custom Monitor Check - "
            "${alert.message}"),
       false},
      {"remote-custom-mon-error.json", "remote.custom.monitor.error", "remote_custom_mon_failed",
       "${resource.name}: Remote Custom Monitor Check - ${alert.message}",
       Body("Monitor Name: ${monitor.name}\nAdditional Info: Remote Custom Monitor Check - "
            "${alert.message}"),
       false},
      {"snmpextendedscriptmonitor.json", "snmp.monitor.script.error", "SNMPExtendedScriptFail",
       "SNMP monitor '${monitor.name}' is not working on ${resource.name}",
       Body("Additional Info: SNMP monitor is not working due to an exception \n Monitor: "
            "${monitor.name}\nNote: THIS ALERT WILL NOT SELF-HEAL, SO CLOSE IT AFTER FIXING"),
       true},
      {"snmptimeoutmonitor.json", "snmp.response.timeout", "snmp.response.timeout",
       "${alert.subject} on ${resource.name}", Body(" ${alert.body}."), false},
      {"ucsoaperrormonitor.json", "uc.soap.monitor.error", "UC_SOAPMonitorFail",
       "${resource.name}: UC SOAP Check - ${alert.message}",
       Body("Additional Info: UC SOAP Check - ${alert.message}"), true},
      {"viptelaerror.json", "viptela.login.error", "ViptelaInventoryOrMonitorFailed",
       "${resource.name}: VIPTELA Check - ${alert.message}",
       Body("Additional Info: VIPTELA Check - ${alert.message}"), true},
  };
  const auto record = ConfigurationRecord(ShippedGatewaySettings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = RenderShipped(std::string("tpl/conf/") + c.file, record);
    // One member a line, between the braces.
    EXPECT_EQ(Lines(text).size(), c.real_break ? 12u : 11u);
    const Repaired repaired = Repair(text);
    // Exact counts, so a file that loses one of its known departures fails just as one that gains
    // another does.
    EXPECT_EQ(repaired.missing_commas, 1);
    EXPECT_EQ(repaired.trailing_commas, 0);
    EXPECT_EQ(repaired.real_breaks, c.real_break ? 1 : 0);
    // The last argument turns exceptions off: bad input gives a discarded value, which the next
    // line reports together with the repaired text. The ordered type keeps members in file order,
    // where plain json would sort them by name.
    const auto json = nlohmann::ordered_json::parse(repaired.json, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << repaired.json;
    std::vector<std::string> members;
    for (const auto& [key, value] : json.items()) members.push_back(key);
    EXPECT_EQ(members, std::vector<std::string>(std::begin(kMembers), std::end(kMembers)));
    EXPECT_EQ(json["metricName"], c.metric);
    // Compared as numbers, so a count written as a quoted string in the file would not match.
    EXPECT_EQ(json["warnRepeatCount"], 0);
    EXPECT_EQ(json["critRepeatCount"], 2);
    EXPECT_EQ(json["warnOperator"], "");
    EXPECT_EQ(json["critOperator"], "EQUALS");
    EXPECT_EQ(json["warnStr"], "");
    EXPECT_EQ(json["critStr"], c.crit);
    EXPECT_EQ(json["alertSub"], c.subject);
    // For a body with a real break this also shows that joining left no stray indentation: the
    // break must come out as a plain line feed, no different from the escaped ones.
    EXPECT_EQ(json["alertBody"], c.body);
  }
}

TEST(AlertDefinitions, SipSyntheticList) {
  const std::string text = RenderShipped("tpl/conf/sipsyntheticmonitor.json",
                                         ConfigurationRecord(ShippedGatewaySettings()));
  const Repaired repaired = Repair(text);
  // One missing and one trailing comma in each of the five definitions.
  EXPECT_EQ(repaired.missing_commas, 5);
  EXPECT_EQ(repaired.trailing_commas, 5);
  EXPECT_EQ(repaired.real_breaks, 0);
  const auto json = nlohmann::ordered_json::parse(repaired.json, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << repaired.json;
  ASSERT_TRUE(json.is_array());
  const std::vector<std::string> metrics = {"sip.call.latency", "sip.call.rtt", "sip.call.pl",
                                            "sip.call.mos", "sip.call.jitter"};
  ASSERT_EQ(json.size(), metrics.size());
  for (size_t i = 0; i < metrics.size(); ++i) {
    SCOPED_TRACE(metrics[i]);
    // Built in full rather than member by member, so an extra member such as "alertSub", which the
    // single definitions have, makes the comparison fail.
    nlohmann::ordered_json expected = {{"metricName", metrics[i]},
                                       {"warnRepeatCount", 0},
                                       {"critRepeatCount", 0},
                                       {"warnOperator", "NONE"},
                                       {"critOperator", "NONE"},
                                       {"warnStr", ""},
                                       {"critStr", ""}};
    EXPECT_EQ(json[i], expected);
    EXPECT_EQ(json[i].dump(), expected.dump());  // the member order too
  }
}

}  // namespace
}  // namespace zelkora::test_support
