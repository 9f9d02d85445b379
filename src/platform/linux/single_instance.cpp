#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/thread.h"
#include "core/unique_fd.h"
#include "platform/linux/launch_message.h"
#include "platform/linux/named_locks.h"
#include "platform/linux/single_instance.h"
#include "platform/named_locks.h"

namespace tovanta::platform {

namespace {

constexpr std::string_view kSingleInstanceTarget = "Tovanta::platform::single_instance";
constexpr std::size_t kMaxLaunchBytes = 1 << 20;
// The whole launch message must arrive within this time of the connection, however the peer spreads its bytes.
constexpr auto kLaunchReadLimit = std::chrono::seconds(5);
// The later start's wait for the running instance to close its side after the acknowledgement.
constexpr int kReadTimeoutMs = 5000;
// A running instance whose UI thread is busy for this long has still got the launch: it runs the hand-over later.
constexpr int kAcknowledgeTimeoutMs = 10000;
constexpr std::string_view kAcknowledgement = "ok";

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer closes its side, at most `limit` bytes. Nothing when the peer stays silent for
// `idle_timeout_ms` (-1: no limit), or when one of `stops` becomes readable first.
std::optional<std::string> read_to_end(int fd, std::size_t limit, int idle_timeout_ms,
                                       std::initializer_list<int> stops = {}) {
  std::string data;
  char buffer[4096];
  for (;;) {
    pollfd waiting[3] = {{fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    for (int stop : stops) waiting[count++].fd = stop;
    const int ready = ::poll(waiting, count, idle_timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    for (nfds_t i = 1; i < count; ++i) {
      if (waiting[i].revents != 0) return std::nullopt;
    }
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > limit) return std::nullopt;
  }
}

// A socket pair whose reading end becomes readable when the clock reaches `deadline`: the clock's timer thread
// only sends one byte. The sending end outlives a late timer, and a send to a closed pair raises no signal.
class DeadlineSignal {
 public:
  DeadlineSignal(Clock& clock, MonoTime deadline) : clock_(clock) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    read_ = UniqueFd(pair[0]);
    auto write = std::make_shared<UniqueFd>(pair[1]);
    timer_ = clock_.call_at(deadline, [write] {
      const char expired = 1;
      [[maybe_unused]] auto sent = ::send(write->get(), &expired, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
  }
  ~DeadlineSignal() { clock_.cancel(timer_); }
  DeadlineSignal(const DeadlineSignal&) = delete;
  DeadlineSignal& operator=(const DeadlineSignal&) = delete;

  bool valid() const { return static_cast<bool>(read_); }
  int fd() const { return read_.get(); }

 private:
  Clock& clock_;
  UniqueFd read_;
  TimerId timer_ = 0;
};

class SocketReceipt final : public LaunchReceipt {
 public:
  explicit SocketReceipt(UniqueFd connection) : connection_(std::move(connection)) {}
  void acknowledge() override {
    std::lock_guard lock(mutex_);
    if (connection_) send_all(connection_.get(), kAcknowledgement);
    connection_.reset();
  }

 private:
  std::mutex mutex_;
  UniqueFd connection_;
};

class SocketListener final : public InstanceListener {
 public:
  SocketListener(Clock& clock, std::unique_ptr<HeldLock> lock, UniqueFd listening, std::string path, UniqueFd wake_read,
                 UniqueFd wake_write, LaunchHandler handler)
      : clock_(clock),
        lock_(std::move(lock)),
        listening_(std::move(listening)),
        path_(std::move(path)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        handler_(std::move(handler)) {}

  Status start() {
    auto thread = spawn_thread("single-instance", kDefaultStackSize, [this] { serve(); });
    if (!thread) return fail(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  ~SocketListener() override {
    const char stop = 1;
    [[maybe_unused]] auto written = ::write(wake_write_.get(), &stop, 1);
    if (thread_.joinable()) thread_.join();
    listening_.reset();
    ::unlink(path_.c_str());  // before the lock goes, while the socket is still ours
    lock_.reset();
  }

 private:
  void serve() {
    for (;;) {
      pollfd waiting[2] = {{listening_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      const int ready = ::poll(waiting, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (waiting[1].revents & POLLIN) != 0) return;
      if ((waiting[0].revents & POLLIN) == 0) continue;
      UniqueFd connection(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection) take(std::move(connection));
    }
  }

  void take(UniqueFd connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      log::warn(kSingleInstanceTarget, "[SingleInstance] a start of another user was refused");
      return;
    }
    std::optional<std::string> text;
    {
      // One deadline for the connection, never restarted by a chunk: a peer that trickles bytes cannot hold up
      // the starts behind it for longer. Stopping the listener ends the read too.
      DeadlineSignal deadline(clock_, clock_.now() + kLaunchReadLimit);
      if (deadline.valid()) {
        text = read_to_end(connection.get(), kMaxLaunchBytes, -1, {deadline.fd(), wake_read_.get()});
      }
    }
    auto launch = text ? decode_launch_message(*text) : std::nullopt;
    if (!launch) {
      log::warn(kSingleInstanceTarget, "[SingleInstance] an unreadable launch message was dropped");
      return;
    }
    handler_(std::move(*launch), std::make_shared<SocketReceipt>(std::move(connection)));
  }

  Clock& clock_;
  std::unique_ptr<HeldLock> lock_;
  UniqueFd listening_;
  std::string path_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  LaunchHandler handler_;
  NamedThread thread_;
};

enum class HandOver { taken, not_taken, unreachable };

HandOver hand_over(const sockaddr_un& address, const InstanceLaunch& launch) {
  UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection) return HandOver::unreachable;
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return HandOver::unreachable;
  }
  const std::string message = encode_launch_message(launch);
  if (!send_all(connection.get(), message)) return HandOver::not_taken;
  ::shutdown(connection.get(), SHUT_WR);
  pollfd waiting{connection.get(), POLLIN, 0};
  const int ready = ::poll(&waiting, 1, kAcknowledgeTimeoutMs);
  if (ready == 0) return HandOver::taken;
  auto answer = read_to_end(connection.get(), 16, kReadTimeoutMs);
  return answer && *answer == kAcknowledgement ? HandOver::taken : HandOver::not_taken;
}

Result<std::unique_ptr<InstanceListener>> listen_as_running_instance(Clock& clock, std::unique_ptr<HeldLock> lock,
                                                                     const sockaddr_un& address,
                                                                     LaunchHandler handler) {
  const std::string path = address.sun_path;
  ::unlink(path.c_str());  // a socket left by a process that died; we hold the lock, so nobody listens there
  UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening) return fail("single-instance socket: " + text::os_error_text(errno));
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening.get(), 8) != 0) {
    return fail("single-instance socket: " + text::os_error_text(errno));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return fail("single-instance socket: " + text::os_error_text(errno));
  auto listener = std::make_unique<SocketListener>(clock, std::move(lock), std::move(listening), path,
                                                   UniqueFd(wake[0]), UniqueFd(wake[1]), std::move(handler));
  if (auto started = listener->start(); !started) return fail(started.error());
  return std::unique_ptr<InstanceListener>(std::move(listener));
}

}  // namespace

Result<std::unique_ptr<InstanceListener>> claim_single_instance(NamedLocks& locks, const Environment& environment,
                                                                Clock& clock, InstanceClaimOptions options) {
  auto folder = private_runtime_dir(environment);
  if (!folder) return fail(folder.error());
  auto address = socket_address(*folder + "/" + options.name + ".sock");
  if (!address) return fail(address.error());

  // The lock decides who runs; the socket only carries launches to it.
  const auto deadline = clock.now() + options.wait_limit;
  for (;;) {
    auto lock = locks.try_acquire(options.name + ".instance");
    if (!lock) return fail(lock.error());
    if (*lock) return listen_as_running_instance(clock, std::move(*lock), *address, std::move(options.on_launch));
    // Another instance runs, or is on its way out: hand over, or wait until its place is free.
    if (hand_over(*address, options.own) == HandOver::taken) return std::unique_ptr<InstanceListener>();
    if (clock.now() >= deadline) return fail("the running instance neither took the launch over nor ended");
    clock.sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tovanta::platform
