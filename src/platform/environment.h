#pragma once
// The process environment, behind an interface so that tests can give each case its own variables.

#include <memory>
#include <optional>
#include <string>

namespace tovanta::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value of a variable; absent when unset or not valid Unicode text.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;
  virtual void unset(const std::string& name) = 0;
};

}  // namespace tovanta::platform
