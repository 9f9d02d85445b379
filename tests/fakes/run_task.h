#pragma once
// Runs a task on a runtime and gives the test a future of its result.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>

#include "core/async/runtime.h"

namespace tovanta::fakes {

template <class T>
std::future<T> start_task(async::Runtime& runtime, async::Task<T> task) {
  return asio::co_spawn(runtime.make_strand(), std::move(task), asio::use_future);
}

template <class T>
T run_task(async::Runtime& runtime, async::Task<T> task) {
  return start_task(runtime, std::move(task)).get();
}

}  // namespace tovanta::fakes
