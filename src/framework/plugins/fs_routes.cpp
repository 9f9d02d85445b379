// The "fs" plugin: files and folders of the pages, on paths that the window permissions admitted. A relative path
// with a `baseDir` is joined to that folder first and made lexically normal, so "x/../.." cannot reach past the
// check; its links are resolved for the scope, and the handler touches that checked form without following links.
// System call failures read "message (os error N)"; the page API turns N into the errno name of the error's `code`.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "config/scope_path.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "files/checked_path.h"
#include "files/file_ops.h"
#include "framework/plugins/plugin_routes.h"
#include "framework/routes.h"

namespace tovanta::framework {

namespace {

namespace fs = std::filesystem;

using config::LastComponent;
using files::fd_path;
using files::locate;
using files::open_checked;
using files::stat_entry;
using Services = std::shared_ptr<FrameworkServices>;

// The default argument reads errno at the point of the call, so call this straight after the
// failing system call. When other calls come in between, save the number first and pass it in, as
// mkdir does.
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
  // options_of returns a copy, which needs a name here: the iterator below points into it.
  const Json options = options_of(args);
  // A null base counts as none given, and then the path itself must be absolute.
  if (auto base = options.find(base_key); base != options.end() && !base->is_null()) {
    auto folder = base_directory(services, *base);
    if (!folder) return fail(folder.error());
    // Joining an absolute path would discard the folder: "/data" joined with "/etc" is "/etc".
    // Refusing it keeps the base meaningful.
    if (path.is_absolute()) return fail(fmt::format("path must be relative when a base directory is given: {}", *raw));
    path = fs::path(*folder) / path;
  }
  if (!path.is_absolute()) return fail(fmt::format("path must be absolute or have a base directory: {}", *raw));
  // With the base "/data/app", the path "logs/../a.txt" becomes "/data/app/a.txt".
  return path.lexically_normal().generic_string();
}

// Says where one path of a command is found: `path` names the argument and `base` the option that
// holds its folder. `last` tells checked_form how to treat a link in the final position.
struct PathKeys {
  std::string path, base;
  LastComponent last;
};

// Builds the function that gives the router a command's paths in checked form. It returns one
// entry per key in the order of the keys, which the handlers rely on when they index call.paths.
PathArguments paths_of(const Services& services, std::vector<PathKeys> keys) {
  return [services, keys = std::move(keys)](const Json& args) {
    std::vector<std::string> out;
    for (const auto& key : keys) {
      auto path = resolved_path(*services, args, key.path, key.base);
      if (path) {
        out.push_back(config::checked_form(*path, key.last));
      } else {
        // A path that cannot be resolved still takes its place, as raw text or empty, so the count
        // and order hold. The handler resolves the path again and returns the real error before it
        // would use this entry.
        auto raw = json::field<std::string>(args, key.path);
        out.push_back(raw ? *raw : std::string());
      }
    }
    return out;
  };
}

// A value that is missing or not a boolean gives the fallback rather than an error, so the string
// "true" does not switch a flag on.
bool option_flag(const Json& args, std::string_view key, bool fallback) {
  const Json options = options_of(args);
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A write may take fewer bytes than offered, so the loop goes on with the rest: if 4 of 10 are
// taken, 6 remain. Empty input succeeds without a system call.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return os_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

using PathAction = std::function<Result<Json>(const std::string& checked, const Json& args)>;

// A command on one path: {path, options: {baseDir, ...}}. The action gets the checked form of the path.
void add_one_path(FrameworkRouter& router, const Services& services, std::string_view command, LastComponent last,
                  PathAction act) {
  router.add(
      "fs", command,
      [services, act = std::move(act)](const CallContext& call, const Json& args) -> Result<Json> {
        // Resolved again only for the error message it can give; the action works on call.paths,
        // never on this result.
        auto path = resolved_path(*services, args, "path", "baseDir");
        if (!path) return fail(path.error());
        // Guards the index below: without exactly one checked path the action must not run.
        if (call.paths.size() != 1) return fail("the path was not checked");
        return act(call.paths[0], args);
      },
      paths_of(services, {{"path", "baseDir", last}}));
}

using TwoPathAction = std::function<Result<Json>(const std::string& from, const std::string& to)>;

// The same scheme for commands with a source and a target. The keys go to paths_of in that order,
// so entry 0 is the source and entry 1 the target.
void add_two_paths(FrameworkRouter& router, const Services& services, std::string_view command, PathKeys from_keys,
                   PathKeys to_keys, TwoPathAction act) {
  router.add(
      "fs", command,
      [services, from_keys, to_keys, act = std::move(act)](const CallContext& call, const Json& args) -> Result<Json> {
        // The source is resolved first, so when both paths are bad the page hears about the
        // source.
        auto from = resolved_path(*services, args, from_keys.path, from_keys.base);
        if (!from) return fail(from.error());
        auto to = resolved_path(*services, args, to_keys.path, to_keys.base);
        if (!to) return fail(to.error());
        if (call.paths.size() != 2) return fail("the paths were not checked");
        return act(call.paths[0], call.paths[1]);
      },
      paths_of(services, {from_keys, to_keys}));
}

// Turns a bare status into a command's answer: null on success, else the same error.
Result<Json> done(Status status) {
  if (!status) return fail(status.error());
  return Json();
}

// Whole milliseconds, with the rest cut off: 5 seconds and 250999999 nanoseconds give 5250.
std::uint64_t millis(const struct timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

// `readonly` looks at the owner's write bit alone, whoever runs the process: permissions 0444 give
// true, 0644 false. `mode` is passed on whole, with the file type bits beside the permissions.
// Fields with no value here are null rather than left out.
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

// Writes `bytes` as the options ask: append to the end, or replace; `create` (default true) makes a missing file.
Status write_as_asked(const std::string& checked, std::string_view bytes, const Json& args) {
  const bool append = option_flag(args, "append", false);
  const bool create = option_flag(args, "create", true);
  // By default the file is created if missing and emptied if present. Emptying happens at the
  // open, so a write that fails later has already lost the old content. With `append` each write
  // lands at the end instead. The process's umask narrows 0666 for a new file.
  auto file = open_checked(checked, O_WRONLY | (create ? O_CREAT : 0) | (append ? O_APPEND : O_TRUNC), 0666);
  if (!file) return fail(file.error());
  return write_all(file->get(), bytes);
}

// The bytes of a write: a list of byte values.
Result<std::string> bytes_arg(const Json& args) {
  auto data = json::field<std::vector<std::uint8_t>>(args, "data");
  if (!data) return fail(data.error());
  // Built from a range, not a C string, so zero bytes inside the data are kept.
  return std::string(data->begin(), data->end());
}

}  // namespace

Result<std::string> base_directory(const FrameworkServices& services, const Json& base_dir) {
  // The page API's numbering of its folders; folders this shell has no place for are unknown.
  static const std::map<int, std::string_view> kByNumber = {
      {6, "Document"},      {7, "Download"},  {12, "Temp"},   {13, "AppConfig"}, {14, "AppData"},
      {15, "AppLocalData"}, {16, "AppCache"}, {17, "AppLog"}, {18, "Desktop"},   {21, "Home"}};
  // Names and numbers both end in named_folder: 13 becomes "AppConfig" and is then looked up like
  // the name itself. Fractions, booleans and other types are refused.
  if (base_dir.is_string()) return named_folder(services, base_dir.get<std::string>());
  if (!base_dir.is_number_integer()) return fail("invalid base directory");
  auto it = kByNumber.find(base_dir.get<int>());
  if (it == kByNumber.end()) return fail(fmt::format("unknown folder: {}", base_dir.get<int>()));
  return named_folder(services, it->second);
}

void add_fs_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& framework) {
  const Services& s = framework;
  // Every failure to read the entry answers false, not an error. The last component is not
  // followed, so a link counts as existing even when its target is gone.
  add_one_path(router, s, "exists", LastComponent::entry,
               [](const std::string& path, const Json&) -> Result<Json> { return stat_entry(path).has_value(); });
  add_one_path(
      router, s, "mkdir", LastComponent::follow, [](const std::string& path, const Json& args) -> Result<Json> {
        const bool recursive = option_flag(args, "recursive", false);
        auto at = locate(path, recursive);
        if (!at) return fail(at.error());
        if (::mkdirat(at->folder.get(), at->name.c_str(), 0777) == 0) return Json();
        // Saved at once, because the fstatat below may overwrite errno and the page should hear
        // why mkdirat failed.
        const int error = errno;
        struct stat st {};
        // With `recursive`, a folder that is already there counts as success. A file or a link of
        // that name still fails with EEXIST, since the link is not followed.
        if (recursive && error == EEXIST &&
            ::fstatat(at->folder.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          return Json();
        }
        return os_failure(error);
      });
  add_one_path(router, s, "remove", LastComponent::entry,
               [](const std::string& path, const Json& args) -> Result<Json> {
                 // Gives an open parent folder and the name within it. The calls below act
                 // relative to that descriptor, so they do not walk the path again.
                 auto at = locate(path);
                 if (!at) return fail(at.error());
                 struct stat st {};
                 if (::fstatat(at->folder.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
                 // A link to a folder is not a folder to this test, so it falls to unlinkat, which
                 // removes the link and leaves its target alone.
                 if (S_ISDIR(st.st_mode))
                   return done(files::remove_dir(at->through(), option_flag(args, "recursive", false)));
                 if (::unlinkat(at->folder.get(), at->name.c_str(), 0) != 0) return os_failure();
                 return Json();
               });
  add_one_path(router, s, "read_file", LastComponent::follow, [](const std::string& path, const Json&) -> Result<Json> {
    auto file = open_checked(path, O_RDONLY);
    if (!file) return fail(file.error());
    // Reads through the descriptor just opened rather than by path, so `file` has to stay alive
    // until the read is over.
    auto bytes = files::read_file(fd_path(file->get()));
    if (!bytes) return fail(bytes.error());
    return Json(*bytes);
  });
  add_one_path(router, s, "read_text_file", LastComponent::follow,
               [](const std::string& path, const Json&) -> Result<Json> {
                 auto file = open_checked(path, O_RDONLY);
                 if (!file) return fail(file.error());
                 auto text = files::read_text(fd_path(file->get()));
                 if (!text) return fail(text.error());
                 return *text;
               });
  add_one_path(router, s, "write_file", LastComponent::follow,
               [](const std::string& path, const Json& args) -> Result<Json> {
                 // The data is read before the file is opened; otherwise a bad argument would
                 // already have emptied the file.
                 auto bytes = bytes_arg(args);
                 if (!bytes) return fail(bytes.error());
                 return done(write_as_asked(path, *bytes, args));
               });
  add_one_path(router, s, "write_text_file", LastComponent::follow,
               [](const std::string& path, const Json& args) -> Result<Json> {
                 // Checked before the open for the same reason as in write_file.
                 auto text = json::field<std::string>(args, "data");
                 if (!text) return fail(text.error());
                 return done(write_as_asked(path, *text, args));
               });
  // The checked path of stat has its links resolved already: both read the entry itself.
  for (const auto& [command, last] :
       {std::pair{"stat", LastComponent::follow}, std::pair{"lstat", LastComponent::entry}}) {
    add_one_path(router, s, command, last, [](const std::string& path, const Json&) -> Result<Json> {
      auto st = stat_entry(path);
      if (!st) return fail(st.error());
      return file_info_json(*st);
    });
  }
  add_one_path(router, s, "size", LastComponent::follow, [](const std::string& path, const Json&) -> Result<Json> {
    auto st = stat_entry(path);
    if (!st) return fail(st.error());
    // Anything but a folder answers its own size at once; only folders are walked.
    if (!S_ISDIR(st->st_mode)) return static_cast<std::uint64_t>(st->st_size);
    auto folder = open_checked(path, O_RDONLY | O_DIRECTORY);
    if (!folder) return fail(folder.error());
    // Links inside are not followed: their targets were never checked.
    std::error_code error;
    // Adds up regular files at every depth: 10 bytes here and 20 in a subfolder give 30. The
    // folders' own sizes are left out, and a file with two names in the tree counts twice.
    std::uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(fd_path(folder->get()), error); !error && it != fs::end(it);
         it.increment(error)) {
      if (it->is_symlink(error)) continue;
      if (it->is_regular_file(error)) total += it->file_size(error);
    }
    // When the walk cannot start or take its next step, the loop ends and the call fails instead
    // of answering a partial total.
    if (error) return os_failure(error.value());
    return total;
  });
  add_one_path(router, s, "truncate", LastComponent::follow,
               [](const std::string& path, const Json& args) -> Result<Json> {
                 // `len` sits beside the path, not inside the options. Without it the length is 0,
                 // which empties the file.
                 auto length = json::optional_field<std::uint64_t>(args, "len");
                 if (!length) return fail(length.error());
                 auto file = open_checked(path, O_WRONLY);
                 if (!file) return fail(file.error());
                 // A length beyond the present end extends the file with zero bytes. The open
                 // above does not create, so a missing file fails before this.
                 if (::ftruncate(file->get(), static_cast<off_t>(length->value_or(0))) != 0) return os_failure();
                 return Json();
               });
  add_one_path(router, s, "read_dir", LastComponent::follow, [](const std::string& path, const Json&) -> Result<Json> {
    auto folder = open_checked(path, O_RDONLY | O_DIRECTORY);
    if (!folder) return fail(folder.error());
    auto names = files::list_dir(fd_path(folder->get()));
    if (!names) return fail(names.error());
    Json entries = Json::array();
    for (const auto& name : *names) {
      struct stat link {};
      struct stat target {};
      // An entry may vanish between the listing and this call; it is left out instead of failing
      // the whole listing. Names are looked up relative to the open folder.
      if (::fstatat(folder->get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool is_link = S_ISLNK(link.st_mode);
      // For a link the kind comes from its target: a link to a folder is both isDirectory and
      // isSymlink. If the target cannot be read, both kinds are false and only isSymlink is true.
      // For other entries the comma expression copies the first stat and yields true, which saves
      // a second call.
      const bool followed = is_link ? ::fstatat(folder->get(), name.c_str(), &target, 0) == 0 : (target = link, true);
      entries.push_back({{"name", name},
                         {"isDirectory", followed && S_ISDIR(target.st_mode)},
                         {"isFile", followed && S_ISREG(target.st_mode)},
                         {"isSymlink", is_link}});
    }
    return entries;
  });
  // Neither last component is followed, so renaming a link moves the link itself and leaves its
  // target where it is.
  add_two_paths(
      router, s, "rename", {"oldPath", "oldPathBaseDir", LastComponent::entry},
      {"newPath", "newPathBaseDir", LastComponent::entry},
      [](const std::string& from, const std::string& to) -> Result<Json> {
        auto source = locate(from);
        if (!source) return fail(source.error());
        auto target = locate(to);
        if (!target) return fail(target.error());
        // An existing file at the target is replaced in one step. The call does not copy, so
        // moving between file systems fails with an error.
        if (::renameat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str()) != 0) {
          return os_failure();
        }
        return Json();
      });
  add_two_paths(router, s, "copy_file", {"fromPath", "fromPathBaseDir", LastComponent::follow},
                {"toPath", "toPathBaseDir", LastComponent::follow},
                [](const std::string& from, const std::string& to) -> Result<Json> {
                  auto source = open_checked(from, O_RDONLY);
                  if (!source) return fail(source.error());
                  struct stat st {};
                  // Asks the open descriptor, so the answer is about the very file that will be
                  // copied.
                  if (::fstat(source->get(), &st) != 0) return os_failure();
                  // A folder can be opened for reading, so it has to be refused here, before the
                  // target is created.
                  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
                  // The target is created or replaced, never reached through a link.
                  auto target = open_checked(to, O_WRONLY | O_CREAT, 0666);
                  if (!target) return fail(target.error());
                  // Both names stand for open descriptors, so `source` and `target` must live
                  // until the copy has ended.
                  auto copied = files::copy_file(fd_path(source->get()), fd_path(target->get()));
                  if (!copied) return fail(copied.error());
                  return Json();
                });
  // Handles, line readers and watching are not offered by this shell.
  for (const char* command : {"open", "create", "read", "write", "seek", "fstat", "ftruncate", "read_text_file_lines",
                              "read_text_file_lines_next", "watch", "unwatch"}) {
    // Registers the names as unsupported instead of leaving them unregistered.
    router.add_unsupported("fs", command);
  }
}

}  // namespace tovanta::framework
