#include "core/async/runtime.h"

#include <algorithm>
#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <latch>
#include <thread>
#include <unordered_set>

#include "core/log.h"

namespace tovanta::async {
namespace {

constexpr std::string_view kAsyncRuntimeTarget = "Tovanta::core::runtime";

std::size_t worker_count(std::size_t requested) {
  if (requested != 0) return requested;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

// Completion of every spawned task: an abort ends it quietly, any other exception is logged.
void report_end(const std::string& name, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const asio::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return;
    log::error(kAsyncRuntimeTarget, "task {} failed: {}", name, e.what());
  } catch (const std::exception& e) {
    log::error(kAsyncRuntimeTarget, "task {} failed: {}", name, e.what());
  } catch (...) {
    log::error(kAsyncRuntimeTarget, "task {} failed with an unknown exception", name);
  }
}

}  // namespace

// Every task spawned and not ended yet, so that the end of the process can abort and await them.
struct Runtime::TaskBook {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_set<std::shared_ptr<TaskHandle::Control>> live;
  bool aborting = false;
};

void TaskHandle::abort() const {
  if (!control_) return;
  // Cancellation is emitted on the task's own strand, where its awaits are registered.
  asio::post(control_->strand, [control = control_] { control->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::finished() const { return control_ && control_->finished.load(); }

Runtime::Runtime(platform::Clock& clock) : Runtime(clock, Options{}) {}

Runtime::Runtime(platform::Clock& clock, Options options) : clock_(clock), tasks_(std::make_shared<TaskBook>()) {
  start_threads(workers_, worker_count(options.worker_threads), "rt-worker");
  start_threads(blocking_, std::max<std::size_t>(1, options.blocking_threads), "rt-blocking");
}

Runtime::~Runtime() { shutdown(); }

// Returns once every thread runs under its name, so that a list of the process's threads taken afterwards shows
// them named.
void Runtime::start_threads(asio::thread_pool& pool, std::size_t count, const std::string& name) {
  auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    auto thread = spawn_thread(name, kDefaultStackSize, [&pool, started] {
      started->count_down();
      pool.attach();
    });
    if (!thread) {
      log::error(kAsyncRuntimeTarget, "{}: {}", name, thread.error());
      started->count_down();
      continue;
    }
    threads_.push_back(std::move(*thread));
  }
  started->wait();
}

void Runtime::spawn(Task<> task, std::string name) { (void)spawn_abortable(std::move(task), std::move(name)); }

TaskHandle Runtime::spawn_abortable(Task<> task, std::string name) {
  TaskHandle handle;
  handle.control_ = std::make_shared<TaskHandle::Control>(make_strand());
  auto control = handle.control_;
  bool abort_now = false;
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->live.insert(control);
    abort_now = tasks_->aborting;
  }
  asio::co_spawn(control->strand, std::move(task),
                 asio::bind_cancellation_slot(control->signal.slot(), [control, book = tasks_, name = std::move(name)](
                                                                          std::exception_ptr error) {
                   control->finished.store(true);
                   report_end(name, error);
                   std::lock_guard lock(book->mutex);
                   book->live.erase(control);
                   book->changed.notify_all();
                 }));
  if (abort_now) handle.abort();
  return handle;
}

std::size_t Runtime::running_tasks() const {
  std::lock_guard lock(tasks_->mutex);
  return tasks_->live.size();
}

bool Runtime::wait_on_tasks(platform::Nanos limit, const std::function<bool()>& done) {
  auto expired = std::make_shared<bool>(false);  // under the book's lock
  const auto timer = clock_.call_at(clock_.now() + limit, [book = tasks_, expired] {
    std::lock_guard lock(book->mutex);
    *expired = true;
    book->changed.notify_all();
  });
  bool finished = false;
  {
    std::unique_lock lock(tasks_->mutex);
    tasks_->changed.wait(lock, [&] { return done() || *expired; });
    finished = done();
  }
  clock_.cancel(timer);
  return finished;
}

bool Runtime::block_on(Task<> task, platform::Nanos limit, std::string name) {
  auto handle = spawn_abortable(std::move(task), std::move(name));
  return wait_on_tasks(limit, [&handle] { return handle.finished(); });
}

std::size_t Runtime::abort_tasks(platform::Nanos limit) {
  std::vector<std::shared_ptr<TaskHandle::Control>> running;
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->aborting = true;
    running.assign(tasks_->live.begin(), tasks_->live.end());
  }
  for (auto& control : running) {
    TaskHandle handle;
    handle.control_ = std::move(control);
    handle.abort();
  }
  (void)wait_on_tasks(limit, [this] { return tasks_->live.empty(); });
  std::lock_guard lock(tasks_->mutex);
  return tasks_->live.size();
}

void Runtime::post_blocking(std::function<void()> job) {
  asio::post(blocking_, [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      log::error(kAsyncRuntimeTarget, "blocking job failed: {}", e.what());
    }
  });
}

Task<> Runtime::sleep_for(platform::Nanos duration) { return sleep_until(clock_.now() + duration); }

Task<> Runtime::sleep_until(platform::MonoTime deadline) {
  co_await park([this, deadline](WakerPtr waker) {
    const platform::TimerId id = schedule_wake(deadline, waker);
    waker->on_cancel([this, id] { cancel_wake(id); });
  });
}

platform::TimerId Runtime::schedule_wake(platform::MonoTime deadline, WakerPtr waker) {
  std::lock_guard lock(timers_->mutex);
  // The id is known only after call_at returns; the callback looks itself up under the same lock, so it waits.
  auto id = std::make_shared<platform::TimerId>(0);
  *id = clock_.call_at(deadline, [book = timers_, id, waker] {
    {
      std::lock_guard fired(book->mutex);
      book->ids.erase(*id);
    }
    waker->wake();
  });
  timers_->ids.insert(*id);
  return *id;
}

void Runtime::cancel_wake(platform::TimerId id) {
  {
    std::lock_guard lock(timers_->mutex);
    timers_->ids.erase(id);
  }
  clock_.cancel(id);
}

void Runtime::shutdown() {
  std::lock_guard once(shutdown_mutex_);
  workers_.stop();
  blocking_.stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
  workers_.join();
  blocking_.join();
  // Tasks that never ended are destroyed with the pools' queued work; the book lets go of them now, so that none
  // of their strands outlives the pool it belongs to.
  {
    std::lock_guard lock(tasks_->mutex);
    tasks_->live.clear();
  }
  // Timers still pending hold parked tasks; drop them now, while the pools they would post to still exist, rather
  // than when a clock that outlives the runtime fires them.
  std::set<platform::TimerId> pending;
  {
    std::lock_guard lock(timers_->mutex);
    pending.swap(timers_->ids);
  }
  for (const platform::TimerId id : pending) clock_.cancel(id);
}

}  // namespace tovanta::async
