#pragma once
// The fixed table of IPC command names the web interface may call, each with how it runs and what body it takes.
// Names are matched whole, byte for byte; the table never changes at run time.

#include <cstddef>
#include <span>
#include <string_view>

namespace tovanta::ipc {

enum class CommandKind {
  sync,   // runs on the thread that delivers the request (the UI thread)
  async,  // runs as a detached task on the shared runtime
};

enum class CommandBody {
  json,  // one JSON argument object
  raw,   // raw bytes, parameters in x-hv- request headers
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
};

inline constexpr std::size_t kCommandCount = 206;

// Every command, sorted by name.
std::span<const CommandSpec, kCommandCount> command_table();

// The entry whose name equals `name` exactly, or nullptr. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

// Position of an entry in command_table().
std::size_t command_index(const CommandSpec& spec);

std::string_view kind_name(CommandKind kind);  // "sync", "async"

}  // namespace tovanta::ipc
