// The compose file as laid down, checked by the compose command itself: `docker-compose config`
// validates and normalises the file without a Docker engine. Its normalised output is compared
// whole, so a missing or an extra setting (networks, restart rules, named volumes) shows.

#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/gateway_settings.h"
#include "support/harness.h"
#include "templates/render.h"
#include "templates/template_tree.h"
#include "unit/templates_files/shipped_files.h"

namespace zelkora::test_support {
namespace {

using nlohmann::json;

// A YAML document as JSON, every scalar as text.
json NodeToJson(yaml_document_t* document, yaml_node_t* node) {
  // Recurses through the document: scalars end the recursion, sequences and mappings call back for
  // each child. Nothing is turned into a number or boolean, so the port 162 arrives as "162",
  // which is why the expected values in the tests are text as well.
  switch (node->type) {
    case YAML_SCALAR_NODE:
      return std::string(reinterpret_cast<const char*>(node->data.scalar.value),
                         node->data.scalar.length);
    case YAML_SEQUENCE_NODE: {
      json array = json::array();
      // The items are node ids, not pointers, so each has to be looked up in the document. `top`
      // points one past the last used entry, as an end iterator would.
      for (auto* item = node->data.sequence.items.start; item < node->data.sequence.items.top;
           ++item)
        array.push_back(NodeToJson(document, yaml_document_get_node(document, *item)));
      return array;
    }
    case YAML_MAPPING_NODE: {
      json object = json::object();
      for (auto* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top;
           ++pair) {
        // Keys take the same path as values, and get<std::string> throws if a key is itself a
        // sequence or mapping. Should a key occur twice, the later value replaces the earlier one.
        const json key = NodeToJson(document, yaml_document_get_node(document, pair->key));
        object[key.get<std::string>()] =
            NodeToJson(document, yaml_document_get_node(document, pair->value));
      }
      return object;
    }
    default:
      return nullptr;
  }
}

// Gives null both for text that does not parse and for text without any document, and reads no
// further than the first document. The parser keeps a pointer into `text` rather than a copy, so
// `text` has to live until the parser is deleted.
json YamlToJson(const std::string& text) {
  yaml_parser_t parser;
  yaml_document_t document;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  json result = nullptr;
  // The document is deleted only after a successful load; a failed load leaves nothing for the
  // caller to release. The parser is released in both cases.
  if (yaml_parser_load(&parser, &document)) {
    if (yaml_node_t* root = yaml_document_get_root_node(&document))
      result = NodeToJson(&document, root);
    yaml_document_delete(&document);
  }
  yaml_parser_delete(&parser);
  return result;
}

// Walks PATH one entry at a time. With "/bin:/usr/bin" the first round has start 0 and end 4 and
// tries "/bin/docker-compose"; the second has start 5 and end 13; start then becomes 14, past the
// size of 13, and the loop ends.
bool HaveDockerCompose() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  // The bound is inclusive because substr accepts a start equal to the size. The last entry has
  // its end set to the size, so the following start always lies beyond it.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(start, end - start) + "/docker-compose").c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

// A data directory as the Docker installer leaves it, under a home directory with a blank in
// its name, with the compose file rendered from `record` (its DATADIR is filled in here).
class ComposeFile : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running. The directories and empty files created
  // below are the host side of the volumes that the tests expect in the normalised output.
  void SetUp() override {
    if (!HaveDockerCompose()) GTEST_SKIP() << "docker-compose is not installed";
    for (const char* entry : {"tmp", "conf", "content", "DB", "logs"})
      std::filesystem::create_directories(datadir_ + "/" + entry);
    for (const char* entry : {"initdb.sql", "regInfo", "proxyInfo", "versionInfo"})
      WriteFile(datadir_ + "/" + entry, "");
  }

