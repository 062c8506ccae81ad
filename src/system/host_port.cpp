#include "system/host_port.h"

#include <algorithm>

namespace zelkora::system {

std::optional<int> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

HostPort SplitHostPort(std::string_view address) {
  auto is_port = [](std::string_view text) { return ParsePort(text).has_value(); };
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return {std::string(address), ""};
    std::string_view inner = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (rest.empty()) return {std::string(inner), ""};
    if (rest.starts_with(':') && is_port(rest.substr(1)))
      return {std::string(inner), std::string(rest.substr(1))};
    return {std::string(address), ""};
  }
  const auto colon = address.find(':');
  if (colon != std::string_view::npos && colon == address.rfind(':') &&
      is_port(address.substr(colon + 1)))
    return {std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
  return {std::string(address), ""};
}

}  // namespace zelkora::system
