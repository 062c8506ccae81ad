/*
 * Runs ParseDuration over accepted and rejected spellings, checking the millisecond count or the
 * exact error text, and then checks how FormatDuration writes a count back.
 */
#include "system/duration.h"

#include <gtest/gtest.h>

namespace zelkora::system {
namespace {

using std::chrono::milliseconds;

TEST(ParseDuration, ReadsHelmsSpellingAndSaysWhatIsWrong) {
  // A fraction is allowed, so 1.5m is 90 s. A bare 0 passes without a unit, though the 5 below
  // does not.
  const std::pair<const char*, long long> good[] = {
      {"5m0s", 300000}, {"90s", 90000}, {"1h30m", 5400000}, {"1.5m", 90000},
      {"250ms", 250},   {"0", 0},       {"2h0m0s", 7200000}};
  for (const auto& [text, ms] : good) {
    SCOPED_TRACE(text);
    auto parsed = ParseDuration(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->count(), ms);
  }
  // A missing or unknown unit is answered with the list of units, a sign or a lone unit with
  // sample spellings.
  const std::pair<const char*, const char*> bad[] = {
      {"", "an empty duration; write it as 5m0s, 90s or 1h30m"},
      {"5", "invalid duration \"5\": each number needs a unit (h, m, s or ms)"},
      {"5x", "invalid duration \"5x\": each number needs a unit (h, m, s or ms)"},
      {"-5s", "invalid duration \"-5s\"; write it as 5m0s, 90s or 1h30m"},
      {"m", "invalid duration \"m\"; write it as 5m0s, 90s or 1h30m"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    auto parsed = ParseDuration(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, message);
  }
  EXPECT_EQ(FormatDuration(milliseconds(300000)), "5m0s");
  EXPECT_EQ(FormatDuration(milliseconds(3661000)), "1h1m1s");
  // The half second is dropped, not rounded.
  EXPECT_EQ(FormatDuration(milliseconds(45500)), "45s");
}

}  // namespace
}  // namespace zelkora::system
