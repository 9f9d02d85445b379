/*
 * Hands events from reporting threads to the worker in arrival order, with one mutex over the
 * items and both flags. Senders are turned away when the queue is full or closed, while receive
 * sleeps until a sender or close wakes it.
 */
#include "monitoring/ingest_queue.h"

namespace tovanta::monitoring {

QueueOffer IngestQueue::try_send(IngestQueueItem item) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return QueueOffer::closed;
    if (items_.size() >= capacity_) return QueueOffer::full;
    items_.push_back(std::move(item));
  }
  arrived_.notify_one();
  return QueueOffer::sent;
}

std::optional<IngestQueueItem> IngestQueue::receive() {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  arrived_.wait(lock, [&] { return closed_ || !items_.empty(); });
  waiting_ = false;
  // Closing wins over queued items: whatever is left is not handed out.
  if (closed_) return std::nullopt;
  IngestQueueItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::optional<IngestQueueItem> IngestQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (closed_ || items_.empty()) return std::nullopt;
  IngestQueueItem item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void IngestQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

bool IngestQueue::receiver_waiting() const {
  std::lock_guard lock(mutex_);
  // Also checks the items, because a receiver that was notified but has not yet woken still has
  // waiting_ set.
  return waiting_ && items_.empty();
}

}  // namespace tovanta::monitoring
