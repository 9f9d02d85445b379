#pragma once
// The shared asynchronous runtime: a worker pool for asynchronous commands, actors and tasks, a blocking pool for
// short blocking jobs, and timers on an injected clock. Each spawned task runs on a strand of its own, so a task
// never runs on two threads at once. The pools' threads are named "rt-worker" and "rt-blocking".
//
// Threads: everything may be called from any thread, except block_on, abort_tasks and shutdown, which wait for the
// pools and belong to a thread outside them (the main thread once its event loop has ended, or a test).

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "core/async/park.h"
#include "core/thread.h"
#include "platform/clock.h"

namespace tovanta::async {

template <class T = void>
using Task = asio::awaitable<T>;

using Strand = asio::strand<asio::thread_pool::executor_type>;

// Handle of a task started with spawn_abortable. Aborting cancels the task at the await it is suspended in (or
// the next one it reaches); dropping the handle does not abort.
class TaskHandle {
 public:
  TaskHandle() = default;
  void abort() const;
  bool finished() const;

 private:
  friend class Runtime;
  struct Control;
  std::shared_ptr<Control> control_;
};

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;  // 0: one per core, at least two
    std::size_t blocking_threads = 8;
  };

  explicit Runtime(platform::Clock& clock);
  Runtime(platform::Clock& clock, Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  platform::Clock& clock() const { return clock_; }
  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  Strand make_strand() { return asio::make_strand(workers_.get_executor()); }
  // A strand of the blocking pool: jobs posted to it run one at a time, in posting order, and may block.
  Strand make_blocking_strand() { return asio::make_strand(blocking_.get_executor()); }

  // Starts a detached task. An exception that ends it is logged with `name`.
  void spawn(Task<> task, std::string name = "task");
  TaskHandle spawn_abortable(Task<> task, std::string name = "task");

  // Runs `job` on the blocking pool and resumes the caller with its result (or its exception). Await it through
  // await_blocking below, never as a temporary.
  template <class Job>
  Task<std::invoke_result_t<Job>> run_blocking(Job job);
  // Runs `job` on the blocking pool without waiting for it.
  void post_blocking(std::function<void()> job);

  Task<> sleep_for(platform::Nanos duration);
  Task<> sleep_until(platform::MonoTime deadline);

  // A timer on the runtime's clock whose callback wakes a parked task. The runtime keeps track of it so that
  // shutdown() can drop what is still pending while the pools' objects still exist.
  platform::TimerId schedule_wake(platform::MonoTime deadline, WakerPtr waker);
  void cancel_wake(platform::TimerId id);

  // Runs `task` on the runtime and waits until it has ended or `limit` has passed on the runtime's clock. False
  // on the time-out; the task then goes on and is left to abort_tasks.
  bool block_on(Task<> task, platform::Nanos limit, std::string name = "task");

  // Aborts every task still running (and each one spawned from now on) and waits until all have ended or `limit`
  // has passed on the runtime's clock, so that no coroutine frame is left for the pools to destroy. Returns how
  // many tasks are still running (a task waiting for a blocking job ends only when the job does).
  std::size_t abort_tasks(platform::Nanos limit);
  // Tasks spawned and not ended yet.
  std::size_t running_tasks() const;

  // Stops both pools and joins their threads; queued work that has not started is dropped. Idempotent.
  void shutdown();

 private:
  struct TaskBook;
  // Waits on the task book until `done` holds or `limit` has passed on the runtime's clock.
  bool wait_on_tasks(platform::Nanos limit, const std::function<bool()>& done);
  void start_threads(asio::thread_pool& pool, std::size_t count, const std::string& name);

  platform::Clock& clock_;
  // Scheduled wakes that have not fired or been cancelled; shared with the clock's callbacks, which may still run
  // while the runtime goes away.
  struct TimerBook {
    std::mutex mutex;
    std::set<platform::TimerId> ids;
  };
  std::shared_ptr<TimerBook> timers_ = std::make_shared<TimerBook>();
  std::shared_ptr<TaskBook> tasks_;
  // The pools start no threads of their own: named threads attach to them.
  asio::thread_pool workers_{0};
  asio::thread_pool blocking_{0};
  std::vector<NamedThread> threads_;
  std::mutex shutdown_mutex_;
};

struct TaskHandle::Control {
  Strand strand;
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
  explicit Control(Strand s) : strand(std::move(s)) {}
};

template <class Job>
Task<std::invoke_result_t<Job>> Runtime::run_blocking(Job job) {
  using R = std::invoke_result_t<Job>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [this, &job](auto handler) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(blocking_, [job = std::move(job), handler = std::move(handler), work]() mutable {
            std::exception_ptr error;
            try {
              job();
            } catch (...) {
              error = std::current_exception();
            }
            auto executor = work.get_executor();
            asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
          });
        },
        asio::use_awaitable);
  } else {
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        [this, &job](auto handler) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(blocking_, [job = std::move(job), handler = std::move(handler), work]() mutable {
            std::exception_ptr error;
            std::optional<R> result;
            try {
              result.emplace(job());
            } catch (...) {
              error = std::current_exception();
            }
            auto executor = work.get_executor();
            asio::post(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
              if (result)
                std::move(handler)(error, std::move(*result));
              else
                std::move(handler)(error, R{});
            });
          });
        },
        asio::use_awaitable);
  }
}

// Runs `job` on the runtime's blocking pool and awaits its result (or its exception).
//
// GCC 12 destroys the temporaries of a co_await expression twice, so a task is never awaited as a temporary
// (`co_await runtime.run_blocking(job)`, refused by scripts/check-layers.sh): it is first named, then awaited as
// `co_await std::move(task)`. This helper is that idiom written once; its callers hand it a named job.
template <class Job>
Task<std::invoke_result_t<Job>> await_blocking(Runtime& runtime, Job job) {
  auto task = runtime.run_blocking(std::move(job));
  co_return co_await std::move(task);
}

}  // namespace tovanta::async
