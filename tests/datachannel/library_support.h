/*
 * Turns the library's C callbacks into strings such as "open:3" that a test can wait for, count or
 * compare. The watch functions store a CallbackLog as the user pointer and register lambdas
 * without captures, which find the log again through that pointer. Each lambda goes through
 * record, which runs the log's hook and then appends the event and wakes waiters. A log must
 * outlive the callbacks registered on it.
 */
#pragma once
// Records what the library's C callbacks report, through the user pointer, and waits for it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/thread.h"
#include "datachannel/library/rtc.h"

namespace tovanta::datachannel::test {

// Only turns a hang into a failure; never a timing assertion.
inline constexpr auto kEventDeadline = std::chrono::seconds(20);

// One mutex guards both vectors, which grow together: threads_[i] names the thread that delivered
// events_[i]. Nothing is ever removed, so an event stays visible to later waits.
class CallbackLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    threads_.push_back(current_thread_name());
    changed_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Events recorded before the call count too, so a wait cannot miss one that came early. The
  // predicate runs with mutex_ held and must use its argument; calling events() or count() on the
  // same log would deadlock. Returns false once the deadline passes.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventDeadline, [&] { return pred(events_); });
  }
  bool wait_for_event(const std::string& event) {
    return wait_for([&](const auto& events) { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.starts_with(prefix);
    return n;
  }

  // Set by a test: runs inside the callback (for re-entrant calls).
  std::function<void(const std::string&)> hook;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::string> threads_;
};

inline CallbackLog& log_of(void* ptr) { return *static_cast<CallbackLog*>(ptr); }

// The hook runs before the event is added, so a waiter that sees the event can rely on the hook
// having finished. It also runs without the log's mutex, which leaves it free to read the log.
inline void record(void* ptr, std::string event) {
  auto& log = log_of(ptr);
  if (log.hook) log.hook(event);
  log.add(std::move(event));
}

// Registers every callback of a connection, with `log` as the user pointer.
inline void watch_peer(int pc, CallbackLog& log) {
  rtcSetUserPointer(pc, &log);
  rtcSetLocalDescriptionCallback(
      pc, [](int, const char*, const char* type, void* p) { record(p, std::string("description:") + type); });
  rtcSetLocalCandidateCallback(pc,
                               [](int, const char* c, const char*, void* p) { record(p, std::string("cand:") + c); });
  // Enum values are written as numbers, so a connected peer appears as "state:2".
  rtcSetStateChangeCallback(pc, [](int, rtcState s, void* p) { record(p, "state:" + std::to_string(s)); });
  rtcSetGatheringStateChangeCallback(
      pc, [](int, rtcGatheringState s, void* p) { record(p, "gathering:" + std::to_string(s)); });
  rtcSetSignalingStateChangeCallback(
      pc, [](int, rtcSignalingState s, void* p) { record(p, "signaling:" + std::to_string(s)); });
  rtcSetIceStateChangeCallback(pc, [](int, rtcIceState s, void* p) { record(p, "ice:" + std::to_string(s)); });
  rtcSetDataChannelCallback(pc, [](int, int dc, void* p) { record(p, "channel:" + std::to_string(dc)); });
}

// Registers the channel callbacks; messages are recorded as "text:<bytes>" or "binary:<bytes>".
inline void watch_channel(int dc, CallbackLog& log) {
  rtcSetUserPointer(dc, &log);
  rtcSetOpenCallback(dc, [](int id, void* p) { record(p, "open:" + std::to_string(id)); });
  rtcSetClosedCallback(dc, [](int id, void* p) { record(p, "closed:" + std::to_string(id)); });
  rtcSetErrorCallback(dc, [](int, const char* e, void* p) { record(p, std::string("error:") + e); });
  rtcSetMessageCallback(dc, [](int, const char* data, int size, void* p) {
    // A negative size marks text and counts the closing NUL: "b0" arrives as -3 and is recorded as
    // "text:b0". If the last byte is not NUL, it is dropped and "<no nul>" is added, so
    // comparisons fail visibly.
    if (size < 0) {
      const std::string bytes(data, static_cast<std::size_t>(-size));
      record(p, "text:" + bytes.substr(0, bytes.size() - 1) + (bytes.back() == '\0' ? "" : "<no nul>"));
    } else {
      record(p, "binary:" + std::string(data, static_cast<std::size_t>(size)));
    }
  });
}

}  // namespace tovanta::datachannel::test
