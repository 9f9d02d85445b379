/*
 * Looks variables up in an in-memory map, with each call holding the mutex. A variable set to an
 * empty text is still found, while an unset one gives nullopt.
 */
#include "fakes/fake_environment.h"

namespace tovanta::fakes {

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void FakeEnvironment::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  vars_[name] = value;
}

void FakeEnvironment::unset(const std::string& name) {
  std::lock_guard lock(mutex_);
  vars_.erase(name);
}

}  // namespace tovanta::fakes
