#include "system/environment.h"

#include <cstdlib>

namespace zelkora::system {

std::optional<std::string> ProcessEnvironment::Get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

void ProcessEnvironment::Set(const std::string& name, const std::string& value) {
  // Fails only for a name with '=' or without memory; the names set are the program's own.
  (void)::setenv(name.c_str(), value.c_str(), 1);
}

Environment& TheProcessEnvironment() {
  static ProcessEnvironment environment;
  return environment;
}

}  // namespace zelkora::system
