#include "system/environment.h"

#include <cstdlib>

namespace zelkora::system {

std::optional<std::string> ProcessEnvironment::Get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

const Environment& TheProcessEnvironment() {
  static const ProcessEnvironment environment;
  return environment;
}

}  // namespace zelkora::system