  // The normalised configuration, or null when the compose command refused the file.
  json Config(templates::Values record) {
    // `record` is a copy, so this replaces any DATADIR the caller put in without touching the
    // caller's own values.
    record["DATADIR"] = settings::ComposeQuoted(datadir_);
    const std::string file = datadir_ + "/gateway-compose.yml";
    // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be
    // used in a function that returns json.
    EXPECT_TRUE(templates::BakeFile("tpl/gateway-compose.yml", record, file));
    const char* path = std::getenv("PATH");
    const auto result =
        zelkora::test_support::Run({"timeout", "120", "docker-compose", "-f", file, "config"},
                                   {{"PATH", path != nullptr ? path : "/usr/bin:/bin"},
                                    {"HOME", dir_.path()},
                                    {"LC_ALL", "C.UTF-8"}});
    // `timeout` ends a hanging command with a non-zero status, so that is reported here too. The
    // rendered file is printed next to the error text, as the temporary directory does not outlast
    // the test.
    EXPECT_EQ(result.status, 0) << result.err << "\n" << ReadFile(file);
    return result.status == 0 ? YamlToJson(result.out) : json(nullptr);
  }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string datadir_ = dir_ / "home of op/zelkora_gateway";
};

// Hostname and container name start out equal; a test overwrites the one that differs, as the
// postgres service does below.
json Service(const std::string& image, const std::string& name) {
  return {{"image", "registry.zelkora.com/zelkora-registry/gateway-cluster-images/" + image},
          {"container_name", name},
          {"hostname", name}};
}

// The protocol is given for UDP only. Since the output is compared whole, adding "tcp" to the
// other entries would make the comparison fail.
json Port(const char* published, const char* target, bool udp) {
  json port = {{"published", published}, {"target", target}};
  if (udp) port["protocol"] = "udp";
  return port;
}

TEST_F(ComposeFile, ServicesForEachSquidSetting) {
  const std::string d = datadir_;
  json postgres = Service("vendor-images/docker.io/library/postgres:13.2-alpine", "postgres");
  postgres["container_name"] = "gateway-postgres";
  postgres["environment"] = {{"POSTGRES_DB", "quorvia"},
                             {"POSTGRES_USER", "zelkora"},
                             {"POSTGRES_PASSWORD", "Kt4%Wy8#Hb6&q"},
                             {"PGDATA", "/var/lib/postgresql/data/pgdata"}};
  // The trailing ":rw" is added by the compose command: the template writes its mounts without it,
  // as the '/d/versionInfo:/var/fw/versionInfo' check in the last test shows.
  postgres["volumes"] = {d + "/DB:/var/lib/postgresql/data/pgdata:rw",
                         d + "/initdb.sql:/docker-entrypoint-initdb.d/initdb.sql:rw"};
  json nativebridge = Service("solvane-nativebridge:1.4.0", "nativebridge");
  nativebridge["volumes"] = {d + "/tmp:/var/log/app/tmp:rw"};
  json kestro = Service("kestro:17.0.0", "kestro");
  kestro["depends_on"] = {{"postgres", {{"condition", "service_started"}}},
                          {"nativebridge", {{"condition", "service_started"}}}};
  // JSON arrays compare in order, so the TCP and UDP entries must stand in the same sequence as in
  // the compose output. The same holds for the volume lists.
  kestro["ports"] = {Port("162", "11162", false), Port("162", "11162", true),
                     Port("514", "11514", false), Port("514", "11514", true)};
  kestro["volumes"] = {d + "/tmp:/var/log/app/tmp:rw",
                       d + "/content:/opt/gateway/content:rw",
                       d + "/regInfo:/etc/nsg/regInfo:rw",
                       d + "/proxyInfo:/home/admin/data/config.properties:rw",
                       d + "/conf:/opt/gateway/kestro/conf:rw",
                       d + "/logs:/var/log/app:rw",
                       d + "/versionInfo:/var/fw/versionInfo:rw"};
  json squid = Service("squid-proxy:1.0.0", "squid-proxy");
  squid["ports"] = {Port("3128", "3128", false), Port("3128", "3128", true)};

  const json three = {{"postgres", postgres}, {"nativebridge", nativebridge}, {"kestro", kestro}};
  json four = three;
  four["squid-proxy"] = squid;

  // The template compares SQUID with "enable" exactly. "Enable" and an empty setting therefore
  // give the same three services as "disable".
  for (const auto& [setting, services] : {std::pair{"enable", four}, std::pair{"disable", three},
                                          std::pair{"Enable", three}, std::pair{"", three}}) {
    SCOPED_TRACE(std::string("SQUID \"") + setting + "\"");
    const json config = Config(ComposeRecord("", setting));
    EXPECT_EQ(config, json({{"version", "3.7"}, {"services", services}})) << config.dump(2);
  }
}

TEST_F(ComposeFile, AccountAndPathsWithAwkwardCharactersKeepTheirValue) {
  settings::GatewaySettings account = settings::ShippedGatewaySettings();
  account.db_user = "it's me";
  // Each piece can break a different layer: the quote ends a YAML string, the dollar forms start a
  // compose substitution, " #" starts a comment, ": " looks like a mapping, and "{{ .SQUID }}"
  // would turn into "disable" if values were rendered a second time.
  account.db_password = "a'b $HOME ${X} #c: d {{ .SQUID }}";
  const json config = Config(ComposeRecord("", "disable", "17.0.0", account));
  const json& postgres = config["services"]["postgres"];
  EXPECT_EQ(postgres["environment"]["POSTGRES_USER"], "it's me");
  // The compose command prints a literal dollar doubled, as it has to be written in its files.
  EXPECT_EQ(postgres["environment"]["POSTGRES_PASSWORD"], "a'b $$HOME $${X} #c: d {{ .SQUID }}");
  // The blank in "home of op" has to survive the quoting of DATADIR and the splitting of the
  // volume at its colons.
  EXPECT_EQ(postgres["volumes"][0], datadir_ + "/DB:/var/lib/postgresql/data/pgdata:rw");
}

// Needs no compose command, so it is a plain TEST that still runs where the ComposeFile tests are
// skipped.
TEST(ComposeTemplate, SquidServiceStandsLastBetweenItsTwoLines) {
  const std::string text = *templates::ReadTemplate("tpl/gateway-compose.yml");
  EXPECT_TRUE(text.starts_with("version: '3.7'\nservices:\n"));
  EXPECT_NE(text.find("\n  {{if eq .SQUID \"enable\" }}\n  squid-proxy:\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  {{end}}"));
  EXPECT_EQ(text.find("IMAGECHANNEL"), std::string::npos);

  const std::string without =
      RenderShipped("tpl/gateway-compose.yml", ComposeRecord("/d", "disable"));
  // When the condition is false, only the text before the "{{if" line's braces is left: the line
  // feed after the last volume and the two blanks of indentation. Hence the output ends in "\n  ".
  EXPECT_TRUE(without.ends_with("      - '/d/versionInfo:/var/fw/versionInfo'\n  ")) << without;
  EXPECT_EQ(without.find("squid"), std::string::npos);
}

}  // namespace
}  // namespace zelkora::test_support
