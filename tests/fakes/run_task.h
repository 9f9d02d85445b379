#pragma once
// Runs a task on a runtime and gives the test a future of its result. The result goes through a promise set on
// the runtime's own thread (not asio::use_future, which would start the system executor's threads), so a test
// that counts the process's threads sees only what the code under test started.

#include <asio/co_spawn.hpp>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

#include "core/async/runtime.h"

namespace tovanta::fakes {

template <class T>
std::future<T> start_task(async::Runtime& runtime, async::Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(runtime.make_strand(), std::move(task), [promise](std::exception_ptr error) {
      if (error)
        promise->set_exception(error);
      else
        promise->set_value();
    });
  } else {
    asio::co_spawn(runtime.make_strand(), std::move(task), [promise](std::exception_ptr error, T value) {
      if (error)
        promise->set_exception(error);
      else
        promise->set_value(std::move(value));
    });
  }
  return future;
}

template <class T>
T run_task(async::Runtime& runtime, async::Task<T> task) {
  return start_task(runtime, std::move(task)).get();
}

}  // namespace tovanta::fakes
