/*
 * Implements a counted wake-up whose time limit runs on the injected clock instead of the
 * condition variable's own. Senders count themselves in and out, send adds a message, and wait_for
 * sleeps until a message, its timer or the last sender's departure ends the wait. One mutex guards
 * the counts, the timer id and the generation that ties a timer to the wait that set it.
 */
#include "screenshare/pipeline/wake_channel.h"

#include <utility>

namespace tovanta::screenshare::pipeline {

WakeChannel::Sender::Sender(std::shared_ptr<WakeChannel> channel) : channel_(std::move(channel)) {
  channel_->add_sender();
}

WakeChannel::Sender::Sender(const Sender& other) : channel_(other.channel_) { channel_->add_sender(); }

WakeChannel::Sender::~Sender() { channel_->remove_sender(); }

void WakeChannel::Sender::send() const { channel_->send(); }

void WakeChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void WakeChannel::remove_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  changed_.notify_all();
}

void WakeChannel::send() {
  std::optional<platform::TimerId> timer;
  {
    std::lock_guard lock(mutex_);
    ++messages_;
    // The wait ends now; its timer goes at once rather than when the waiter wakes, so that a pending timer always
    // means a waiter with nothing to do.
    timer = std::exchange(timer_, std::nullopt);
  }
  // Cancelled after the mutex is released, because the timer's callback takes the same mutex.
  if (timer) clock_.cancel(*timer);
  changed_.notify_all();
}

WakeChannel::Wait WakeChannel::wait_for(platform::Nanos limit) {
  std::unique_lock lock(mutex_);
  if (messages_ > 0) {
    messages_ = 0;
    return Wait::message;
  }
  if (senders_ == 0) return Wait::disconnected;
  const std::uint64_t generation = ++wait_generation_;
  timed_out_ = false;
  // The weak reference lets a timer fire harmlessly after the channel is gone, and the generation
  // does the same for a wait that is already over.
  timer_ = clock_.call_at(clock_.now() + limit, [weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard fired(self->mutex_);
      if (generation != self->wait_generation_) return;
      self->timed_out_ = true;
      self->timer_.reset();
    }
    self->changed_.notify_all();
  });
  changed_.wait(lock, [&] { return messages_ > 0 || timed_out_ || senders_ == 0; });
  const auto timer = std::exchange(timer_, std::nullopt);
  ++wait_generation_;  // a late firing of this wait's timer finds nothing to do
  Wait result = Wait::timed_out;
  // A message wins over a time-out that happened together with it, so no wake is reported as mere
  // silence.
  if (messages_ > 0) {
    messages_ = 0;
    result = Wait::message;
  } else if (!timed_out_ && senders_ == 0) {
    result = Wait::disconnected;
  }
  lock.unlock();
  if (timer) clock_.cancel(*timer);
  return result;
}

std::pair<std::shared_ptr<WakeChannel>, WakeChannel::Sender> make_wake_channel(platform::Clock& clock) {
  auto channel = std::make_shared<WakeChannel>(clock);
  WakeChannel::Sender sender(channel);
  return {std::move(channel), std::move(sender)};
}

}  // namespace tovanta::screenshare::pipeline
