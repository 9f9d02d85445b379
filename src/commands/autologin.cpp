#include "commands/autologin.h"

#include <optional>

#include "autoconnect/autologin_store.h"
#include "core/log.h"

namespace tovanta::commands {

namespace {

using autoconnect::AutologinKind;

AutologinKind other(AutologinKind kind) {
  return kind == AutologinKind::student ? AutologinKind::teacher : AutologinKind::student;
}

Result<std::filesystem::path> store_file(const AutologinServices& services, AutologinKind kind) {
  auto folder = autoconnect::autologin_store_folder(*services.environment, services.identifier);
  if (!folder) return fail(folder.error());
  return *folder / autoconnect::autologin_file_name(kind);
}

Status persist(const AutologinServices& services, AutologinKind kind, const std::string& payload) {
  if (auto checked = autoconnect::check_autologin_payload(kind, payload); !checked) return checked;
  auto file = store_file(services, kind);
  if (!file) return fail(file.error());
  if (auto committed = autoconnect::commit_autologin_store(*file, payload); !committed) return committed;
  // Only one kind is kept: the other one's store goes.
  if (auto cleared =
          autoconnect::clear_autologin_store(file->parent_path() / autoconnect::autologin_file_name(other(kind)));
      !cleared)
    return cleared;
  log::info(kAutologinLogTarget, "[{}_autologin_store] persisted", autoconnect::autologin_kind_name(kind));
  return {};
}

Result<std::optional<std::string>> load(const AutologinServices& services, AutologinKind kind) {
  auto file = store_file(services, kind);
  if (!file) return fail(file.error());
  return autoconnect::read_autologin_store(*file);
}

Status clear(const AutologinServices& services, AutologinKind kind) {
  auto file = store_file(services, kind);
  if (!file) return fail(file.error());
  if (auto cleared = autoconnect::clear_autologin_store(*file); !cleared) return cleared;
  log::info(kAutologinLogTarget, "[{}_autologin_store] cleared", autoconnect::autologin_kind_name(kind));
  return {};
}

void register_kind(ipc::CommandRegistry& commands, const std::shared_ptr<const AutologinServices>& services,
                   AutologinKind kind) {
  const std::string name(autoconnect::autologin_kind_name(kind));
  commands.add_sync("persist_" + name + "_autologin", ipc::params(ipc::arg<std::string>("payload")),
                    [services, kind](std::string payload) { return persist(*services, kind, payload); });
  commands.add_sync("load_" + name + "_autologin", [services, kind] { return load(*services, kind); });
  commands.add_sync("clear_" + name + "_autologin", [services, kind] { return clear(*services, kind); });
}

}  // namespace

void register_autologin_commands(ipc::CommandRegistry& commands, AutologinServices services) {
  const auto shared = std::make_shared<const AutologinServices>(std::move(services));
  register_kind(commands, shared, AutologinKind::student);
  register_kind(commands, shared, AutologinKind::teacher);
}

}  // namespace tovanta::commands
