#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zelkora::fuzz {

// The input as text.
inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes into `count` parts, so that one input can feed several arguments
// and the seeds stay readable: the last part keeps any further NULs, missing parts are empty.
inline std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size,
                                      std::size_t count) {
  std::vector<std::string> parts;
  std::string_view rest = Text(data, size);
  while (parts.size() + 1 < count) {
    const auto nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    parts.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.emplace_back(rest);
  parts.resize(count);
  return parts;
}

// A broken property ends the run the way a sanitizer report does, so libFuzzer keeps the input.
[[noreturn]] inline void Violated(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::abort();
}

}  // namespace zelkora::fuzz

#define ZC_FUZZ_CHECK(condition) \
  ((condition) ? void() : ::zelkora::fuzz::Violated(__FILE__, __LINE__, #condition))
