#pragma once
// The capture thread's wake-up line: the capture stream's frame callback sends an empty message, the thread waits
// for one with a time limit measured on the injected clock. Senders may live on any thread; one thread waits.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace tovanta::screenshare::pipeline {

class WakeChannel : public std::enable_shared_from_this<WakeChannel> {
 public:
  enum class Wait { message, timed_out, disconnected };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<WakeChannel> channel);
    Sender(const Sender& other);
    Sender& operator=(const Sender&) = delete;
    ~Sender();
    // Never blocks; a channel nobody waits on simply keeps the message.
    void send() const;

   private:
    std::shared_ptr<WakeChannel> channel_;
  };

  // `clock` outlives the channel.
  explicit WakeChannel(platform::Clock& clock) : clock_(clock) {}

  // Consumes every message already sent; otherwise waits until one arrives, `limit` has passed on the clock, or
  // the last sender is gone. A wait that starts with messages waiting sets no timer.
  Wait wait_for(platform::Nanos limit);

 private:
  void add_sender();
  void remove_sender();
  void send();

  platform::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t messages_ = 0;
  std::size_t senders_ = 0;
  std::uint64_t wait_generation_ = 0;
  bool timed_out_ = false;
  std::optional<platform::TimerId> timer_;
};

// A channel and its first sender.
std::pair<std::shared_ptr<WakeChannel>, WakeChannel::Sender> make_wake_channel(platform::Clock& clock);

}  // namespace tovanta::screenshare::pipeline
