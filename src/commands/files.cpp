/*
 * Carries out the page's file commands in two steps: admit_one or admit_two resolves the path and
 * asks the page's file scope, then a helper named with "checked" touches the form that was
 * admitted. The helpers reach files through an open descriptor, or through an open folder plus a
 * last name, so the path is not looked up afresh between opening and use. Whether a link in the
 * last place is followed is chosen per command: rename and the removals act on the entry, the
 * others follow. One const set of services is shared by the registered closures.
 */
#include "commands/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "config/scope_path.h"
#include "core/log.h"
#include "core/text.h"
#include "files/checked_path.h"
#include "files/file_ops.h"

namespace tovanta::commands {
namespace {

constexpr std::string_view kFilesTarget = "Tovanta::commands::shell";

using files::ByteVector;
using FileServices = std::shared_ptr<const FileCommandServices>;

// The view borrows the vector's memory, so the vector must outlive it. The size is passed
// explicitly, which keeps zero bytes inside the content.
std::string_view as_text(const ByteVector& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A size or modification time that has no value is written as null, so the page finds the same six
// keys in each answer.
OrderedJson file_info_json(const files::FileInfo& info) {
  return OrderedJson{{"path", info.path},
                     {"exists", info.exists},
                     {"is_file", info.is_file},
                     {"is_dir", info.is_dir},
                     {"size", value_or_null(info.size)},
                     {"modified", value_or_null(info.modified)}};
}

using config::LastComponent;

// The checked form of `path` once the page's file scope admitted it; the command touches that form, opened without
// following links, so a link swapped in after the check leads nowhere.
Result<std::string> admit_one(const FileServices& services, std::string_view command, const std::string& path,
                              LastComponent last) {
  // The resolved string is both what the scope judges and what the caller gets back. Callers must
  // go on with the returned value; using the original path would touch something the scope has not
  // judged.
  std::string checked = config::checked_form(path, last);
  if (auto admitted = services->admit_paths(command, {checked}); !admitted) return fail(admitted.error());
  return checked;
}

Result<std::pair<std::string, std::string>> admit_two(const FileServices& services, std::string_view command,
                                                      const std::string& src, const std::string& dest,
                                                      LastComponent last) {
  // Both paths go to the scope in a single request, before either is touched, so a refusal leaves
  // source and destination as they were. The same link rule applies to both.
  std::pair checked{config::checked_form(src, last), config::checked_form(dest, last)};
  if (auto admitted = services->admit_paths(command, {checked.first, checked.second}); !admitted)
    return fail(admitted.error());
  return checked;
}

// The default argument is read where the function is called, so a call without a number must
// follow the failed system call directly; anything in between may change errno. Pass the number
// when it was saved earlier or when no system call failed.
std::unexpected<std::string> os_failure(int error_number = errno) { return fail(text::os_error_text(error_number)); }

// Any failure of stat_entry counts as absent, so the callers get a plain yes or no and never an
// error from this test.
bool exists_checked(const std::string& checked) { return files::stat_entry(checked).has_value(); }

Result<ByteVector> read_checked(const std::string& checked) {
  // The content is then read by way of this descriptor instead of the path. `file` has to stay in
  // scope until the read is done, since the path made by fd_path refers to the descriptor it
  // holds.
  auto file = files::open_checked(checked, O_RDONLY);
  if (!file) return fail(std::move(file.error()));
  return files::read_file(files::fd_path(file->get()));
}

Result<std::string> read_text_checked(const std::string& checked) {
  auto file = files::open_checked(checked, O_RDONLY);
  if (!file) return fail(std::move(file.error()));
  return files::read_text(files::fd_path(file->get()));
}

Status write_checked(const std::string& checked, std::string_view bytes) {
  // The old content is gone as soon as the open succeeds, even if the write after it fails. A
  // missing file is created with 0666 less the umask, so a umask of 022 gives 0644.
  auto file = files::open_checked(checked, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return fail(std::move(file.error()));
  return files::write_file(files::fd_path(file->get()), bytes);
}

Status append_checked(const std::string& checked, std::string_view bytes) {
  // Without O_CREAT a missing file makes the open fail instead of appearing, which the append
  // command relies on. O_APPEND puts the bytes at the current end of the file.
  auto file = files::open_checked(checked, O_WRONLY | O_APPEND);
  if (!file) return fail(std::move(file.error()));
  return files::append_to_existing(files::fd_path(file->get()), bytes);
}

// Both parent folders are opened before anything changes, and renameat then works from those
// descriptors and the last names. As the system defines it, an existing destination file is
// replaced, and a rename between two file systems fails instead of becoming a copy.
Status rename_checked(const std::string& src, const std::string& dest) {
  auto from = files::locate(src);
  if (!from) return fail(std::move(from.error()));
  auto to = files::locate(dest);
  if (!to) return fail(std::move(to.error()));
  if (::renameat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()) != 0) return os_failure();
  return {};
}

Result<std::uint64_t> copy_checked(const std::string& src, const std::string& dest) {
  auto source = files::open_checked(src, O_RDONLY);
  if (!source) return fail(std::move(source.error()));
  // The facts are taken from the open descriptor, so the type and mode belong to the very file
  // that is copied.
  struct stat facts {};
  if (::fstat(source->get(), &facts) != 0) return os_failure();
  // Refused before the destination is made, as the plain copy does.
  if (S_ISDIR(facts.st_mode)) return os_failure(EISDIR);
  // Only regular files are copied; pipes, sockets and devices end here, also before a destination
  // exists.
  if (!S_ISREG(facts.st_mode)) return os_failure(EINVAL);
  // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644. They take
  // effect only if the destination is created, less the umask. O_TRUNC is left out because, if
  // both paths led to the same file, it would empty the source before the first read.
  auto target = files::open_checked(dest, O_WRONLY | O_CREAT, facts.st_mode & 07777);
  if (!target) return fail(std::move(target.error()));
  return files::copy_file(files::fd_path(source->get()), files::fd_path(target->get()));
}

Status remove_file_checked(const std::string& checked) {
  auto at = files::locate(checked);
  if (!at) return fail(std::move(at.error()));
  // With flags 0, unlinkat refuses a folder, so remove_file cannot stand in for remove_dir. A link
  // is removed as an entry and its target stays.
  if (::unlinkat(at->folder.get(), at->name.c_str(), 0) != 0) return os_failure();
  return {};
}

Status remove_dir_checked(const std::string& checked, bool recursive) {
  auto at = files::locate(checked);
  if (!at) return fail(std::move(at.error()));
  // The removal goes through the folder that locate opened, so `at` must live until remove_dir
  // returns.
  return files::remove_dir(at->through(), recursive);
}

// recursive: the missing folders on the way are made and an existing folder is fine.
Status create_dir_checked(const std::string& checked, bool recursive) {
  // Passing `recursive` on lets locate make the missing parent folders; without it a missing
  // parent is a failure. The last folder is left to mkdirat below.
  auto at = files::locate(checked, recursive);
  if (!at) return fail(std::move(at.error()));
  if (::mkdirat(at->folder.get(), at->name.c_str(), 0777) == 0) return {};
  // Saved at once, because the fstatat below can overwrite errno and the answer must describe the
  // failed mkdirat.
  const int error = errno;
  struct stat facts {};
  // EEXIST alone does not prove that a folder is there. If the name belongs to a regular file, or
  // to a link, this test fails and the page gets the "exists" error even with recursive set.
  if (recursive && error == EEXIST && ::fstatat(at->folder.get(), at->name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(facts.st_mode)) {
    return {};
  }
  return os_failure(error);
}

Result<std::vector<std::string>> list_checked(const std::string& checked) {
  // O_DIRECTORY makes the open itself fail on anything that is not a folder, so list_dir is not
  // reached for a plain file.
  auto folder = files::open_checked(checked, O_RDONLY | O_DIRECTORY);
  if (!folder) return fail(std::move(folder.error()));
  return files::list_dir(files::fd_path(folder->get()));
}

// The facts answer with the path as the page spelt it.
Result<files::FileInfo> info_checked(const std::string& spelt, const std::string& checked) {
  // O_PATH needs no read permission on the entry itself, so facts can be given for a file whose
  // content may not be read.
  auto entry = files::open_checked(checked, O_PATH);
  // An open that fails, for whatever reason, answers with a default record holding just the path,
  // not with an error. Only a failure of file_info further down reaches the page as one.
  if (!entry) {
    files::FileInfo missing;
    missing.path = spelt;
    return missing;
  }
  auto info = files::file_info(files::fd_path(entry->get()));
  // file_info was given the descriptor's path, so without this line the page would see that path
  // instead of its own.
  if (info) info->path = spelt;
  return info;
}

// Each command here admits its path, stops on a refusal, and then makes one call to a helper
// above, with an existence test in between for the two "if exists" commands. The closures hold the
// services by shared pointer, so they stay valid after registration ends.
void register_whole_file_commands(ipc::CommandRegistry& commands, const FileServices& services) {
  const auto path = ipc::arg<std::string>("path");
  constexpr auto kFollow = LastComponent::follow;
  commands.add_async("write_binary_file", ipc::params(path, ipc::arg<ByteVector>("content")),
                     [services](std::string path, ByteVector content) -> async::Task<Status> {
                       auto checked = admit_one(services, "write_binary_file", path, kFollow);
                       if (!checked) co_return fail(checked.error());
                       // Logged after admission, so a refused write leaves no line claiming that
                       // it is under way. The log shows the page's spelling, while the write uses
                       // the checked form.
                       log::info(kFilesTarget, "[shell] Writing binary file: {} ({} bytes)", path, content.size());
                       co_return write_checked(*checked, as_text(content));
                     });
  commands.add_async("read_binary_file", ipc::params(path),
                     [services](std::string path) -> async::Task<Result<ipc::Reply>> {
                       auto checked = admit_one(services, "read_binary_file", path, kFollow);
                       if (!checked) co_return fail(checked.error());
                       auto bytes = read_checked(*checked);
                       if (!bytes) co_return fail(std::move(bytes.error()));
                       co_return ipc::Reply(Json::binary(std::move(*bytes)));
                     });
  commands.add_async("write_text_file", ipc::params(path, ipc::arg<std::string>("content")),
                     [services](std::string path, std::string content) -> async::Task<Status> {
                       auto checked = admit_one(services, "write_text_file", path, kFollow);
                       if (!checked) co_return fail(checked.error());
                       log::info(kFilesTarget, "[shell] Writing text file: {}", path);
                       co_return write_checked(*checked, content);
                     });
  commands.add_async("read_text_file", ipc::params(path),
                     [services](std::string path) -> async::Task<Result<std::string>> {
                       auto checked = admit_one(services, "read_text_file", path, kFollow);
                       if (!checked) co_return fail(checked.error());
                       co_return read_text_checked(*checked);
                     });
  commands.add_async("truncate_text_file_if_exists", ipc::params(path),
                     [services](std::string path) -> async::Task<Result<bool>> {
                       auto checked = admit_one(services, "truncate_text_file_if_exists", path, kFollow);
                       if (!checked) co_return fail(checked.error());
                       // The test has to come first: write_checked opens with O_CREAT and would
                       // make the missing file. False therefore tells the page that nothing was
                       // there and nothing was written.
                       if (!exists_checked(*checked)) co_return false;
                       // An empty view writes no bytes; the emptying is done by O_TRUNC in the
                       // helper's open.
                       if (auto emptied = write_checked(*checked, {}); !emptied) co_return fail(emptied.error());
                       co_return true;
                     });
  commands.add_async("append_text_file_if_exists", ipc::params(path, ipc::arg<std::string>("content")),
                     [services](std::string path, std::string content) -> async::Task<Result<bool>> {
                       auto checked = admit_one(services, "append_text_file_if_exists", path, kFollow);
                       if (!checked) co_return fail(checked.error());
                       // A missing file is an answer, not a failure. If the file goes away after
                       // this test, the append reports an error instead of false.
                       if (!exists_checked(*checked)) co_return false;
                       if (auto appended = append_checked(*checked, content); !appended)
                         co_return fail(appended.error());
                       co_return true;
                     });
}

void register_path_commands(ipc::CommandRegistry& commands, const FileServices& services) {
  const auto path = ipc::arg<std::string>("path");
  const auto src_dest = ipc::params(ipc::arg<std::string>("src"), ipc::arg<std::string>("dest"));
  // Rename and removal act on the entry itself: a link there goes, never what it leads to.
  commands.add_async("rename_path", src_dest, [services](std::string src, std::string dest) -> async::Task<Status> {
    auto checked = admit_two(services, "rename_path", src, dest, LastComponent::entry);
    if (!checked) co_return fail(checked.error());
    log::info(kFilesTarget, "[shell] Renaming: {} -> {}", src, dest);
    auto renamed = rename_checked(checked->first, checked->second);
    // The recorder gets failures of the rename itself, with the paths as the page spelt them. A
    // scope refusal has returned earlier and is not recorded.
    if (!renamed) services->record_failure("rename_path", renamed.error(), {{"src", src}, {"dest", dest}});
    co_return renamed;
  });
  commands.add_async("copy_file", src_dest,
                     [services](std::string src, std::string dest) -> async::Task<Result<std::uint64_t>> {
                       // Unlike a rename, a copy follows links on both sides: it reads the file a
                       // source link leads to and writes into the file a destination link leads
                       // to.
                       auto checked = admit_two(services, "copy_file", src, dest, LastComponent::follow);
                       if (!checked) co_return fail(checked.error());
                       log::info(kFilesTarget, "[shell] Copying file: {} -> {}", src, dest);
                       auto copied = copy_checked(checked->first, checked->second);
                       if (!copied)
                         services->record_failure("copy_file", copied.error(), {{"src", src}, {"dest", dest}});
                       co_return copied;
                     });
  commands.add_async("remove_dir", ipc::params(path, ipc::optional_arg<bool>("recursive")),
                     [services](std::string path, std::optional<bool> recursive) -> async::Task<Status> {
                       auto checked = admit_one(services, "remove_dir", path, LastComponent::entry);
                       if (!checked) co_return fail(checked.error());
                       log::info(kFilesTarget, "[shell] Removing directory: {}", path);
                       // Left out, `recursive` means false here, so removing a whole tree takes an
                       // explicit true. For create_dir the default is the other way round.
                       co_return remove_dir_checked(*checked, recursive.value_or(false));
                     });
  commands.add_async("remove_file", ipc::params(path), [services](std::string path) -> async::Task<Status> {
    auto checked = admit_one(services, "remove_file", path, LastComponent::entry);
    if (!checked) co_return fail(checked.error());
    log::info(kFilesTarget, "[shell] Removing file: {}", path);
    co_return remove_file_checked(*checked);
  });
  commands.add_async("create_dir", ipc::params(path, ipc::optional_arg<bool>("recursive")),
                     [services](std::string path, std::optional<bool> recursive) -> async::Task<Status> {
                       auto checked = admit_one(services, "create_dir", path, LastComponent::follow);
                       if (!checked) co_return fail(checked.error());
                       log::info(kFilesTarget, "[shell] Creating directory: {}", path);
                       // Left out, `recursive` means true, so asking for a folder that already
                       // exists succeeds by default.
                       co_return create_dir_checked(*checked, recursive.value_or(true));
                     });
}

// Registered as synchronous commands, so they return their Result directly instead of a task. They
// still pass the scope first, so even asking whether a file exists needs admission.
void register_query_commands(ipc::CommandRegistry& commands, const FileServices& services) {
  const auto path = ipc::params(ipc::arg<std::string>("path"));
  constexpr auto kFollow = LastComponent::follow;
  commands.add_sync("read_dir", path, [services](std::string path) -> Result<std::vector<std::string>> {
    auto checked = admit_one(services, "read_dir", path, kFollow);
    if (!checked) return fail(checked.error());
    return list_checked(*checked);
  });
  commands.add_sync("get_file_info", path, [services](std::string path) -> Result<OrderedJson> {
    auto checked = admit_one(services, "get_file_info", path, kFollow);
    if (!checked) return fail(checked.error());
    // Both forms are needed: the checked one is opened, and the page's spelling goes into the
    // answer.
    auto info = info_checked(path, *checked);
    if (!info) return fail(std::move(info.error()));
    return file_info_json(*info);
  });
  commands.add_sync("file_exists", path, [services](std::string path) -> Result<bool> {
    auto checked = admit_one(services, "file_exists", path, kFollow);
    if (!checked) return fail(checked.error());
    return exists_checked(*checked);
  });
}

}  // namespace

// The counterpart of admit_one for commands that hold just the admission function. It follows a
// link in the last place, so it does not suit a command that must act on the link itself.
Result<std::string> admit_page_path(const FilePathAdmission& admit, std::string_view command, const std::string& path) {
  std::string checked = config::checked_form(path, LastComponent::follow);
  if (auto admitted = admit(command, {checked}); !admitted) return fail(admitted.error());
  return checked;
}

// The services move into one const object that the three groups share. Asynchronous commands may
// use it from worker threads at the same time, so the recorder and the scope function must bear
// concurrent calls.
void register_file_commands(ipc::CommandRegistry& commands, FileCommandServices services) {
  auto shared = std::make_shared<const FileCommandServices>(std::move(services));
  register_whole_file_commands(commands, shared);
  register_path_commands(commands, shared);
  register_query_commands(commands, shared);
}

}  // namespace tovanta::commands
