/*
 * Formats the current time through localtime_r, which fills a caller's buffer instead of shared
 * static storage.
 */
#include "system/log_timestamp.h"

#include <ctime>

namespace zelkora::system {

std::string LogTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

}  // namespace zelkora::system
