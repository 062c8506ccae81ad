#pragma once

#include <optional>
#include <string>

namespace zelkora::system {

// Reads the program's environment. The program reads its own (ProcessEnvironment); a test can
// hand in another.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value of `name`; nothing when it is not set.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  // The value of `name`; "" when it is not set or set empty.
  std::string Value(const std::string& name) const { return Get(name).value_or(""); }
};

// The process's own environment (getenv).
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
};

// The one ProcessEnvironment, for the code that is not handed a context.
const Environment& TheProcessEnvironment();

}  // namespace zelkora::system
