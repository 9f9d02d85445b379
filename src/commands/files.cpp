#include "commands/files.h"

#include <memory>
#include <utility>

#include "core/log.h"
#include "files/byte_array.h"
#include "files/file_ops.h"

namespace tovanta::commands {
namespace {

constexpr std::string_view kFilesTarget = "Tovanta::commands::shell";

using files::ByteVector;
using FileServices = std::shared_ptr<const FileCommandServices>;

// A byte array argument, read straight into bytes.
struct ByteArrayArg {
  using value_type = ByteVector;
  std::string_view key;

  Result<ByteVector> decode(ipc::CommandContext& context) const {
    auto found = ipc::find_argument(context, key, true);
    if (!found) return fail(std::move(found.error()));
    auto bytes = files::read_byte_array(**found);
    if (!bytes) return fail(ipc::invalid_args_text(key, context.command, bytes.error()));
    return bytes;
  }
};

std::string_view as_text(const ByteVector& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

OrderedJson file_info_json(const files::FileInfo& info) {
  return OrderedJson{{"path", info.path},
                     {"exists", info.exists},
                     {"is_file", info.is_file},
                     {"is_dir", info.is_dir},
                     {"size", value_or_null(info.size)},
                     {"modified", value_or_null(info.modified)}};
}

void register_whole_file_commands(ipc::CommandRegistry& commands, const FileServices& services) {
  const auto path = ipc::arg<std::string>("path");
  commands.add_async("write_binary_file", ipc::params(path, ByteArrayArg{"content"}),
                     [services](std::string path, ByteVector content) -> async::Task<Status> {
                       if (auto admitted = services->admit_paths("write_binary_file", {path}); !admitted)
                         co_return fail(admitted.error());
                       log::info(kFilesTarget, "[shell] Writing binary file: {} ({} bytes)", path, content.size());
                       co_return files::write_file(path, as_text(content));
                     });
  commands.add_async("read_binary_file", ipc::params(path),
                     [services](std::string path) -> async::Task<Result<ipc::Reply>> {
                       if (auto admitted = services->admit_paths("read_binary_file", {path}); !admitted)
                         co_return fail(admitted.error());
                       auto bytes = files::read_file(path);
                       if (!bytes) co_return fail(std::move(bytes.error()));
                       co_return ipc::Reply(ipc::JsonText{files::byte_array_json(*bytes)});
                     });
  commands.add_async("write_text_file", ipc::params(path, ipc::arg<std::string>("content")),
                     [services](std::string path, std::string content) -> async::Task<Status> {
                       if (auto admitted = services->admit_paths("write_text_file", {path}); !admitted)
                         co_return fail(admitted.error());
                       log::info(kFilesTarget, "[shell] Writing text file: {}", path);
                       co_return files::write_file(path, content);
                     });
  commands.add_async("read_text_file", ipc::params(path),
                     [services](std::string path) -> async::Task<Result<std::string>> {
                       if (auto admitted = services->admit_paths("read_text_file", {path}); !admitted)
                         co_return fail(admitted.error());
                       co_return files::read_text(path);
                     });
  commands.add_async("truncate_text_file_if_exists", ipc::params(path),
                     [services](std::string path) -> async::Task<Result<bool>> {
                       if (auto admitted = services->admit_paths("truncate_text_file_if_exists", {path}); !admitted)
                         co_return fail(admitted.error());
                       if (!files::path_exists(path)) co_return false;
                       if (auto emptied = files::write_file(path, {}); !emptied) co_return fail(emptied.error());
                       co_return true;
                     });
  commands.add_async("append_text_file_if_exists", ipc::params(path, ipc::arg<std::string>("content")),
                     [services](std::string path, std::string content) -> async::Task<Result<bool>> {
                       if (auto admitted = services->admit_paths("append_text_file_if_exists", {path}); !admitted)
                         co_return fail(admitted.error());
                       if (!files::path_exists(path)) co_return false;
                       if (auto appended = files::append_to_existing(path, content); !appended)
                         co_return fail(appended.error());
                       co_return true;
                     });
}

void register_path_commands(ipc::CommandRegistry& commands, const FileServices& services) {
  const auto path = ipc::arg<std::string>("path");
  const auto src_dest = ipc::params(ipc::arg<std::string>("src"), ipc::arg<std::string>("dest"));
  commands.add_async("rename_path", src_dest, [services](std::string src, std::string dest) -> async::Task<Status> {
    if (auto admitted = services->admit_paths("rename_path", {src, dest}); !admitted) co_return fail(admitted.error());
    log::info(kFilesTarget, "[shell] Renaming: {} -> {}", src, dest);
    auto renamed = files::rename_path(src, dest);
    if (!renamed) services->record_failure("rename_path", renamed.error(), {{"src", src}, {"dest", dest}});
    co_return renamed;
  });
  commands.add_async("copy_file", src_dest,
                     [services](std::string src, std::string dest) -> async::Task<Result<std::uint64_t>> {
                       if (auto admitted = services->admit_paths("copy_file", {src, dest}); !admitted)
                         co_return fail(admitted.error());
                       log::info(kFilesTarget, "[shell] Copying file: {} -> {}", src, dest);
                       auto copied = files::copy_file(src, dest);
                       if (!copied)
                         services->record_failure("copy_file", copied.error(), {{"src", src}, {"dest", dest}});
                       co_return copied;
                     });
  commands.add_async("remove_dir", ipc::params(path, ipc::optional_arg<bool>("recursive")),
                     [services](std::string path, std::optional<bool> recursive) -> async::Task<Status> {
                       if (auto admitted = services->admit_paths("remove_dir", {path}); !admitted)
                         co_return fail(admitted.error());
                       log::info(kFilesTarget, "[shell] Removing directory: {}", path);
                       co_return files::remove_dir(path, recursive.value_or(false));
                     });
  commands.add_async("remove_file", ipc::params(path), [services](std::string path) -> async::Task<Status> {
    if (auto admitted = services->admit_paths("remove_file", {path}); !admitted) co_return fail(admitted.error());
    log::info(kFilesTarget, "[shell] Removing file: {}", path);
    co_return files::remove_file(path);
  });
  commands.add_async("create_dir", ipc::params(path, ipc::optional_arg<bool>("recursive")),
                     [services](std::string path, std::optional<bool> recursive) -> async::Task<Status> {
                       if (auto admitted = services->admit_paths("create_dir", {path}); !admitted)
                         co_return fail(admitted.error());
                       log::info(kFilesTarget, "[shell] Creating directory: {}", path);
                       co_return files::create_dir(path, recursive.value_or(true));
                     });
}

void register_query_commands(ipc::CommandRegistry& commands, const FileServices& services) {
  const auto path = ipc::params(ipc::arg<std::string>("path"));
  commands.add_sync("read_dir", path, [services](std::string path) -> Result<std::vector<std::string>> {
    if (auto admitted = services->admit_paths("read_dir", {path}); !admitted) return fail(admitted.error());
    return files::list_dir(path);
  });
  commands.add_sync("get_file_info", path, [services](std::string path) -> Result<OrderedJson> {
    if (auto admitted = services->admit_paths("get_file_info", {path}); !admitted) return fail(admitted.error());
    auto info = files::file_info(path);
    if (!info) return fail(std::move(info.error()));
    return file_info_json(*info);
  });
  commands.add_sync("file_exists", path, [services](std::string path) -> Result<bool> {
    if (auto admitted = services->admit_paths("file_exists", {path}); !admitted) return fail(admitted.error());
    return files::path_exists(path);
  });
}

}  // namespace

void register_file_commands(ipc::CommandRegistry& commands, FileCommandServices services) {
  auto shared = std::make_shared<const FileCommandServices>(std::move(services));
  register_whole_file_commands(commands, shared);
  register_path_commands(commands, shared);
  register_query_commands(commands, shared);
}

}  // namespace tovanta::commands
