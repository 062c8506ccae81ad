/*
 * Supplies the gateway's account, cipher and partner settings, starting from built-in defaults
 * that environment variables can replace. One table ties each variable to its member, and both the
 * reader and the UTF-8 check walk it, so a new setting needs a row there to be seen by either. The
 * other functions work on the settings once read: one compares the account pairs with the
 * defaults, another turns the settings into template values.
 */
#include "settings/gateway_settings.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "system/environment.h"
#include "system/properties.h"
#include "system/utf8.h"

namespace zelkora::settings {

namespace {

// The member pointer names a field without naming an object, so the same row can read or write
// that field in whichever GatewaySettings a loop is given.
struct Binding {
  const char* variable;
  std::string GatewaySettings::*member;
};

// One row per setting: the environment variable that replaces it.
constexpr std::array kBindings = {
    Binding{"ZELKORA_DB_USER", &GatewaySettings::db_user},
    Binding{"ZELKORA_DB_PASSWORD", &GatewaySettings::db_password},
    Binding{"ZELKORA_DB_USER_ENCIPHERED", &GatewaySettings::db_user_enciphered},
    Binding{"ZELKORA_DB_PASSWORD_ENCIPHERED", &GatewaySettings::db_password_enciphered},
    Binding{"ZELKORA_DB_CIPHER_KEY", &GatewaySettings::db_cipher_key},
    Binding{"ZELKORA_DB_CIPHER_NONCE", &GatewaySettings::db_cipher_nonce},
    Binding{"ZELKORA_PARTNER_ID", &GatewaySettings::partner_id},
    Binding{"ZELKORA_PARTNER_INTEGRATION_ID", &GatewaySettings::partner_integration_id},
    Binding{"ZELKORA_PARTNER_API_KEY", &GatewaySettings::partner_api_key},
    Binding{"ZELKORA_PARTNER_API_SECRET", &GatewaySettings::partner_api_secret},
    Binding{"ZELKORA_PARTNER_BASE_URL", &GatewaySettings::partner_base_url},
    Binding{"ZELKORA_PARTNER_ALARMTRAQ_ID", &GatewaySettings::alarmtraq_partner_id},
    Binding{"ZELKORA_PARTNER_ALARMTRAQ_INTEGRATION_ID",
            &GatewaySettings::alarmtraq_partner_integration_id},
    Binding{"ZELKORA_PARTNER_ALARMTRAQ_API_KEY", &GatewaySettings::alarmtraq_api_key},
    Binding{"ZELKORA_PARTNER_ALARMTRAQ_API_SECRET", &GatewaySettings::alarmtraq_api_secret},
    Binding{"ZELKORA_PARTNER_ALARMTRAQ_BASE_URL", &GatewaySettings::alarmtraq_base_url},
};

}  // namespace

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. The designated initializers must follow the order in which the members are declared.
const GatewaySettings& ShippedGatewaySettings() {
  static const GatewaySettings shipped{
      .db_user = "zelkora",
      .db_password = "Kt4%Wy8#Hb6&q",
      .db_user_enciphered = "Zp3LmQ8vXr2TnW6yHc1KdS9bFg4JtV0=",
      .db_password_enciphered = "Hy5tNq2WkR7mBv4XcL9pDz3GsJ6fTa1ZeQ8hUow=",
      .db_cipher_key = "k",
      .db_cipher_nonce = "000102030405060708090a0b0c0d0e0f",
      .partner_id = "msp_2289853759",
      .partner_integration_id = "ZLKP-6633349e-beb1-4233-80b4-9ba070665601",
      .partner_api_key = "ZNBj7o6abUU5UD9hItSItAQjoVNuDPIn",
      .partner_api_secret = "orf2t9SSuBYQ2i1ehXYeoutySovt2dnRArnvOSmPBJjwYGoPcViInFWaHqUX4kTa",
      .partner_base_url = "https://integrations.zelkora.com",
      .alarmtraq_partner_id = "msp_228985",
      .alarmtraq_partner_integration_id = "ZLKA-dd97d49c-3f24-4284-801c-5b8aeca3a84e",
      .alarmtraq_api_key = "Zm8z9NoAlxVdjRjOIvII2c3nkph7scFU",
      .alarmtraq_api_secret = "uSJ2Q2Qb0EebI29s1EId6v33DMfPR3bNDjc54FwIMpqP1TkSUfp0ohrs6NZq4wDUf",
      .alarmtraq_base_url = "https://integrations.zelkora.com",
  };
  return shipped;
}

GatewaySettings ReadGatewaySettings(const system::Environment& environment) {
  // Works on a copy, because the shared defaults are what AccountConsistencyWarning later compares
  // against.
  GatewaySettings settings = ShippedGatewaySettings();
  for (const auto& binding : kBindings) {
    std::string value = environment.Value(binding.variable);
    // An empty value leaves the default in place, so a variable cannot be used to blank a setting.
    if (!value.empty()) settings.*binding.member = std::move(value);
  }
  return settings;
}

// Stops at the first offending setting in table order and names its variable, not its value, so
// that a password does not end up in the message. An empty result means that each bound setting is
// valid UTF-8.
std::string NotTextSetting(const GatewaySettings& settings) {
  for (const auto& binding : kBindings)
    if (!system::IsUtf8(settings.*binding.member))
      return std::string("Error: ") + binding.variable + " is not UTF-8 text";
  return "";
}

// Each comparison asks whether one half is still at its default, and "!=" is true when just one of
// the two is. With db_user changed and db_user_enciphered left alone it is false != true, a
// warning; with both changed it is false != false, none.
std::string AccountConsistencyWarning(const GatewaySettings& settings) {
  const GatewaySettings& shipped = ShippedGatewaySettings();
  // Without the collector's cipher the halves cannot be compared; but one half changed and the
  // other left at its default can only be a mismatch.
  if ((settings.db_user == shipped.db_user) !=
      (settings.db_user_enciphered == shipped.db_user_enciphered))
    return "Warning: ZELKORA_DB_USER and ZELKORA_DB_USER_ENCIPHERED must be changed together";
  // Reached only when the user pair agrees, so if both pairs are mismatched just the user warning
  // is returned.
  if ((settings.db_password == shipped.db_password) !=
      (settings.db_password_enciphered == shipped.db_password_enciphered))
    return "Warning: ZELKORA_DB_PASSWORD and ZELKORA_DB_PASSWORD_ENCIPHERED must be changed "
           "together";
  return "";
}

// Values that come from the settings are escaped for a properties file, while the fixed names need
// no escaping. The POSTGRES_ user and password carry the enciphered halves and the DB_ ones the
// plain halves, so swapping them would give each reader the wrong form. The cipher key and nonce
// are not part of the record.
templates::Values ConfigurationRecord(const GatewaySettings& settings) {
  return {
      {"DBSERVER", "postgres"},
      {"NATIVE_BR", "nativebridge"},
      {"KESTRO", "kestro"},
      {"POSTGRES_DB", "zelkora"},
      {"POSTGRES_USER", system::EscapePropertyValue(settings.db_user_enciphered)},
      {"POSTGRES_PASSWORD", system::EscapePropertyValue(settings.db_password_enciphered)},
      {"DB_USER", system::EscapePropertyValue(settings.db_user)},
      {"DB_PASSWORD", system::EscapePropertyValue(settings.db_password)},
      {"PARTNER_ID", system::EscapePropertyValue(settings.partner_id)},
      {"PARTNER_INTEGRATION_ID", system::EscapePropertyValue(settings.partner_integration_id)},
      {"PARTNER_API_KEY", system::EscapePropertyValue(settings.partner_api_key)},
      {"PARTNER_API_SECRET", system::EscapePropertyValue(settings.partner_api_secret)},
      {"PARTNER_BASE_URL", system::EscapePropertyValue(settings.partner_base_url)},
      {"ALARMTRAQ_PARTNER_ID", system::EscapePropertyValue(settings.alarmtraq_partner_id)},
      {"ALARMTRAQ_PARTNER_INTEGRATION_ID",
       system::EscapePropertyValue(settings.alarmtraq_partner_integration_id)},
      {"ALARMTRAQ_API_KEY", system::EscapePropertyValue(settings.alarmtraq_api_key)},
      {"ALARMTRAQ_API_SECRET", system::EscapePropertyValue(settings.alarmtraq_api_secret)},
      {"ALARMTRAQ_BASE_URL", system::EscapePropertyValue(settings.alarmtraq_base_url)},
  };
}

// Doubles the two characters that are special in a single-quoted Compose value: YAML reads '' as
// one quote, and Compose reads $$ as a plain dollar sign instead of starting a variable. For
// example, a'b$c becomes a''b$$c. The enclosing quotes are not added here, so the surrounding text
// has to supply them.
std::string ComposeQuoted(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\'' || c == '$') out += c;
    out += c;
  }
  return out;
}

}  // namespace zelkora::settings
