/*
 * Seeds the registry with its built-in command and compares the registrations with the command
 * table and the managed states. Problems are collected in registration order and joined with "; ",
 * so a single error text carries them all.
 */
#include "ipc/command_registry.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>

namespace tovanta::ipc {
namespace {

std::string_view body_name(CommandBody body) { return body == CommandBody::raw ? "raw" : "JSON"; }

}  // namespace

CommandRegistry::CommandRegistry() {
  add_sync("greet", params(arg<std::string>("name")), [](std::string name) -> Result<std::string> {
    return fmt::format("Hello, {}! Welcome to Tovanta Orvel!", name);
  });
}

Status CommandRegistry::validate(const ManagedStates& states) const {
  std::vector<std::string> problems;
  std::set<std::string_view> seen;
  for (const auto& command : handlers_) {
    const CommandSpec* spec = find_command(command->name);
    // Without a table entry there is nothing to compare with, so the other checks are skipped; an
    // unknown name registered twice yields this message twice.
    if (spec == nullptr) {
      problems.push_back(fmt::format("`{}` is not in the command table", command->name));
      continue;
    }
    // The insertion reports false for a name already seen. The repeated registration still goes
    // through the checks below, so its own mismatches are listed too.
    if (!seen.insert(spec->name).second) problems.push_back(fmt::format("`{}` is registered twice", spec->name));
    if (command->kind != spec->kind) {
      problems.push_back(fmt::format("`{}` is registered as {} but the command table lists it as {}", spec->name,
                                     kind_name(command->kind), kind_name(spec->kind)));
    }
    if (command->body != spec->body) {
      problems.push_back(fmt::format("`{}` is registered with a {} body but the command table lists a {} body",
                                     spec->name, body_name(command->body), body_name(spec->body)));
    }
    for (const auto& need : command->states) {
      if (!states.contains(need.type)) {
        problems.push_back(fmt::format("`{}` needs managed state {}, which is not registered", spec->name, need.name));
      }
    }
  }
  if (!problems.empty()) return fail(fmt::format("invalid command registrations: {}", fmt::join(problems, "; ")));
  return {};
}

}  // namespace tovanta::ipc
