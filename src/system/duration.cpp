/*
 * Turns duration texts into milliseconds and back. Parsing walks the text once, takes a number and
 * the unit that must follow it, and adds up the products as a double. Formatting cuts to whole
 * seconds, so 1500 ms comes back as "1s".
 */
#include "system/duration.h"

#include <cmath>
#include <cstdint>

namespace zelkora::system {

namespace {

// Milliseconds per unit, longest unit names first so that "ms" is not read as "m".
struct Unit {
  std::string_view name;
  double milliseconds;
};
constexpr Unit kUnits[] = {{"ms", 1}, {"h", 3600e3}, {"m", 60e3}, {"s", 1e3}};

// About 290 years: beyond it the milliseconds no longer fit a wait.
constexpr double kLongest = 9.0e15;

}  // namespace

Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (text == "0") return std::chrono::milliseconds(0);
  if (text.empty()) return Fail("an empty duration; write it as 5m0s, 90s or 1h30m");
  double total = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t number_start = at;
    bool digits = false;
    bool point = false;
    while (at < text.size() &&
           ((text[at] >= '0' && text[at] <= '9') || (text[at] == '.' && !point))) {
      if (text[at] == '.')
        point = true;
      else
        digits = true;
      ++at;
    }
    // Must come before std::stod, which throws on text without digits, such as a lone "." or the
    // nothing in front of "h".
    if (!digits) return Fail("invalid duration " + quoted + "; write it as 5m0s, 90s or 1h30m");
    const double number = std::stod(std::string(text.substr(number_start, at - number_start)));
    const Unit* unit = nullptr;
    // If "m" were tried first, "5ms" would be read as five minutes and then fail at the "s".
    for (const Unit& u : kUnits)
      if (text.substr(at, u.name.size()) == u.name) {
        unit = &u;
        break;
      }
    if (unit == nullptr)
      return Fail("invalid duration " + quoted + ": each number needs a unit (h, m, s or ms)");
    at += unit->name.size();
    total += number * unit->milliseconds;
    if (total > kLongest) return Fail("invalid duration " + quoted + ": too long");
  }
  // "1h30m" adds 3600000 and 1800000 to 5400000 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(total)));
}

std::string FormatDuration(std::chrono::milliseconds duration) {
  const long long seconds = duration.count() / 1000;
  const long long h = seconds / 3600;
  const long long m = seconds % 3600 / 60;
  const long long s = seconds % 60;
  // Leading zero units are left out, later ones stay: 5400 seconds give "1h30m0s".
  if (h > 0) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(s) + "s";
  if (m > 0) return std::to_string(m) + "m" + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

}  // namespace zelkora::system
