#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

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

// A fixed set of variables: what a test hands in, or a child's environment being put together.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> Get(const std::string& name) const override {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// The one ProcessEnvironment, for the code that is not handed a context.
const Environment& TheProcessEnvironment();

}  // namespace zelkora::system
