#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "system/error.h"

namespace zelkora::system {

// A duration as helm and kubectl spell it: one or more numbers, each with a unit ("h", "m",
// "s", "ms"), such as "5m0s", "90s", "1h30m" or "1.5m"; "0" alone is no time at all. The error
// says what is wrong with `text`. Anything below a millisecond is dropped.
Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

// `duration` in that spelling, whole seconds: "5m0s", "1h0m0s", "45s", "0s".
std::string FormatDuration(std::chrono::milliseconds duration);

}  // namespace zelkora::system
