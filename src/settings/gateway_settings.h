#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "system/environment.h"
#include "templates/render.h"

namespace zelkora::settings {

// The values the gateway's files carry that are settings rather than part of the tool: the
// gateway database account and the partner integration of the collector. Each has a shipped
// default and can be replaced by an environment variable (see docs/settings.md).
//
// db_user, db_password, db_user_enciphered and db_password_enciphered are ONE account: the
// database container is created with the plain pair, the scheduler logs in with the plain pair
// and the collector with the enciphered pair, so they must be changed together.
struct GatewaySettings {
  // ZELKORA_DB_USER: the database user name, plain.
  std::string db_user;
  // ZELKORA_DB_PASSWORD: the database password, plain.
  std::string db_password;
  // ZELKORA_DB_USER_ENCIPHERED: db_user in the collector's enciphered form (Base64).
  std::string db_user_enciphered;
  // ZELKORA_DB_PASSWORD_ENCIPHERED: db_password in the collector's enciphered form (Base64).
  std::string db_password_enciphered;

  // The Kubernetes gateway receives the account enciphered by this installer (crypto::
  // EncryptAESGCM); the chart decrypts it with the same two values, so they must match the
  // chart's.
  // ZELKORA_DB_CIPHER_KEY: the pass phrase whose SHA-256 gives the AES-128 key.
  std::string db_cipher_key;
  // ZELKORA_DB_CIPHER_NONCE: the fixed 16-byte GCM nonce as 32 hexadecimal digits.
  std::string db_cipher_nonce;

  // Partner integration of the collector's main configuration (kestro.conf).
  std::string partner_id;              // ZELKORA_PARTNER_ID, "msp_" and digits
  std::string partner_integration_id;  // ZELKORA_PARTNER_INTEGRATION_ID, "ABCD-" and a UUID
  std::string partner_api_key;         // ZELKORA_PARTNER_API_KEY, 32 letters and digits
  std::string partner_api_secret;      // ZELKORA_PARTNER_API_SECRET, 64 letters and digits
  std::string partner_base_url;        // ZELKORA_PARTNER_BASE_URL, an https address

  // Partner integration of the alarm integration file (alarmtraq.conf), same forms.
  std::string alarmtraq_partner_id;              // ZELKORA_PARTNER_ALARMTRAQ_ID
  std::string alarmtraq_partner_integration_id;  // ZELKORA_PARTNER_ALARMTRAQ_INTEGRATION_ID
  std::string alarmtraq_api_key;                 // ZELKORA_PARTNER_ALARMTRAQ_API_KEY
  std::string alarmtraq_api_secret;              // ZELKORA_PARTNER_ALARMTRAQ_API_SECRET
  std::string alarmtraq_base_url;                // ZELKORA_PARTNER_ALARMTRAQ_BASE_URL
};

// The values shipped with the tool. The secrets among them exist only so that the collector
// image as published keeps working; operators replace them through the environment.
const GatewaySettings& ShippedGatewaySettings();

// The settings from `environment`: every variable that is unset or empty keeps its shipped
// value.
GatewaySettings ReadGatewaySettings(const system::Environment& environment);

// "" when every setting is UTF-8 text, as the chart's values file, the compose file and the
// collector's configuration need; otherwise the line "Error: <VARIABLE> is not UTF-8 text".
std::string NotTextSetting(const GatewaySettings& settings);

// "" when the account is consistent as far as can be told without the collector's cipher;
// otherwise a warning naming the pair of which only one half was changed from its default.
std::string AccountConsistencyWarning(const GatewaySettings& settings);

// The configuration record that renders every file under tpl/conf/:
//   DBSERVER "postgres", NATIVE_BR "nativebridge", KESTRO "kestro", POSTGRES_DB "zelkora",
//   POSTGRES_USER / POSTGRES_PASSWORD   the enciphered pair (kestro.conf),
//   DB_USER / DB_PASSWORD               the plain pair (quartz.jdbc.properties),
//   PARTNER_ID, PARTNER_INTEGRATION_ID, PARTNER_API_KEY, PARTNER_API_SECRET, PARTNER_BASE_URL
//                                       (kestro.conf),
//   ALARMTRAQ_PARTNER_ID, ALARMTRAQ_PARTNER_INTEGRATION_ID, ALARMTRAQ_API_KEY,
//   ALARMTRAQ_API_SECRET, ALARMTRAQ_BASE_URL (alarmtraq.conf).
// Every file it fills is a properties file, so the setting values are escaped as property
// values: a value read back by a properties reader is the setting exactly, and no value can
// add or end an entry.
templates::Values ConfigurationRecord(const GatewaySettings& settings);

// `value` made safe for the single-quoted scalars of tpl/gateway-compose.yml: quotes doubled
// for YAML and "$" doubled so the compose command does not substitute variables. The compose
// record's DATADIR, POSTGRES_USER, POSTGRES_PASSWORD, REPOSITORY and KESTROVERSION go through it.
std::string ComposeQuoted(std::string_view value);

}  // namespace zelkora::settings
