#include "commands/secret_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovanta::commands {
namespace {

// Every write replaces the file and flushes it to disk: off the UI thread, in delivery order, so a write followed
// by a read the page did not wait for still reads what was written.
constexpr std::string_view kSecretsQueue = "secrets";

}  // namespace

void register_secret_store_commands(ipc::CommandRegistry& commands, std::shared_ptr<secrets::SecretStore> store) {
  commands.add_sync_queued(kSecretsQueue, "secret_store_get", ipc::params(ipc::arg<std::string>("key")),
                           [store](std::string key) -> Result<std::optional<std::string>> { return store->get(key); });
  commands.add_sync_queued(kSecretsQueue, "secret_store_set",
                           ipc::params(ipc::arg<std::string>("key"), ipc::arg<std::string>("value")),
                           [store](std::string key, std::string value) -> Status { return store->set(key, value); });
  commands.add_sync_queued(kSecretsQueue, "secret_store_remove", ipc::params(ipc::arg<std::string>("key")),
                           [store](std::string key) -> Status { return store->remove(key); });
  commands.add_sync_queued(kSecretsQueue, "secret_store_clear", ipc::params(),
                           [store]() -> Status { return store->clear(); });
}

}  // namespace tovanta::commands
