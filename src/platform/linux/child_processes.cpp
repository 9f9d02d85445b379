/*
 * Starts programs with their standard streams on the null device and follows each one through a
 * pidfd. The spawner returns a handle only once the pidfd is open; otherwise it kills and reaps
 * the child itself. Polling and killing through the handle both reap with waitid and store the
 * result in one cached exit, since a child can be reaped only once.
 */
#include "platform/linux/child_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "core/unique_fd.h"

extern char** environ;

namespace tovanta::platform {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

ChildExit exit_of(const siginfo_t& info) {
  // si_status is the exit code after a normal exit and the signal number otherwise: a child ended
  // by signal 9 gives no code, 9 and "SIGKILL", because sigabbrev_np returns the name without its
  // prefix.
  if (info.si_code == CLD_EXITED) return ChildExit{info.si_status, 0, {}};
  const char* abbreviation = ::sigabbrev_np(info.si_status);
  return ChildExit{std::nullopt, info.si_status,
                   abbreviation ? std::string("SIG") + abbreviation : std::to_string(info.si_status)};
}

class LinuxChildProcess final : public ChildProcess {
 public:
  LinuxChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  // A child that was never reaped is left running; only the handle closes.
  ~LinuxChildProcess() override = default;

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

  Result<std::optional<ChildExit>> try_wait() override {
    if (exit_) return exit_;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0)
      return fail(text::os_error_text(errno));
    // With WNOHANG, waitid also succeeds while the child still runs and then leaves si_pid at 0,
    // so an empty optional means not ended yet.
    if (info.si_pid == 0) return std::optional<ChildExit>();
    exit_ = exit_of(info);
    return exit_;
  }

  void kill_and_reap() override {
    if (exit_) return;
    (void)pidfd_send_signal(pidfd_.get(), SIGKILL);
    siginfo_t info{};
    int rc = 0;
    // Blocks until the child has ended, retrying when a signal interrupts the wait. A child that
    // had already ended keeps its own exit status, since SIGKILL does not alter a zombie.
    while ((rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED)) != 0 && errno == EINTR) {
    }
    if (rc == 0) exit_ = exit_of(info);
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  std::optional<ChildExit> exit_;
};

class LinuxChildSpawner final : public ChildSpawner {
 public:
  Result<std::unique_ptr<ChildProcess>> spawn(const std::string& program,
                                              const std::vector<std::string>& args) override {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(text::os_error_text(rc));
    UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd) {
      // Saved before kill and waitpid can overwrite errno. The child is ended here because no
      // handle would be left to reap it.
      const int error = errno;
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(text::os_error_text(error));
    }
    return std::make_unique<LinuxChildProcess>(pid, std::move(pidfd));
  }

  Result<std::string> current_executable() const override {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(text::os_error_text(error.value()));
    return path.string();
  }
};

}  // namespace

std::shared_ptr<ChildSpawner> make_child_spawner() { return std::make_shared<LinuxChildSpawner>(); }

}  // namespace tovanta::platform
