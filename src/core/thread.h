#pragma once
// Named threads with a chosen stack size. The operating system keeps only the first 15 bytes of a name; the full
// name stays available to logs through current_thread_name().

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace tovanta {

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // A thread still joinable at destruction is detached, never joined implicitly.
  ~NamedThread();

  bool joinable() const { return started_; }
  void join();
  void detach();

 private:
  friend Result<NamedThread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body);
  pthread_t handle_{};
  bool started_ = false;
};

inline constexpr std::size_t kDefaultStackSize = 0;  // the system's default

// Starts `body` on a new thread. An exception escaping `body` is logged and ends only that thread. Fails with
// "failed to spawn thread: <os error>" when the thread cannot be created.
Result<NamedThread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body);

// The full name given to spawn_thread, or "" on threads not started through it.
const std::string& current_thread_name();

// The name the operating system keeps: at most 15 bytes, cut at a UTF-8 character boundary.
std::string os_thread_name(const std::string& name);

}  // namespace tovanta
