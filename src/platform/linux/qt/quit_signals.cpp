/*
 * Turns a signal into an ordinary callback on the Qt event loop by way of a non-blocking pipe. The
 * handler finds the write end in a global atomic and writes one byte; a socket notifier on the
 * read end then drains the pipe and passes each number on. The watch owns both ends, and
 * destroying it undoes the installation.
 */
#include "platform/linux/qt/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "core/text.h"
#include "core/unique_fd.h"

namespace tovanta::platform::qt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The write end for the handler; -1 while no watch exists.
std::atomic<int> g_write_fd{-1};

extern "C" void on_quit_signal(int signal) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  const unsigned char number = static_cast<unsigned char>(signal);
  // The pipe is non-blocking, so when it is full the byte is dropped instead of stalling the
  // interrupted thread. errno is put back afterwards because that thread may be about to read it.
  if (fd >= 0) (void)!::write(fd, &number, 1);
  errno = saved;
}

class PipeSignalWatch final : public QuitSignalWatch {
 public:
  PipeSignalWatch(UniqueFd read_end, UniqueFd write_end, std::function<void(int)> on_signal)
      : read_end_(std::move(read_end)),
        write_end_(std::move(write_end)),
        on_signal_(std::move(on_signal)),
        notifier_(read_end_.get(), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { drain(); });
  }

  ~PipeSignalWatch() override {
    for (const int signal : kSignals) std::signal(signal, SIG_DFL);
    g_write_fd.store(-1);
  }

 private:
  // Reads until the empty pipe makes read() return -1, so signals that arrived together are all
  // delivered in one activation. The callback must not destroy the watch, as the loop still uses
  // its members.
  void drain() {
    unsigned char numbers[16];
    for (;;) {
      const auto count = ::read(read_end_.get(), numbers, sizeof numbers);
      if (count <= 0) break;
      for (ssize_t i = 0; i < count; ++i) on_signal_(numbers[i]);
    }
  }

  UniqueFd read_end_;
  UniqueFd write_end_;
  std::function<void(int)> on_signal_;
  // Declared last so that it is destroyed first, while the descriptor it watches is still open.
  QSocketNotifier notifier_;
};

}  // namespace

Result<std::unique_ptr<QuitSignalWatch>> watch_quit_signals(std::function<void(int signal)> on_signal) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail("quit signal pipe: " + text::os_error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  int expected = -1;
  // Claims the single slot, and does so before the handlers are installed, so the first signal
  // already finds the pipe.
  if (!g_write_fd.compare_exchange_strong(expected, write_end.get()))
    return fail(std::string("quit signal pipe: a watch already exists"));
  auto watch = std::make_unique<PipeSignalWatch>(std::move(read_end), std::move(write_end), std::move(on_signal));
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) {
    // On failure the watch goes out of scope, which resets both signals and frees the slot for
    // another attempt.
    if (::sigaction(signal, &action, nullptr) != 0) return fail("quit signal handler: " + text::os_error_text(errno));
  }
  return std::unique_ptr<QuitSignalWatch>(std::move(watch));
}

}  // namespace tovanta::platform::qt
