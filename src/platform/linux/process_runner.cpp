/*
 * Starts child programs with posix_spawnp, either to collect their output or to leave them running
 * on their own. A collecting run makes three pipes, hands one end of each to the child, and then
 * feeds the input and drains both outputs in a single poll loop. It ends by reaping the child,
 * whose exit code goes into the result. A detached start uses the same spawn step with /dev/null
 * for all three streams and returns the process id at once.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "core/text.h"
#include "core/thread.h"
#include "core/unique_fd.h"
#include "platform/linux/process_runner.h"

extern char** environ;

namespace tovanta::platform {
namespace {

Result<std::array<UniqueFd, 2>> make_pipe() {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a child started by another thread at that moment
  // does not inherit these ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(text::os_error_text(errno));
  return std::array<UniqueFd, 2>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The pointers refer to the strings inside the command, which must stay alive and unchanged until
// the spawn call returns. The null entry at the end is how the child finds the end of its
// arguments.
std::vector<char*> argv_of(const ProcessCommand& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts the child with the given descriptors as its standard streams (-1: /dev/null).
Result<pid_t> start(const ProcessCommand& command, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto redirect = [&](int fd, int target, int flags) {
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    else
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
  };
  redirect(in, STDIN_FILENO, O_RDONLY);
  redirect(out, STDOUT_FILENO, O_WRONLY);
  redirect(err, STDERR_FILENO, O_WRONLY);
  // Nothing else of this process reaches the child: descriptors opened without close-on-exec (the web engine's
  // DevTools listening socket among them) would otherwise stay open in a restarted application or a watcher.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());
  auto argv = argv_of(command);
  pid_t pid = 0;
  // The spawn call returns its error number directly, so the failure text comes from rc and not
  // from errno.
  const int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(text::os_error_text(rc));
  return pid;
}

int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit has a code: a child that exits with 3 gives 3, one ended by SIGKILL gives
  // -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const ProcessCommand& command) override {
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in) return fail(in.error());
    if (!out) return fail(out.error());
    if (!err) return fail(err.error());
    auto pid = start(command, (*in)[0].get(), (*out)[1].get(), (*err)[1].get());
    // Once the child runs, the parent gives up its copies of the child's ends. While it held a
    // write end itself, reading the outputs would never reach end of file.
    if (!pid) return fail(pid.error());
    (*in)[0].reset();
    (*out)[1].reset();
    (*err)[1].reset();

    ProcessOutput output;
    const std::string input = command.stdin_data.value_or("");
    std::size_t written = 0;
    // Without input the write end closes right away, so a child that reads its standard input sees
    // end of file at once.
    if (input.empty()) {
      (*in)[1].reset();
    } else {
      // Never block on a full input pipe while the child waits for us to read its output.
      ::fcntl((*in)[1].get(), F_SETFL, O_NONBLOCK);
    }
    const auto limit = command.timeout.value_or(kDefaultProcessTimeout);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Pump all three pipes together so that neither side blocks on a full pipe.
    for (;;) {
      // The set is rebuilt on each turn because streams close along the way; poll skips an entry
      // whose descriptor is negative.
      std::array<pollfd, 3> fds{pollfd{(*out)[0].get(), POLLIN, 0}, pollfd{(*err)[0].get(), POLLIN, 0},
                                pollfd{(*in)[1].get(), POLLOUT, 0}};
      if (fds[0].fd < 0 && fds[1].fd < 0) break;
      // Rounding up keeps the last fraction of a millisecond as a wait of 1 instead of 0, so the
      // limit only counts as reached once the deadline has passed.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(*pid, SIGKILL);
        (void)wait_exit_code(*pid);
        return fail(fmt::format("{} did not finish within {} ms and was killed", command.program, limit.count()));
      }
      // The cap keeps the value within int for very long limits. With 150 seconds left and a
      // silent child, the waits are 60, 60 and 30 seconds.
      const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      if (::poll(fds.data(), fds.size(), wait_ms) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // A hang-up also leads to a read, since the pipe may still hold data; the stream closes
        // only when a read returns 0 or fails for good.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[8192];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? output.stdout_data : output.stderr_data).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          (i == 0 ? (*out)[0] : (*err)[0]).reset();
        }
      }
      if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
        // A write may take only part of the input: if 65,536 of 100,000 bytes go through, the next
        // turn offers the remaining 34,464.
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();  // the child stopped reading
        if (written >= input.size()) (*in)[1].reset();
      }
    }
    (*in)[1].reset();
    output.exit_code = wait_exit_code(*pid);
    return output;
  }

  Result<int> spawn_detached(const ProcessCommand& command) override {
    auto pid = start(command, -1, -1, -1);
    if (!pid) return fail(pid.error());
    // Nobody waits for a detached child; a small thread reaps it so that it leaves no zombie behind.
    auto reaper = spawn_thread("process-reaper", 64 * 1024, [child = *pid] { wait_exit_code(child); });
    // The thread holds only its own copy of the process id, so it may outlive both this call and
    // the runner.
    if (reaper) reaper->detach();
    return static_cast<int>(*pid);
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<PosixProcessRunner>(); }

}  // namespace tovanta::platform
