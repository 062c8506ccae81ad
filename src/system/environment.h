#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zelkora::system {

// The program's environment. The program has its own (ProcessEnvironment); a test can hand in
// another.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value of `name`; nothing when it is not set.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  // Gives `name` the value `value`: what the program reads from then on, and what its children
  // inherit.
  virtual void Set(const std::string& name, const std::string& value) = 0;
  // The value of `name`; "" when it is not set or set empty.
  std::string Value(const std::string& name) const { return Get(name).value_or(""); }
};

// The process's own environment (getenv, setenv).
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(const std::string& name) const override;
  void Set(const std::string& name, const std::string& value) override;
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
  void Set(const std::string& name, const std::string& value) override { values_[name] = value; }

 private:
  std::map<std::string, std::string> values_;
};

// The one ProcessEnvironment, for the code that is not handed a context.
Environment& TheProcessEnvironment();

}  // namespace zelkora::system
