#include "commands/class_archives.h"

#include <string>
#include <utility>
#include <vector>

#include "archive/class_archive.h"
#include "core/json.h"

namespace tovanta::commands {

// One element of `sourceFiles`: a list of exactly two texts, the local path and the entry name.
struct ClassArchiveSourceArgument {
  archive::ClassArchiveSource source;
};

}  // namespace tovanta::commands

namespace tovanta::json {

template <>
struct Reader<commands::ClassArchiveSourceArgument> {
  static Result<commands::ClassArchiveSourceArgument> read(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a tuple of size 2"));
    if (v.size() != 2) return fail("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
    auto local_path = json::read<std::string>(v[0]);
    if (!local_path) return fail(std::move(local_path.error()));
    auto archive_entry = json::read<std::string>(v[1]);
    if (!archive_entry) return fail(std::move(archive_entry.error()));
    return commands::ClassArchiveSourceArgument{{std::move(*local_path), std::move(*archive_entry)}};
  }
};

}  // namespace tovanta::json

namespace tovanta::commands {

void register_class_archive_commands(ipc::CommandRegistry& commands, archive::WriterLimits limits) {
  commands.add_async("class_collection_unzip",
                     ipc::params(ipc::arg<std::string>("sourcePath"), ipc::arg<std::string>("targetDir"),
                                 ipc::arg<std::string>("targetPackagePath")),
                     [](std::string source_path, std::string target_dir,
                        std::string target_package_path) -> async::Task<Result<std::string>> {
                       co_return archive::unpack_class_archive(source_path, target_dir, target_package_path);
                     });

  commands.add_async(
      "class_collection_repackage",
      ipc::params(ipc::arg<std::vector<ClassArchiveSourceArgument>>("sourceFiles"),
                  ipc::arg<std::string>("manifestJson"), ipc::arg<std::string>("targetPackagePath")),
      [limits](ipc::CommandContext& context, std::vector<ClassArchiveSourceArgument> source_files,
               std::string manifest_json, std::string target_package_path) -> async::Task<Result<std::uint64_t>> {
        std::vector<archive::ClassArchiveSource> sources;
        sources.reserve(source_files.size());
        for (auto& element : source_files) sources.push_back(std::move(element.source));
        // The one time stamp of every entry, taken before the manifest is written.
        const auto now_ms = context.runtime.clock().unix_time_ms();
        co_return archive::repackage_class_archive(sources, manifest_json, target_package_path, now_ms, limits);
      });
}

}  // namespace tovanta::commands
