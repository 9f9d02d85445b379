#pragma once
// The bounded queue between the threads that report events and the one ingest worker. Senders never wait; the
// worker blocks on an empty queue.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "monitoring/event.h"

namespace tovanta::monitoring {

struct MonitoringAuth {
  std::string token;
  std::string origin;  // "scheme://host:port"
  bool operator==(const MonitoringAuth&) const = default;
};

struct IngestQueueItem {
  std::optional<MonitoringAuth> auth;  // the credentials current when the event was queued
  MonitoringEvent event;
};

enum class QueueOffer { sent, full, closed };

class IngestQueue {
 public:
  explicit IngestQueue(std::size_t capacity) : capacity_(capacity) {}

  QueueOffer try_send(IngestQueueItem item);
  // Blocks until an item arrives; nothing once the queue is closed.
  std::optional<IngestQueueItem> receive();
  std::optional<IngestQueueItem> try_receive();
  // The receiving side is gone: senders see `closed`, a blocked receive returns nothing.
  void close();
  // True while the receiver is blocked on an empty queue.
  bool receiver_waiting() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<IngestQueueItem> items_;
  bool closed_ = false;
  bool waiting_ = false;
};

}  // namespace tovanta::monitoring
