#include "settings/gateway_settings.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zelkora::settings {

namespace {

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

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", unit & 0xFFFFu);
  out += buffer;
}

// Length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when malformed.
size_t DecodeUtf8(std::string_view text, size_t i, unsigned& code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xC2 && lead <= 0xDF ? 2
                                                 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  code = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3Fu);
  }
  static constexpr unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// A value as a properties file must hold it to read back unchanged. The collector's reader
// takes the file as ISO-8859-1, so everything beyond ASCII travels as \u escapes.
std::string PropertyValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case ' ':
        // Blanks after "=" are skipped by readers; only the leading ones need protecting.
        out += out.empty() ? "\\ " : " ";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          AppendUnicodeEscape(out, u);
        } else if (u >= 0x80) {
          unsigned code = 0;
          if (size_t length = DecodeUtf8(value, i, code); length > 0) {
            if (code > 0xFFFF) {
              code -= 0x10000;
              AppendUnicodeEscape(out, 0xD800 + (code >> 10));
              AppendUnicodeEscape(out, 0xDC00 + (code & 0x3FF));
            } else {
              AppendUnicodeEscape(out, code);
            }
            i += length;
            continue;
          }
          out += c;  // not UTF-8: passed on as the byte it is
        } else {
          out += c;
        }
    }
    ++i;
  }
  return out;
}

}  // namespace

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
      .partner_api_key = "ZNMn7g3fgRL9OF2qYiYKyBMzsTLpLHQe",
      .partner_api_secret = "orf8f5ZAhNDT7b6hzGDttvesAbfx9rpIGvajQIqNAWebLZcBsNwLeHWyInIS3nUu",
      .partner_base_url = "https://integrations.zelkora.com",
      .alarmtraq_partner_id = "msp_228985",
      .alarmtraq_partner_integration_id = "ZLKA-dd97d49c-3f24-4284-801c-5b8aeca3a84e",
      .alarmtraq_api_key = "Zm4t8EeGznAabNpUMdDU0h8aieb0wiEF",
      .alarmtraq_api_secret = "uSJ4Z8Wv4GctC62w1VZy4c68ERjIO8gSFsa23ZvOYjkS7EwOWeq2xcrx8BQl1aGSk",
      .alarmtraq_base_url = "https://integrations.zelkora.com",
  };
  return shipped;
}

GatewaySettings ReadGatewaySettings(const EnvironmentLookup& lookup) {
  GatewaySettings settings = ShippedGatewaySettings();
  for (const auto& binding : kBindings) {
    const char* value = lookup(binding.variable);
    if (value != nullptr && *value != '\0') settings.*binding.member = value;
  }
  return settings;
}

const GatewaySettings& LoadGatewaySettings() {
  static const GatewaySettings settings =
      ReadGatewaySettings([](const char* name) -> const char* { return std::getenv(name); });
  return settings;
}

std::string AccountConsistencyWarning(const GatewaySettings& settings) {
  const GatewaySettings& shipped = ShippedGatewaySettings();
  // Without the collector's cipher the halves cannot be compared; but one half changed and the
  // other left at its default can only be a mismatch.
  if ((settings.db_user == shipped.db_user) !=
      (settings.db_user_enciphered == shipped.db_user_enciphered))
    return "Warning: ZELKORA_DB_USER and ZELKORA_DB_USER_ENCIPHERED must be changed together";
  if ((settings.db_password == shipped.db_password) !=
      (settings.db_password_enciphered == shipped.db_password_enciphered))
    return "Warning: ZELKORA_DB_PASSWORD and ZELKORA_DB_PASSWORD_ENCIPHERED must be changed "
           "together";
  return "";
}

templates::Context ConfigurationRecord(const GatewaySettings& settings) {
  return {
      {"DBSERVER", "postgres"},
      {"NATIVE_BR", "nativebridge"},
      {"KESTRO", "kestro"},
      {"POSTGRES_DB", "zelkora"},
      {"POSTGRES_USER", PropertyValue(settings.db_user_enciphered)},
      {"POSTGRES_PASSWORD", PropertyValue(settings.db_password_enciphered)},
      {"DB_USER", PropertyValue(settings.db_user)},
      {"DB_PASSWORD", PropertyValue(settings.db_password)},
      {"PARTNER_ID", PropertyValue(settings.partner_id)},
      {"PARTNER_INTEGRATION_ID", PropertyValue(settings.partner_integration_id)},
      {"PARTNER_API_KEY", PropertyValue(settings.partner_api_key)},
      {"PARTNER_API_SECRET", PropertyValue(settings.partner_api_secret)},
      {"PARTNER_BASE_URL", PropertyValue(settings.partner_base_url)},
      {"ALARMTRAQ_PARTNER_ID", PropertyValue(settings.alarmtraq_partner_id)},
      {"ALARMTRAQ_PARTNER_INTEGRATION_ID",
       PropertyValue(settings.alarmtraq_partner_integration_id)},
      {"ALARMTRAQ_API_KEY", PropertyValue(settings.alarmtraq_api_key)},
      {"ALARMTRAQ_API_SECRET", PropertyValue(settings.alarmtraq_api_secret)},
      {"ALARMTRAQ_BASE_URL", PropertyValue(settings.alarmtraq_base_url)},
  };
}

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
