/*
 * Checks the shape of a log timestamp, zero-padded and with nothing around it, but not the time it
 * shows.
 */
#include "system/log_timestamp.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zelkora::system {
namespace {

TEST(LogTimestamp, IsDateAndTimeOfDay) {
  const std::string stamp = LogTimestamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
      << stamp;
}

}  // namespace
}  // namespace zelkora::system
