#pragma once
// Named locks held in memory: a lock exists while its HeldLock lives. A test can hold a name as "another process"
// and make the next attempt fail.

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/named_locks.h"

namespace tovanta::fakes {

class FakeNamedLocks final : public platform::NamedLocks {
 public:
  Result<std::unique_ptr<platform::HeldLock>> try_acquire(std::string_view name) override {
    std::lock_guard lock(state_->mutex);
    if (state_->fail_next) {
      state_->fail_next = false;
      return fail("Permission denied (os error 13)");
    }
    if (!state_->held.insert(std::string(name)).second) return std::unique_ptr<platform::HeldLock>();
    return std::unique_ptr<platform::HeldLock>(std::make_unique<Held>(state_, std::string(name)));
  }

  bool is_held(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return state_->held.contains(name);
  }
  void fail_next_attempt() {
    std::lock_guard lock(state_->mutex);
    state_->fail_next = true;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::set<std::string> held;
    bool fail_next = false;
  };
  class Held final : public platform::HeldLock {
   public:
    Held(std::shared_ptr<State> state, std::string name) : state_(std::move(state)), name_(std::move(name)) {}
    ~Held() override {
      std::lock_guard lock(state_->mutex);
      state_->held.erase(name_);
    }

   private:
    std::shared_ptr<State> state_;
    std::string name_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovanta::fakes
