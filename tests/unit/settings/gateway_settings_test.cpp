// The gateway's settings: shipped defaults, replacement from the environment, and the
// configuration record that carries them into the collector's files.

#include "settings/gateway_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "support/harness.h"
#include "unit/templates_files/shipped_files.h"

namespace zelkora::test_support {
namespace {

using settings::GatewaySettings;
using settings::ReadGatewaySettings;
using settings::ShippedGatewaySettings;

// Callers read the result within the same full expression, while the map passed in still exists,
// even when it is a temporary as in From({}). Keep it so unless MapEnvironment is known to hold
// its own copy.
system::MapEnvironment From(const std::map<std::string, std::string>& env) {
  return system::MapEnvironment(env);
}

// Plain and enciphered values are pinned side by side because they describe one account: changing
// the shipped user or password means changing both forms, and both expectations here.
TEST(GatewaySettings, ShippedAccount) {
  const GatewaySettings& shipped = ShippedGatewaySettings();
  EXPECT_EQ(shipped.db_user, "zelkora");
  EXPECT_EQ(shipped.db_password, "Kt4%Wy8#Hb6&q");
  EXPECT_EQ(shipped.db_user_enciphered, "Zp3LmQ8vXr2TnW6yHc1KdS9bFg4JtV0=");
  EXPECT_EQ(shipped.db_password_enciphered, "Hy5tNq2WkR7mBv4XcL9pDz3GsJ6fTa1ZeQ8hUow=");
  EXPECT_EQ(shipped.db_cipher_key, "k");
  EXPECT_EQ(shipped.db_cipher_nonce, "000102030405060708090a0b0c0d0e0f");
}

// The partner values are the installer's own, but their forms are fixed.
TEST(GatewaySettings, ShippedPartnerValuesHaveTheirForms) {
  const GatewaySettings& s = ShippedGatewaySettings();
  // regex_match has to match the whole string, so the patterns need no anchors and stray
  // characters at either end fail.
  const std::regex partner_id("msp_[0-9]+");
  const std::regex integration_id(
      "[A-Z]{4}-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  const std::regex alnum("[A-Za-z0-9]+");
  for (const auto* id : {&s.partner_id, &s.alarmtraq_partner_id})
    EXPECT_TRUE(std::regex_match(*id, partner_id)) << *id;
  // Both ids fit the same pattern, so the length is what shows that the two have not been swapped.
  EXPECT_LT(s.alarmtraq_partner_id.size(), s.partner_id.size());
  for (const auto* id : {&s.partner_integration_id, &s.alarmtraq_partner_integration_id})
    EXPECT_TRUE(std::regex_match(*id, integration_id)) << *id;
  for (const auto* key : {&s.partner_api_key, &s.alarmtraq_api_key}) {
    EXPECT_TRUE(std::regex_match(*key, alnum)) << *key;
    EXPECT_EQ(key->size(), 32u);
  }
  EXPECT_TRUE(std::regex_match(s.partner_api_secret, alnum));
  EXPECT_EQ(s.partner_api_secret.size(), 64u);
  EXPECT_TRUE(std::regex_match(s.alarmtraq_api_secret, alnum));
  // One character longer than the other secret, so the partner secret put here by mistake would
  // fail on its length.
  EXPECT_EQ(s.alarmtraq_api_secret.size(), 65u);
  EXPECT_TRUE(s.partner_base_url.starts_with("https://"));
  EXPECT_TRUE(s.alarmtraq_base_url.starts_with("https://"));
}

TEST(GatewaySettings, EachVariableReplacesItsSettingAndEmptyKeepsTheDefault) {
  struct Case {
    const char* variable;
    // A pointer to member lets one loop read and write whichever field the row names, through
    // changed.*member. A new setting needs only a new row.
    std::string GatewaySettings::*member;
  };
  const Case cases[] = {
      {"ZELKORA_DB_USER", &GatewaySettings::db_user},
      {"ZELKORA_DB_PASSWORD", &GatewaySettings::db_password},
      {"ZELKORA_DB_USER_ENCIPHERED", &GatewaySettings::db_user_enciphered},
      {"ZELKORA_DB_PASSWORD_ENCIPHERED", &GatewaySettings::db_password_enciphered},
      {"ZELKORA_DB_CIPHER_KEY", &GatewaySettings::db_cipher_key},
      {"ZELKORA_DB_CIPHER_NONCE", &GatewaySettings::db_cipher_nonce},
      {"ZELKORA_PARTNER_ID", &GatewaySettings::partner_id},
      {"ZELKORA_PARTNER_INTEGRATION_ID", &GatewaySettings::partner_integration_id},
      {"ZELKORA_PARTNER_API_KEY", &GatewaySettings::partner_api_key},
      {"ZELKORA_PARTNER_API_SECRET", &GatewaySettings::partner_api_secret},
      {"ZELKORA_PARTNER_BASE_URL", &GatewaySettings::partner_base_url},
      {"ZELKORA_PARTNER_ALARMTRAQ_ID", &GatewaySettings::alarmtraq_partner_id},
      {"ZELKORA_PARTNER_ALARMTRAQ_INTEGRATION_ID",
       &GatewaySettings::alarmtraq_partner_integration_id},
      {"ZELKORA_PARTNER_ALARMTRAQ_API_KEY", &GatewaySettings::alarmtraq_api_key},
      {"ZELKORA_PARTNER_ALARMTRAQ_API_SECRET", &GatewaySettings::alarmtraq_api_secret},
      {"ZELKORA_PARTNER_ALARMTRAQ_BASE_URL", &GatewaySettings::alarmtraq_base_url},
  };
  const GatewaySettings& shipped = ShippedGatewaySettings();
  for (const auto& [variable, member] : cases) {
    SCOPED_TRACE(variable);
    // The environment holds this one variable and nothing else, so any other difference from the
    // shipped settings is a setting read from the wrong name.
    const std::map<std::string, std::string> set = {{variable, "from-env"}};
    const GatewaySettings changed = ReadGatewaySettings(From(set));
    EXPECT_EQ(changed.*member, "from-env");
    // Only that one setting moved.
    GatewaySettings expected = shipped;
    // The expected settings are the shipped ones with the same field overwritten by hand, so the
    // two records must agree in every entry.
    expected.*member = "from-env";
    // Comparing records catches a variable that also changed a neighbour. The record has no entry
    // for the cipher key or the nonce, so for those two rows the check of the member above is the
    // one that counts.
    EXPECT_EQ(settings::ConfigurationRecord(changed), settings::ConfigurationRecord(expected));

    // A variable that is set but empty counts as not set. A deployment file can therefore pass
    // through a blank value without wiping out the shipped default.
    const std::map<std::string, std::string> empty = {{variable, ""}};
    EXPECT_EQ(ReadGatewaySettings(From(empty)).*member, shipped.*member);
  }
  // With no variables at all the result is the shipped settings, entry for entry.
  EXPECT_EQ(settings::ConfigurationRecord(ReadGatewaySettings(From({}))),
            settings::ConfigurationRecord(shipped));
}

TEST(GatewaySettings, ReadFromTheEnvironmentTheyAreHanded) {
  // A test of the process's own environment: its variable counts only where it is handed in.
  test_support::ScopedEnv password("ZELKORA_DB_PASSWORD", "from-the-process");
  // Both reads happen while the process variable is set. That is what gives the second one its
  // meaning: an empty map must yield the default even though the process has a value for the same
  // name.
  const std::string process = ReadGatewaySettings(system::TheProcessEnvironment()).db_password;
  const std::string handed = ReadGatewaySettings(From({})).db_password;
  EXPECT_EQ(process, "from-the-process");
  EXPECT_EQ(handed, ShippedGatewaySettings().db_password);
}

// The plain and enciphered forms of a user or password have to describe the same value, so
// changing one without the other earns a warning. The function is handed the finished settings,
// not the variables, and an empty string means there is nothing to warn about.
TEST(GatewaySettings, AccountConsistencyWarning) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string warning;
  };
  const std::string user_warning =
      "Warning: ZELKORA_DB_USER and ZELKORA_DB_USER_ENCIPHERED must be changed together";
  const std::string password_warning =
      "Warning: ZELKORA_DB_PASSWORD and ZELKORA_DB_PASSWORD_ENCIPHERED must be changed together";
  // The rows go from nothing changed, through both halves of a pair changed, to one half alone in
  // either direction. In the paired rows the enciphered value is not checked against the plain
  // one: changing both is enough to silence the warning.
  const Case cases[] = {
      {{}, ""},
      {{{"ZELKORA_DB_USER", "u"}, {"ZELKORA_DB_USER_ENCIPHERED", "dQ=="}}, ""},
      {{{"ZELKORA_DB_PASSWORD", "p"}, {"ZELKORA_DB_PASSWORD_ENCIPHERED", "cA=="}}, ""},
      {{{"ZELKORA_DB_USER", "u"}}, user_warning},
      {{{"ZELKORA_DB_USER_ENCIPHERED", "dQ=="}}, user_warning},
      {{{"ZELKORA_DB_PASSWORD", "p"}}, password_warning},
      {{{"ZELKORA_DB_PASSWORD_ENCIPHERED", "cA=="}}, password_warning},
      // The partner values are not part of the account.
      {{{"ZELKORA_PARTNER_API_SECRET", "s"}}, ""},
  };
  for (const auto& [env, warning] : cases) {
    // The printed map names the variables of the failing row, since the rows have no titles.
    SCOPED_TRACE(::testing::PrintToString(env));
    EXPECT_EQ(settings::AccountConsistencyWarning(ReadGatewaySettings(From(env))), warning);
  }
}

// The record has every field the built-in configuration files name, with the fixed host names;
// the plain pair of the scheduler and the enciphered pair of the collector come from one account.
TEST(GatewaySettings, ConfigurationRecord) {
  const auto record = settings::ConfigurationRecord(ShippedGatewaySettings());
  // The whole record is compared at once, so an entry added to it fails here just as a lost or
  // altered one does. Note which names take which form: POSTGRES_USER and POSTGRES_PASSWORD hold
  // the enciphered pair, DB_USER and DB_PASSWORD the plain one.
  const templates::Values expected = {
      {"DBSERVER", "postgres"},
      {"NATIVE_BR", "nativebridge"},
      {"KESTRO", "kestro"},
      {"POSTGRES_DB", "zelkora"},
      {"POSTGRES_USER", "Zp3LmQ8vXr2TnW6yHc1KdS9bFg4JtV0="},
      {"POSTGRES_PASSWORD", "Hy5tNq2WkR7mBv4XcL9pDz3GsJ6fTa1ZeQ8hUow="},
      {"DB_USER", "zelkora"},
      {"DB_PASSWORD", "Kt4%Wy8#Hb6&q"},
      {"PARTNER_ID", "msp_2289853759"},
      {"PARTNER_INTEGRATION_ID", "ZLKP-6633349e-beb1-4233-80b4-9ba070665601"},
      {"PARTNER_API_KEY", "ZNBj7o6abUU5UD9hItSItAQjoVNuDPIn"},
      {"PARTNER_API_SECRET", "orf2t9SSuBYQ2i1ehXYeoutySovt2dnRArnvOSmPBJjwYGoPcViInFWaHqUX4kTa"},
      {"PARTNER_BASE_URL", "https://integrations.zelkora.com"},
      {"ALARMTRAQ_PARTNER_ID", "msp_228985"},
      {"ALARMTRAQ_PARTNER_INTEGRATION_ID", "ZLKA-dd97d49c-3f24-4284-801c-5b8aeca3a84e"},
      {"ALARMTRAQ_API_KEY", "Zm8z9NoAlxVdjRjOIvII2c3nkph7scFU"},
      {"ALARMTRAQ_API_SECRET", "uSJ2Q2Qb0EebI29s1EId6v33DMfPR3bNDjc54FwIMpqP1TkSUfp0ohrs6NZq4wDUf"},
      {"ALARMTRAQ_BASE_URL", "https://integrations.zelkora.com"},
  };
  EXPECT_EQ(record, expected);
}

// Escapes a value for use inside single quotes in a Compose file. YAML writes a quote there as two
// quotes, and Compose reads $$ as a literal dollar instead of starting a variable, so both
// characters are doubled. Others, such as % and #, stay as they are, and the surrounding quotes
// are not added: an empty value stays empty.
TEST(GatewaySettings, ComposeQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"Kt4%Wy8#Hb6&q", "Kt4%Wy8#Hb6&q"},
      {"it's", "it''s"},
      {"$HOME and ${X}", "$$HOME and $${X}"},
      {"", ""},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(settings::ComposeQuoted(value), quoted);
}

}  // namespace
}  // namespace zelkora::test_support
