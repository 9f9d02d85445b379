#pragma once
// The IPC commands of the secret store: secret_store_get {key}, secret_store_set {key, value},
// secret_store_remove {key} and secret_store_clear. Synchronous; values are never logged.

#include <memory>

#include "ipc/command_registry.h"
#include "secrets/secret_store.h"

namespace tovanta::commands {

void register_secret_store_commands(ipc::CommandRegistry& commands, std::shared_ptr<secrets::SecretStore> store);

}  // namespace tovanta::commands
