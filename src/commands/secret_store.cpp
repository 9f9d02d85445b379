#include "commands/secret_store.h"

#include <optional>
#include <string>

namespace tovanta::commands {

void register_secret_store_commands(ipc::CommandRegistry& commands, std::shared_ptr<secrets::SecretStore> store) {
  commands.add_sync("secret_store_get", ipc::params(ipc::arg<std::string>("key")),
                    [store](std::string key) -> Result<std::optional<std::string>> { return store->get(key); });
  commands.add_sync("secret_store_set", ipc::params(ipc::arg<std::string>("key"), ipc::arg<std::string>("value")),
                    [store](std::string key, std::string value) -> Status { return store->set(key, value); });
  commands.add_sync("secret_store_remove", ipc::params(ipc::arg<std::string>("key")),
                    [store](std::string key) -> Status { return store->remove(key); });
  commands.add_sync("secret_store_clear", [store]() -> Status { return store->clear(); });
}

}  // namespace tovanta::commands
