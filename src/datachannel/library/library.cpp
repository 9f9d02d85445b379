// The data-channel library over the WebRTC engine: its life cycle, its log callback and the callback thread that
// runs every user callback in order.

#include "datachannel/library/library.h"

#include <fmt/format.h>

#include "datachannel/library/library_internal.h"

namespace tovanta::datachannel::library {

// Set once by run_callbacks; lets wait_not_running recognise a call made from inside a user
// callback.
thread_local bool t_on_callback_thread = false;
thread_local bool t_last_call_timed_out = false;

Status Library::start(std::shared_ptr<rtc::Engine> engine, std::shared_ptr<platform::Clock> clock) {
  std::unique_lock lock(mutex_);
  if (engine_) return fail("data-channel library already started");
  engine_ = std::move(engine);
  clock_ = std::move(clock);
  // stop() leaves this flag true, so a restart must clear it before the new thread looks at it.
  stopping_ = false;
  // The new thread may start at once, but it blocks on mutex_ until this function unlocks it.
  auto thread = spawn_thread(kCallbackThreadName, kDefaultStackSize, [this] { run_callbacks(); });
  if (!thread) {
    // Undone so that a later start() is not refused as already started.
    engine_.reset();
    return fail(thread.error());
  }
  thread_ = std::move(*thread);
  const auto level = logger_ ? log_level_ : RTC_LOG_NONE;
  auto started = engine_;
  // The engine is called without the lock, because a line it logs comes back through log_line,
  // which takes mutex_. The local copy keeps the engine alive meanwhile.
  lock.unlock();
  forward_engine_log(*started, level);
  return {};
}

void Library::stop() {
  std::vector<int> channels, peers;
  {
    std::lock_guard lock(mutex_);
    // Ids are collected first so that the deletions below run without mutex_ held.
    for (const auto& [id, entry] : channels_) channels.push_back(id);
    for (const auto& [id, entry] : peers_) peers.push_back(id);
  }
  for (int id : channels) delete_channel(id);
  for (int id : peers) delete_peer(id);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_.notify_all();
  }
  // Joined without the lock: the callback thread needs mutex_ to see stopping_ and to finish.
  if (thread_.joinable()) thread_.join();
  std::shared_ptr<rtc::Engine> engine;
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    // Moved to a local so that this reference is dropped outside the lock. The empty engine_ also
    // lets start() run again.
    engine = std::move(engine_);
    logger_ = nullptr;
  }
  if (engine) forward_engine_log(*engine, RTC_LOG_NONE);
}

void Library::init_logger(rtcLogLevel level, rtcLogCallbackFunc cb) {
  std::shared_ptr<rtc::Engine> engine;
  {
    std::lock_guard lock(mutex_);
    log_level_ = level;
    logger_ = cb;
    engine = engine_;
  }
  // Before start() there is no engine; the stored level and callback are then applied by start().
  if (engine) forward_engine_log(*engine, cb ? level : RTC_LOG_NONE);
}

void Library::log_line(rtcLogLevel level, const std::string& text) {
  rtcLogCallbackFunc logger;
  {
    std::lock_guard lock(mutex_);
    // Larger level values mean more detail, so anything above the chosen level is dropped.
    if (logger_ == nullptr || level == RTC_LOG_NONE || level > log_level_) return;
    logger = logger_;
  }
  // Called unlocked through a copy, so a logger that calls back into the library does not block on
  // mutex_.
  logger(level, text.c_str());
}

void Library::forward_engine_log(rtc::Engine& engine, rtcLogLevel level) {
  std::optional<rtc::EngineLogLevel> max;
  switch (level) {
    case RTC_LOG_NONE:
      break;
    case RTC_LOG_FATAL:
    case RTC_LOG_ERROR:
      max = rtc::EngineLogLevel::error;
      break;
    case RTC_LOG_WARNING:
      max = rtc::EngineLogLevel::warning;
      break;
    case RTC_LOG_INFO:
      max = rtc::EngineLogLevel::info;
      break;
    case RTC_LOG_DEBUG:
      max = rtc::EngineLogLevel::debug;
      break;
    case RTC_LOG_VERBOSE:
      max = rtc::EngineLogLevel::verbose;
      break;
  }
  if (!max) {
    engine.set_log_handler(std::nullopt, nullptr);
    return;
  }
  engine.set_log_handler(max, [this](rtc::EngineLogLevel engine_level, std::string text) {
    // This arithmetic relies on the engine's levels following the order of rtcLogLevel at an
    // offset of one; reordering either enum would mislabel lines.
    log_line(static_cast<rtcLogLevel>(static_cast<int>(engine_level) + 1), text);
  });
}

// Logs through log_line, which takes mutex_, so callers must not hold it.
int Library::engine_failure(std::string_view step, const std::string& error) {
  log_line(RTC_LOG_ERROR, fmt::format("{}: {}", step, error));
  return RTC_ERR_FAILURE;
}

std::shared_ptr<platform::Clock> Library::clock() {
  std::lock_guard lock(mutex_);
  return clock_;
}

// The count includes the terminator: "abc" needs 4. A null buffer or size 0 asks for that count,
// size 3 gives RTC_ERR_TOO_SMALL with nothing written, and size 4 copies the text.
int Library::copy_out(const std::string& text, char* buffer, int size) {
  const int needed = static_cast<int>(text.size() + 1);
  if (buffer == nullptr || size == 0) return needed;
  if (size < needed) return RTC_ERR_TOO_SMALL;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return needed;
}

void Library::post_peer_event(int id, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  auto it = peers_.find(id);
  if (it == peers_.end()) return;
  // While the peer is holding, its events are set aside in arrival order and do not enter the
  // queue.
  if (it->second->holding) {
    it->second->held.push_back(std::move(task));
    return;
  }
  post_locked(id, std::move(task));
}

void Library::post(int id, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  post_locked(id, std::move(task));
}

// The caller must hold mutex_. A task for an id that is in neither map is dropped silently.
void Library::post_locked(int id, std::function<void()> task) {
  if (!peers_.contains(id) && !channels_.contains(id)) return;
  queue_.emplace_back(id, std::move(task));
  work_.notify_one();
}

void Library::run_callbacks() {
  t_on_callback_thread = true;
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // The wait ends with an empty queue only when stopping, so tasks already queued are worked
    // through before the thread exits.
    if (queue_.empty()) return;
    auto [id, task] = std::move(queue_.front());
    queue_.pop_front();
    // Checked again because the peer or channel may have been deleted after the task was queued.
    if (!peers_.contains(id) && !channels_.contains(id)) continue;
    // Published before unlocking, so a thread in wait_not_running cannot miss a callback that is
    // about to run. Zero means that none is running.
    running_ = id;
    lock.unlock();
    task();
    lock.lock();
    running_ = 0;
    idle_.notify_all();
  }
}

// Blocks until no callback for id is running; the wait releases the given lock, which must be held
// on entry. On the callback thread it returns at once, since waiting there for its own callback
// would never end.
void Library::wait_not_running(std::unique_lock<std::mutex>& lock, int id) {
  if (t_on_callback_thread) return;
  idle_.wait(lock, [&] { return running_ != id; });
}

Library& library() {
  static Library* instance = new Library();  // lives for the process: callbacks may still reach it at exit
  return *instance;
}

Status start(std::shared_ptr<platform::webrtc::Engine> engine, std::shared_ptr<platform::Clock> clock) {
  return library().start(std::move(engine), std::move(clock));
}
void stop() { library().stop(); }

}  // namespace tovanta::datachannel::library
