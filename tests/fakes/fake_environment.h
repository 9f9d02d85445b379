/*
 * Gives code under test its own set of variables, starting empty or from a list of pairs, so
 * changes made through it never touch the real process environment.
 */
#pragma once

#include <map>
#include <mutex>

#include "platform/environment.h"

namespace tovanta::fakes {

class FakeEnvironment final : public platform::Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
  void unset(const std::string& name) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> vars_;
};

}  // namespace tovanta::fakes
