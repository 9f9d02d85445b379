/*
 * Answers process queries from plain maps and fields that the test fills in, with no locking. An
 * id missing from one map may still be present in the other, so a process can have a name but no
 * readable path.
 */
#pragma once
// Processes described by the test: executable paths (or the step that fails), names and this process's identity.

#include <map>

#include "platform/processes.h"

namespace tovanta::fakes {

struct FakeProcesses final : platform::Processes {
  // Each entry holds either a path or the error to return for that id.
  std::map<std::uint32_t, std::expected<std::string, platform::ProcessPathError>> executables;
  std::map<std::uint32_t, std::string> names;
  std::uint32_t own_id = 4242;
  std::vector<std::string> own_arguments;

  std::expected<std::string, platform::ProcessPathError> executable_path(std::uint32_t id) const override {
    if (auto it = executables.find(id); it != executables.end()) return it->second;
    // An id the test never described looks like a process that has gone: the lookup fails at the
    // open step.
    return std::unexpected(
        platform::ProcessPathError{platform::ProcessPathError::Step::open, "No such process (os error 3)"});
  }
  std::optional<std::string> process_name(std::uint32_t id) const override {
    if (auto it = names.find(id); it != names.end()) return it->second;
    return std::nullopt;
  }
  std::uint32_t current_process_id() const override { return own_id; }
  std::vector<std::string> current_arguments() const override { return own_arguments; }
};

}  // namespace tovanta::fakes
