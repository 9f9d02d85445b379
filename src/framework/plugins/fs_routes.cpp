// The "fs" plugin: files and folders of the pages, on paths that the window permissions admitted. A relative path
// with a `baseDir` is joined to that folder first; the joined, lexically normal path is both what the scope checks
// and what the handler touches, so "x/../.." cannot reach past the check. System call failures read
// "message (os error N)"; the page API turns N into the errno name of the error's `code`.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "core/text.h"
#include "files/file_ops.h"
#include "framework/plugins/plugin_routes.h"
#include "framework/routes.h"

namespace tovanta::framework {

namespace {

namespace fs = std::filesystem;

using Services = std::shared_ptr<FrameworkServices>;

std::unexpected<std::string> os_failure(int error_number = errno) { return fail(text::os_error_text(error_number)); }

// The options record of a call ({} when absent or null).
Json options_of(const Json& args) {
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : Json::object();
}

// The path of `path_key`, joined to the folder of `base_key` in the options when one is given.
Result<std::string> resolved_path(const FrameworkServices& services, const Json& args, std::string_view path_key,
                                  std::string_view base_key) {
  auto raw = json::field<std::string>(args, path_key);
  if (!raw) return fail(raw.error());
  fs::path path(*raw);
  const Json options = options_of(args);
  if (auto base = options.find(base_key); base != options.end() && !base->is_null()) {
    auto folder = base_directory(services, *base);
    if (!folder) return fail(folder.error());
    if (path.is_absolute()) return fail(fmt::format("path must be relative when a base directory is given: {}", *raw));
    path = fs::path(*folder) / path;
  }
  if (!path.is_absolute()) return fail(fmt::format("path must be absolute or have a base directory: {}", *raw));
  return path.lexically_normal().generic_string();
}

// The paths a command touches, for the scope; a path that does not resolve is handed on raw and refused there.
PathArguments paths_of(const Services& services, std::vector<std::pair<std::string, std::string>> keys) {
  return [services, keys = std::move(keys)](const Json& args) {
    std::vector<std::string> out;
    for (const auto& [path_key, base_key] : keys) {
      auto path = resolved_path(*services, args, path_key, base_key);
      if (path) {
        out.push_back(*path);
      } else {
        auto raw = json::field<std::string>(args, path_key);
        out.push_back(raw ? *raw : std::string());
      }
    }
    return out;
  };
}

bool option_flag(const Json& args, std::string_view key, bool fallback) {
  const Json options = options_of(args);
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

using PathAction = std::function<Result<Json>(const std::string& path, const Json& args)>;

// A command on one path: {path, options: {baseDir, ...}}.
void add_one_path(FrameworkRouter& router, const Services& services, std::string_view command, PathAction act) {
  router.add(
      "fs", command,
      [services, act = std::move(act)](const CallContext&, const Json& args) -> Result<Json> {
        auto path = resolved_path(*services, args, "path", "baseDir");
        if (!path) return fail(path.error());
        return act(*path, args);
      },
      paths_of(services, {{"path", "baseDir"}}));
}

using TwoPathAction = std::function<Result<Json>(const std::string& from, const std::string& to)>;

void add_two_paths(FrameworkRouter& router, const Services& services, std::string_view command,
                   std::pair<std::string, std::string> from_keys, std::pair<std::string, std::string> to_keys,
                   TwoPathAction act) {
  router.add(
      "fs", command,
      [services, from_keys, to_keys, act = std::move(act)](const CallContext&, const Json& args) -> Result<Json> {
        auto from = resolved_path(*services, args, from_keys.first, from_keys.second);
        if (!from) return fail(from.error());
        auto to = resolved_path(*services, args, to_keys.first, to_keys.second);
        if (!to) return fail(to.error());
        return act(*from, *to);
      },
      paths_of(services, {from_keys, to_keys}));
}

Result<Json> done(Status status) {
  if (!status) return fail(status.error());
  return Json();
}

std::uint64_t millis(const struct timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

Json file_info_json(const struct stat& st) {
  return {{"isFile", S_ISREG(st.st_mode)},
          {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", static_cast<std::uint64_t>(st.st_size)},
          {"mtime", millis(st.st_mtim)},
          {"atime", millis(st.st_atim)},
          {"birthtime", nullptr},
          {"readonly", (st.st_mode & S_IWUSR) == 0},
          {"fileAttributes", nullptr},
          {"dev", static_cast<std::uint64_t>(st.st_dev)},
          {"ino", static_cast<std::uint64_t>(st.st_ino)},
          {"mode", static_cast<std::uint32_t>(st.st_mode)},
          {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
          {"uid", static_cast<std::uint32_t>(st.st_uid)},
          {"gid", static_cast<std::uint32_t>(st.st_gid)},
          {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
          {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
          {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

Result<Json> stat_json(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return os_failure();
  return file_info_json(st);
}

// Writes `bytes` as the options ask: append to the end, or replace; `create` (default true) makes a missing file.
Status write_as_asked(const std::string& path, std::string_view bytes, const Json& args) {
  const bool append = option_flag(args, "append", false);
  const bool create = option_flag(args, "create", true);
  const bool exists = files::path_exists(path);
  if (!exists && !create) return os_failure(ENOENT);
  if (append && exists) return files::append_to_existing(path, bytes);
  return files::write_file(path, bytes);
}

// The bytes of a write: a list of byte values.
Result<std::string> bytes_arg(const Json& args) {
  auto data = json::field<std::vector<std::uint8_t>>(args, "data");
  if (!data) return fail(data.error());
  return std::string(data->begin(), data->end());
}

}  // namespace

Result<std::string> base_directory(const FrameworkServices& services, const Json& base_dir) {
  // The page API's numbering of its folders; folders this shell has no place for are unknown.
  static const std::map<int, std::string_view> kByNumber = {
      {6, "Document"},      {7, "Download"},  {12, "Temp"},   {13, "AppConfig"}, {14, "AppData"},
      {15, "AppLocalData"}, {16, "AppCache"}, {17, "AppLog"}, {18, "Desktop"},   {21, "Home"}};
  if (base_dir.is_string()) return named_folder(services, base_dir.get<std::string>());
  if (!base_dir.is_number_integer()) return fail("invalid base directory");
  auto it = kByNumber.find(base_dir.get<int>());
  if (it == kByNumber.end()) return fail(fmt::format("unknown folder: {}", base_dir.get<int>()));
  return named_folder(services, it->second);
}

void add_fs_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework) {
  const Services& s = framework;
  add_one_path(router, s, "exists", [](const std::string& path, const Json&) -> Result<Json> {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  });
  add_one_path(router, s, "mkdir", [](const std::string& path, const Json& args) -> Result<Json> {
    return done(files::create_dir(path, option_flag(args, "recursive", false)));
  });
  add_one_path(router, s, "remove", [](const std::string& path, const Json& args) -> Result<Json> {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_failure();
    if (S_ISDIR(st.st_mode)) return done(files::remove_dir(path, option_flag(args, "recursive", false)));
    return done(files::remove_file(path));
  });
  add_one_path(router, s, "read_file", [](const std::string& path, const Json&) -> Result<Json> {
    auto bytes = files::read_file(path);
    if (!bytes) return fail(bytes.error());
    return Json(*bytes);
  });
  add_one_path(router, s, "read_text_file", [](const std::string& path, const Json&) -> Result<Json> {
    auto text = files::read_text(path);
    if (!text) return fail(text.error());
    return *text;
  });
  add_one_path(router, s, "write_file", [](const std::string& path, const Json& args) -> Result<Json> {
    auto bytes = bytes_arg(args);
    if (!bytes) return fail(bytes.error());
    return done(write_as_asked(path, *bytes, args));
  });
  add_one_path(router, s, "write_text_file", [](const std::string& path, const Json& args) -> Result<Json> {
    auto text = json::field<std::string>(args, "data");
    if (!text) return fail(text.error());
    return done(write_as_asked(path, *text, args));
  });
  add_one_path(router, s, "stat",
               [](const std::string& path, const Json&) -> Result<Json> { return stat_json(path, true); });
  add_one_path(router, s, "lstat",
               [](const std::string& path, const Json&) -> Result<Json> { return stat_json(path, false); });
  add_one_path(router, s, "size", [](const std::string& path, const Json&) -> Result<Json> {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::uint64_t total = 0;
      for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::end(it); it.increment(error)) {
        if (it->is_regular_file(error)) total += it->file_size(error);
      }
      if (error) return os_failure(error.value());
      return total;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_failure();
    return static_cast<std::uint64_t>(st.st_size);
  });
  add_one_path(router, s, "truncate", [](const std::string& path, const Json& args) -> Result<Json> {
    auto length = json::optional_field<std::uint64_t>(args, "len");
    if (!length) return fail(length.error());
    if (::truncate(path.c_str(), static_cast<off_t>(length->value_or(0))) != 0) return os_failure();
    return Json();
  });
  add_one_path(router, s, "read_dir", [](const std::string& path, const Json&) -> Result<Json> {
    auto names = files::list_dir(path);
    if (!names) return fail(names.error());
    Json entries = Json::array();
    for (const auto& name : *names) {
      struct stat link {};
      struct stat target {};
      const std::string full = path + "/" + name;
      if (::lstat(full.c_str(), &link) != 0) continue;
      const bool is_link = S_ISLNK(link.st_mode);
      const bool followed = is_link ? ::stat(full.c_str(), &target) == 0 : (target = link, true);
      entries.push_back({{"name", name},
                         {"isDirectory", followed && S_ISDIR(target.st_mode)},
                         {"isFile", followed && S_ISREG(target.st_mode)},
                         {"isSymlink", is_link}});
    }
    return entries;
  });
  add_two_paths(router, s, "rename", {"oldPath", "oldPathBaseDir"}, {"newPath", "newPathBaseDir"},
                [](const std::string& from, const std::string& to) -> Result<Json> {
                  return done(files::rename_path(from, to));
                });
  add_two_paths(router, s, "copy_file", {"fromPath", "fromPathBaseDir"}, {"toPath", "toPathBaseDir"},
                [](const std::string& from, const std::string& to) -> Result<Json> {
                  auto copied = files::copy_file(from, to);
                  if (!copied) return fail(copied.error());
                  return Json();
                });
  // Handles, line readers and watching are not offered by this shell.
  for (const char* command : {"open", "create", "read", "write", "seek", "fstat", "ftruncate", "read_text_file_lines",
                              "read_text_file_lines_next", "watch", "unwatch"}) {
    router.add_unsupported("fs", command);
  }
}

}  // namespace tovanta::framework
