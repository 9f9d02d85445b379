/*
 * Answers questions about processes from the files and links of the process file system below a
 * root folder, the only state it keeps. A lookup by id first checks that the process folder exists
 * and then follows its exe link. The name lookup builds on that path and falls back to the comm
 * file, while the arguments of this process come from its own cmdline file. Failures come back as
 * values: an error with its step, an empty optional or an empty list.
 */
#include "platform/linux/proc_processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/text.h"
#include "platform/processes.h"

namespace tovanta::platform {
namespace {

// The kernel appends this to the link of an executable that was replaced or removed after the process started.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProcProcesses final : public Processes {
 public:
  explicit ProcProcesses(std::string root) : root_(std::move(root)) {}

  std::expected<std::string, ProcessPathError> executable_path(std::uint32_t process_id) const override {
    const std::string dir = root_ + "/" + std::to_string(process_id);
    struct stat info {};
    // The folder check separates a process that cannot be found (step open) from one whose link
    // cannot be read (step resolve). Id 0 makes no system call, so errno would be stale and ESRCH
    // is reported instead.
    if (process_id == 0 || ::stat(dir.c_str(), &info) != 0) {
      return std::unexpected(
          ProcessPathError{ProcessPathError::Step::open, text::os_error_text(process_id ? errno : ESRCH)});
    }
    std::string target(4096, '\0');
    const ssize_t length = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
    if (length < 0)
      return std::unexpected(ProcessPathError{ProcessPathError::Step::resolve, text::os_error_text(errno)});
    // readlink writes no terminator; its byte count cuts the zero-filled buffer down to the path.
    target.resize(static_cast<std::size_t>(length));
    if (target.ends_with(kDeletedSuffix)) target.resize(target.size() - kDeletedSuffix.size());
    return target;
  }

  std::optional<std::string> process_name(std::uint32_t process_id) const override {
    if (auto path = executable_path(process_id)) {
      const auto slash = path->rfind('/');
      std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
      if (!name.empty()) return text::utf8_lossy(name);
    }
    // Processes of other users hide their executable; their short name is still readable.
    std::string comm = read_file(root_ + "/" + std::to_string(process_id) + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.empty()) return std::nullopt;
    return text::utf8_lossy(comm);
  }

  std::uint32_t current_process_id() const override { return static_cast<std::uint32_t>(::getpid()); }

  std::vector<std::string> current_arguments() const override {
    const std::string cmdline = read_file(root_ + "/self/cmdline");
    std::vector<std::string> args;
    std::size_t start = 0;
    // Empty arguments survive: "app", "-x" and "", each ended by a zero byte, put start at 0, 4
    // and 7, and the loop stops at 8.
    while (start < cmdline.size()) {
      auto end = cmdline.find('\0', start);
      if (end == std::string::npos) end = cmdline.size();
      args.push_back(cmdline.substr(start, end - start));
      start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());  // the program itself
    return args;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<Processes> make_processes(std::string proc_root) {
  return std::make_unique<ProcProcesses>(std::move(proc_root));
}

}  // namespace tovanta::platform
