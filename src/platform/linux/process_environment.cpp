/*
 * Reads and changes the variables of the running process through the C library and keeps no copy
 * of its own, so a change made here shows in the next lookup.
 */
#include "platform/linux/process_environment.h"

#include <cstdlib>

#include "core/text.h"
#include "platform/environment.h"

namespace tovanta::platform {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    // A value that is not valid UTF-8 reads as if the variable were unset.
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
  void set(const std::string& name, const std::string& value) override { ::setenv(name.c_str(), value.c_str(), 1); }
  void unset(const std::string& name) override { ::unsetenv(name.c_str()); }
};

}  // namespace

std::unique_ptr<Environment> make_process_environment() { return std::make_unique<ProcessEnvironment>(); }

}  // namespace tovanta::platform
